// Streams: the abstract TStream, streams over a file descriptor and over a named file, and a
// stream held in memory.
//
// Positions and sizes are 64-bit byte counts. ReadBuffer and WriteBuffer move exactly the count
// asked for or raise EReadError ("Stream read error") / EWriteError ("Stream write error").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Object.h"

namespace skfw {

class EStreamError : public Exception {
  public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  public:
    // Reads up to `count` bytes; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes up to `count` bytes; returns how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    // The size; the default measures it by seeking to the end and back.
    virtual std::int64_t Size();
    // Truncates or extends the stream.
    virtual void SetSize(std::int64_t size) = 0;

    // Copies `count` bytes from the current position of `source`; a count of 0 copies the whole
    // of `source` from its start. Returns the number of bytes copied; raises EReadError when
    // `source` ends early.
    std::int64_t CopyFrom(TStream* source, std::int64_t count);
};

// A stream over an open POSIX file descriptor, which it does not close.
class THandleStream : public TStream {
  public:
    explicit THandleStream(int handle) : handle_(handle) {}

    int Handle() const { return handle_; }
    // A failed read or write gives 0, and a failed seek -1; LastError() then tells why.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // The system's error number (errno) of the last Read, Write or Seek; 0 when it succeeded.
    int LastError() const { return lastError_; }
    // Truncates or extends the file and leaves the position at the new end when it was past it;
    // a failure raises EOSError.
    void SetSize(std::int64_t size) override;

  protected:
    int handle_;

  private:
    int lastError_ = 0;
};

// File modes of TFileStream: one access mode, optionally combined with a share mode; fmCreate
// creates the file (or empties an existing one) and opens it for reading and writing.
inline constexpr unsigned fmCreate = 0xFF00;
inline constexpr unsigned fmOpenRead = 0x0000;
inline constexpr unsigned fmOpenWrite = 0x0001;
inline constexpr unsigned fmOpenReadWrite = 0x0002;
// Share modes are accepted for compatibility; POSIX has no mandatory sharing rules, so they are
// not enforced.
inline constexpr unsigned fmShareCompat = 0x0000;
inline constexpr unsigned fmShareExclusive = 0x0010;
inline constexpr unsigned fmShareDenyWrite = 0x0020;
inline constexpr unsigned fmShareDenyRead = 0x0030;
inline constexpr unsigned fmShareDenyNone = 0x0040;

// A stream over a named file, closed when the stream is destroyed. A file that cannot be opened
// raises EFOpenError "Cannot open file \"<name>\". <system text>", one that cannot be created
// EFCreateError "Cannot create file \"<name>\". <system text>". A folder is not a file.
class TFileStream : public THandleStream {
  public:
    TFileStream(const std::string& fileName, unsigned mode);
    // `rights` are the permission bits of a created file (less the umask).
    TFileStream(const std::string& fileName, unsigned mode, unsigned rights);
    ~TFileStream() override;

    const std::string& FileName() const { return fileName_; }

  private:
    std::string fileName_;
};

// A stream held in memory.
class TMemoryStream : public TStream {
  public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Writing past the end grows the stream.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Any position from 0 up is allowed; a position past the end reads nothing.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    // New bytes are zero; the position moves back to the end when it was past it.
    void SetSize(std::int64_t size) override;

    // The contents (valid until the next change of size).
    char* Memory() { return data_.data(); }
    const char* Memory() const { return data_.data(); }
    void Clear();

    // Replaces the contents with the whole of `stream` (from its start) or of a file, and moves
    // to the start.
    void LoadFromStream(TStream* stream);
    void LoadFromFile(const std::string& fileName);
    // Writes the whole contents to `stream` at its position, or to a new file.
    void SaveToStream(TStream* stream) const;
    void SaveToFile(const std::string& fileName) const;

  private:
    std::vector<char> data_;
    std::int64_t position_ = 0;
};

}  // namespace skfw
