// Test helpers for code that works on files and reads its places from the environment: a
// temporary folder, environment variables set for a scope, whole-file reads and writes, and a
// function run in a child process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace sktest {

// Sets (or, with no value, unsets) an environment variable for the lifetime of the object, then
// puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A new, empty folder below the system's temporary folder whose name starts with `prefix`;
// raises std::runtime_error when it cannot be made.
std::filesystem::path MakeTempDir(const std::string& prefix);

// A temporary folder removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "skcomm-test") : path_(MakeTempDir(prefix)) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The path of `name` inside the folder, as a string.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Writes `text` as the whole file, creating its folders.
void WriteFile(const std::filesystem::path& path, const std::string& text);
// The whole file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// A file's modification time (seconds since 1970-01-01 UTC) and permission bits (07777).
struct FileTimeAndMode {
    long long mtime = -1;
    unsigned mode = 0;
    bool operator==(const FileTimeAndMode&) const = default;
};
// "mtime 1420122617, mode 0640", for failure messages.
std::ostream& operator<<(std::ostream& out, const FileTimeAndMode& stamp);
// Sets both; raises std::runtime_error when the system refuses.
void SetTimeAndMode(const std::filesystem::path& path, const FileTimeAndMode& stamp);
// Both, or mtime -1 when the file cannot be looked at.
FileTimeAndMode TimeAndMode(const std::filesystem::path& path);
// Sets the process's umask for the lifetime of the object, then puts the old one back.
class ScopedUmask {
  public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    unsigned old_;
};

// Runs `body` in a forked child process, which exits with status 0 when `body` returns true and
// 1 otherwise (also when it raises). Returns the child without waiting; WaitChild gives whether
// it exited with status 0.
int StartChild(const std::function<bool()>& body);
bool WaitChild(int pid);

}  // namespace sktest
