// The framework's exception classes. Every exception carries a message; `Message()` is the text
// shown to the user and `what()` gives the same text.
#pragma once

#include <exception>
#include <string>

namespace skfw {

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    ~Exception() override = default;

    const std::string& Message() const { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// Silent exception: the application's exception handler ignores it.
class EAbort : public Exception {
  public:
    using Exception::Exception;
};

// A value cannot be converted or assigned (also: a persistent object assigned from an
// incompatible class).
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// A list index or operation is out of range.
class EListError : public Exception {
  public:
    using Exception::Exception;
};

class EStringListError : public Exception {
  public:
    using Exception::Exception;
};

class ERangeError : public Exception {
  public:
    using Exception::Exception;
};

class EInvalidOperation : public Exception {
  public:
    using Exception::Exception;
};

class EArgumentException : public Exception {
  public:
    using Exception::Exception;
};

// A pointer that must not be null (or must point to a valid object) was not.
class EInvalidPointer : public Exception {
  public:
    using Exception::Exception;
};

// A system resource (timers, handles) is exhausted.
class EOutOfResources : public Exception {
  public:
    using Exception::Exception;
};

// A component name is invalid or not unique among its owner's components.
class EComponentError : public Exception {
  public:
    using Exception::Exception;
};

// An operating-system call failed; carries the Windows error code.
class EOSError : public Exception {
  public:
    EOSError(std::string message, unsigned long errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}
    unsigned long ErrorCode() const { return errorCode_; }

  private:
    unsigned long errorCode_;
};

// A file that could not be opened or created. SystemError() is the system's own error number
// (errno on POSIX), so that a caller can name the reason in the system's words; 0 when unknown.
class EFileError : public Exception {
  public:
    explicit EFileError(std::string message, int systemError = 0)
        : Exception(std::move(message)), systemError_(systemError) {}
    int SystemError() const { return systemError_; }

  private:
    int systemError_;
};

class EFOpenError : public EFileError {
  public:
    using EFileError::EFileError;
};

class EFCreateError : public EFileError {
  public:
    using EFileError::EFileError;
};

// An operation on an open file of the run time (a write, a seek) or on a file that should have
// been open failed. ErrorCode() is the system's error number (errno on POSIX), 0 when the
// failure has no system error (no file was named).
class EInOutError : public Exception {
  public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}
    int ErrorCode() const { return errorCode_; }

  private:
    int errorCode_;
};

}  // namespace skfw
