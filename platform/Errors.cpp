/*
 * Keeps one last-error value per thread and translates between error worlds: POSIX errno values
 * become Windows codes, and Windows codes become English text. A failed system call typically
 * enters through SetLastErrorFromErrno, which maps the errno value and stores the result for
 * GetLastError on the same thread. The text functions work only from the number they are given and
 * do not read the stored value. The thread-local value is the only state here, so the functions
 * need no lock.
 */
#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

namespace skos {

namespace {
// A new thread starts with ERROR_SUCCESS. A value stays until the same thread stores another:
// reading it does not clear it, so it tells something only right after a call that reported
// failure.
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return tLastError;
}

void SetLastError(DWORD code) {
    tLastError = code;
}

// Many errno values share one Windows code, so the mapping cannot be reversed: EACCES, EPERM,
// EROFS, EISDIR and EBUSY all give ERROR_ACCESS_DENIED. Code that needs the exact reason must keep
// the errno value itself and pass it to ErrnoText.
DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
        // A device node with no device behind it counts as a missing file, which is also how
        // Windows answers an attempt to open a COM port that does not exist.
        case ENXIO:
        case ENODEV:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:  // a folder where a file was asked for: Windows denies access
            return ERROR_ACCESS_DENIED;
        // Windows answers ERROR_ACCESS_DENIED when a serial port is already open elsewhere, so a
        // busy device gives that and not ERROR_BUSY. On Linux EAGAIN has the same value as
        // EWOULDBLOCK and lands here too; a label of its own would be a duplicate case.
        case EBUSY:
        case EWOULDBLOCK:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
        case ERANGE:
        case EDOM:
            return ERROR_INVALID_PARAMETER;
        // ENOTTY is what a terminal call gives on a descriptor that is not a terminal.
        case ENOTTY:
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EIO:
            return ERROR_GEN_FAILURE;
        // A connection attempt that times out also arrives as ETIMEDOUT and so gets this general
        // code, not WSAETIMEDOUT.
        case ETIMEDOUT:
            return WAIT_TIMEOUT_ERROR;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case EFAULT:
            return ERROR_NOACCESS;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case ECONNRESET:
            return WSAECONNRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        case ENETDOWN:
            return WSAENETDOWN;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        // An unlisted value still becomes a failure code, the same one as EIO, so an unknown error
        // cannot pass for ERROR_SUCCESS.
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Takes the error as an argument, so a caller can save errno before cleanup calls overwrite it.
// Passing 0 stores ERROR_SUCCESS and thereby replaces an earlier error.
DWORD SetLastErrorFromErrno(int err) {
    const DWORD code = ErrorFromErrno(err);
    SetLastError(code);
    return code;
}

// The texts carry no trailing line break, unlike those of FormatMessage, so they can be put into a
// longer message as they are. The thread's last error is left unchanged.
std::string SystemErrorText(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS:
            return "The operation completed successfully.";
        case ERROR_INVALID_FUNCTION:
            return "Incorrect function.";
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND:
            return "The system cannot find the path specified.";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "The system cannot open the file.";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_INVALID_HANDLE:
            return "The handle is invalid.";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough memory resources are available to process this command.";
        case ERROR_BAD_FORMAT:
            return "An attempt was made to load a program with an incorrect format.";
        case ERROR_INVALID_DATA:
            return "The data is invalid.";
        case ERROR_OUTOFMEMORY:
            return "Not enough memory resources are available to complete this operation.";
        case ERROR_NO_MORE_FILES:
            return "There are no more files.";
        case ERROR_NOT_READY:
            return "The device is not ready.";
        case ERROR_BAD_COMMAND:
            return "The device does not recognize the command.";
        case ERROR_CRC:
            return "Data error (cyclic redundancy check).";
        case ERROR_WRITE_FAULT:
            return "The system cannot write to the specified device.";
        case ERROR_READ_FAULT:
            return "The system cannot read from the specified device.";
        case ERROR_GEN_FAILURE:
            return "A device attached to the system is not functioning.";
        case ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another "
                   "process.";
        case ERROR_HANDLE_EOF:
            return "Reached the end of the file.";
        case ERROR_NOT_SUPPORTED:
            return "The request is not supported.";
        case ERROR_DEV_NOT_EXIST:
            return "The specified network resource or device is no longer available.";
        case ERROR_FILE_EXISTS:
            return "The file exists.";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.";
        case ERROR_BROKEN_PIPE:
            return "The pipe has been ended.";
        case ERROR_INSUFFICIENT_BUFFER:
            return "The data area passed to a system call is too small.";
        case ERROR_INVALID_NAME:
            return "The filename, directory name, or volume label syntax is incorrect.";
        case ERROR_BUSY:
            return "The requested resource is in use.";
        case ERROR_ALREADY_EXISTS:
            return "Cannot create a file when that file already exists.";
        case ERROR_FILENAME_EXCED_RANGE:
            return "The filename or extension is too long.";
        case WAIT_TIMEOUT_ERROR:
            return "The wait operation timed out.";
        case ERROR_OPERATION_ABORTED:
            return "The I/O operation has been aborted because of either a thread exit or an "
                   "application request.";
        case ERROR_IO_INCOMPLETE:
            return "Overlapped I/O event is not in a signaled state.";
        case ERROR_IO_PENDING:
            return "Overlapped I/O operation is in progress.";
        case ERROR_NOACCESS:
            return "Invalid access to memory location.";
        case ERROR_COUNTER_TIMEOUT:
            return "A serial I/O operation completed because the timeout period expired.";
        case ERROR_DEVICE_NOT_CONNECTED:
            return "The device is not connected.";
        case ERROR_NOT_FOUND:
            return "Element not found.";
        case ERROR_INVALID_USER_BUFFER:
            return "The supplied user buffer is not valid for the requested operation.";
        case ERROR_GRACEFUL_DISCONNECT:
            return "The network connection was gracefully closed.";
        case WSAEADDRNOTAVAIL:
            return "The requested address is not valid in its context.";
        case WSAENETDOWN:
            return "A socket operation encountered a dead network.";
        case WSAENETUNREACH:
            return "A socket operation was attempted to an unreachable network.";
        case WSAECONNABORTED:
            return "An established connection was aborted by the software in your host machine.";
        case WSAECONNRESET:
            return "An existing connection was forcibly closed by the remote host.";
        case WSAETIMEDOUT:
            return "A connection attempt failed because the connected party did not properly "
                   "respond after a period of time, or established connection failed because "
                   "connected host has failed to respond.";
        case WSAECONNREFUSED:
            return "No connection could be made because the target machine actively refused it.";
        case WSAEHOSTUNREACH:
            return "A socket operation was attempted to an unreachable host.";
        case WSAHOST_NOT_FOUND:
            return "No such host is known.";
        case WSATRY_AGAIN:
            return "This is usually a temporary error during hostname resolution and means that "
                   "the local server did not receive a response from an authoritative server.";
        case WSANO_DATA:
            return "The requested name is valid, but no data of the requested type was found.";
        // The number is kept in the text so that an unlisted code can still be looked up: 9999
        // gives "Unknown error 9999."
        default:
            return "Unknown error " + std::to_string(code) + ".";
    }
}

// Relies on the GNU form of strerror_r, which returns a char pointer; the POSIX form returns an
// int and would not compile here. The returned string is built before `buf` goes out of scope, so
// the caller gets its own copy.
std::string ErrnoText(int err) {
    char buf[256];
    // The GNU strerror_r returns its text, which may or may not be in `buf`.
    return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace skos
