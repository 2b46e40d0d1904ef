/*
 * Moves bytes between callers and either a POSIX file descriptor or a growing byte vector. The
 * exact-count helpers and the copy loop are built on the virtual Read, Write and Seek, so they
 * serve both kinds of stream alike. A named file is opened before its base stream is built, and
 * the destructor closes the descriptor. Each stream has one position, shared by reading and
 * writing. Failed opens and resizes raise with the system's text, while a failed read or write on
 * a descriptor gives 0 and leaves its errno in lastError_.
 */
#include "framework/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/Format.h"
#include "framework/SysUtils.h"
#include "platform/Errors.h"

namespace skfw {

namespace {

constexpr const char* kReadError = "Stream read error";
constexpr const char* kWriteError = "Stream write error";
// Only the two low bits pick the access mode, so share bits drop out: fmOpenRead |
// fmShareDenyWrite is 0x0020, and masking leaves 0, which is fmOpenRead.
constexpr unsigned kAccessMask = 0x0003;
constexpr unsigned kDefaultRights = 0666;

int Whence(TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning:
            return SEEK_SET;
        case TSeekOrigin::soCurrent:
            return SEEK_CUR;
        case TSeekOrigin::soEnd:
            break;
    }
    return SEEK_END;
}

// The error number is passed in because later calls may change errno. It is converted once, so the
// message and the exception carry the same code.
[[noreturn]] void RaiseLastOSError(int err) {
    const skos::DWORD code = skos::ErrorFromErrno(err);
    throw EOSError(Format("System Error.  Code: %d.\n%s", {code, SysErrorMessage(code)}), code);
}

// Opens the file, refusing folders as the system refuses to open them as files.
int OpenFile(const std::string& fileName, int flags, unsigned rights, int* err) {
    const int fd = ::open(fileName.c_str(), flags | O_CLOEXEC, rights);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    // POSIX lets a folder be opened read-only, so the type is checked afterwards and the
    // descriptor given back before the failure is reported.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        *err = EISDIR;  // the Windows text stays "Access is denied."
        return -1;
    }
    return fd;
}

int OpenOrCreate(const std::string& fileName, unsigned mode, unsigned rights) {
    int err = 0;
    // fmCreate is several bits wide, so all of them must be set; the access bits are not looked at
    // on this path.
    if ((mode & fmCreate) == fmCreate) {
        const int fd = OpenFile(fileName, O_RDWR | O_CREAT | O_TRUNC, rights, &err);
        if (fd < 0) {
            const skos::DWORD code = skos::ErrorFromErrno(err);
            throw EFCreateError(
                Format("Cannot create file \"%s\". %s", {fileName, SysErrorMessage(code)}), err);
        }
        return fd;
    }
    int flags = O_RDONLY;
    if ((mode & kAccessMask) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & kAccessMask) == fmOpenReadWrite)
        flags = O_RDWR;
    const int fd = OpenFile(fileName, flags, rights, &err);
    if (fd < 0) {
        const skos::DWORD code = skos::ErrorFromErrno(err);
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, SysErrorMessage(code)}),
                          err);
    }
    return fd;
}

}  // namespace

// --- TStream --------------------------------------------------------------------------------

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    // Read may return fewer bytes than asked, so the rest is requested again. A result of 0, at
    // the end or on failure, raises, and bytes already read stay consumed.
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        const std::int64_t n = Read(p, count);
        if (n <= 0)
            throw EReadError(kReadError);
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const std::int64_t n = Write(p, count);
        if (n <= 0)
            throw EWriteError(kWriteError);
        p += n;
        count -= n;
    }
}

// The position is saved first because measuring moves it to the end.
std::int64_t TStream::Size() {
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

std::int64_t TStream::CopyFrom(TStream* source, std::int64_t count) {
    if (count == 0) {
        source->SetPosition(0);
        count = source->Size();
    }
    // The buffer is capped at 64 KiB, so 150000 bytes go as 65536, 65536 and 18928. An empty
    // source gives an empty buffer and the loop does not run.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
    std::int64_t copied = 0;
    while (copied < count) {
        const std::int64_t n =
            std::min<std::int64_t>(count - copied, static_cast<std::int64_t>(buffer.size()));
        source->ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        copied += n;
    }
    return copied;
}

// --- THandleStream --------------------------------------------------------------------------

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
    for (;;) {
        const ssize_t n = ::read(handle_, buffer, static_cast<std::size_t>(count));
        // errno is saved at once, before another call can change it. A read interrupted by a
        // signal (EINTR) is retried; since 0 also means the end of the file, lastError_ tells the
        // two apart.
        lastError_ = n >= 0 ? 0 : errno;
        if (n >= 0)
            return n;
        if (lastError_ != EINTR)
            return 0;
    }
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
    for (;;) {
        const ssize_t n = ::write(handle_, buffer, static_cast<std::size_t>(count));
        lastError_ = n >= 0 ? 0 : errno;
        if (n >= 0)
            return n;
        if (lastError_ != EINTR)
            return 0;
    }
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const off_t position = ::lseek(handle_, static_cast<off_t>(offset), Whence(origin));
    lastError_ = position < 0 ? errno : 0;
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

void THandleStream::SetSize(std::int64_t size) {
    if (::ftruncate(handle_, static_cast<off_t>(size)) != 0)
        RaiseLastOSError(errno);
    // ftruncate does not move the file offset, so a position of 100 in a file cut to 40 has to be
    // brought back to 40 here.
    if (Position() > size)
        Seek(size, TSeekOrigin::soBeginning);
}

// --- TFileStream ----------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, unsigned mode)
    : TFileStream(fileName, mode, kDefaultRights) {}

// The file is opened while the base is being initialised; if that raises, no stream exists and the
// destructor, which closes the handle, does not run.
TFileStream::TFileStream(const std::string& fileName, unsigned mode, unsigned rights)
    : THandleStream(OpenOrCreate(fileName, mode, rights)), fileName_(fileName) {}

TFileStream::~TFileStream() {
    ::close(handle_);
}

// --- TMemoryStream --------------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    // This is negative when the position lies past the end: size 10 at position 15 gives -5, which
    // the clamp below turns into 0 bytes.
    const std::int64_t available = Size() - position_;
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, available));
    if (n > 0) {
        std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
    }
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0)
        return 0;
    // Grows only when the write passes the end, and resize zeroes any gap: with size 4 and
    // position 6, writing 2 bytes gives size 8 with bytes 4 and 5 zero.
    if (position_ + count > Size())
        data_.resize(static_cast<std::size_t>(position_ + count));
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = position_;
    else if (origin == TSeekOrigin::soEnd)
        base = Size();
    // A target before the start leaves the position as it was and returns it, where THandleStream
    // would return -1.
    const std::int64_t target = base + offset;
    if (target >= 0)
        position_ = target;
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream* stream) {
    stream->SetPosition(0);
    const std::int64_t size = stream->Size();
    // Reading into a separate vector keeps the old contents intact if the stream raises part way.
    std::vector<char> data(static_cast<std::size_t>(size));
    stream->ReadBuffer(data.data(), size);
    data_ = std::move(data);
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&file);
}

void TMemoryStream::SaveToStream(TStream* stream) const {
    stream->WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

// An existing file is emptied on opening, before the contents are written; the file is closed when
// the local stream goes out of scope.
void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileStream file(fileName, fmCreate);
    SaveToStream(&file);
}

}  // namespace skfw
