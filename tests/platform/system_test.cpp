/*
 * Runs the file search, path, version and error text calls of the platform layer against the real
 * system. The search tests work on a temporary folder that is built before each test and removed
 * after it, so their expected names and sizes follow from what was written there. A search goes
 * from the first entry through the following ones to closing the handle, with the thread's last
 * error read right after the call it belongs to. The other tests need no folder and take their
 * expectations from getcwd, uname or literals.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Sync.h"
#include "platform/System.h"

using namespace skos;

namespace {

// A fresh folder with three files of known sizes, a large sparse file and a subfolder.
class SystemFind : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = testing::TempDir() + "skcomm-find-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so the name must be in a writable
        // string, and dir_ can be set only afterwards. A failure here skips the test body.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << "mkdtemp " << tmpl;
        dir_ = tmpl;
        Write("a.txt", 3);
        Write("bb.txt", 10);
        Write("c.log", 0);
        std::filesystem::create_directory(dir_ / "sub");
        // 5 GiB, sparse: its size needs the high word.
        Write("huge.bin", 0);
        // 5 << 30 is 0x140000000, which splits into high word 1 and low word 0x40000000. The ull
        // suffix keeps the shift from overflowing an int.
        std::filesystem::resize_file(dir_ / "huge.bin", 5ull << 30);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Write(const std::string& name, std::size_t size) {
        // The temporary stream is closed at the end of the statement, so the size on disk is final
        // before resize_file or a search looks at it.
        std::ofstream(dir_ / name, std::ios::binary) << std::string(size, 'x');
    }

    // name -> size of every entry found for the pattern; the handle is closed.
    std::map<std::string, std::uint64_t> FindAll(const std::string& mask, DWORD* error) {
        std::map<std::string, std::uint64_t> found;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW((dir_ / mask).string(), &data);
        *error = GetLastError();
        if (h == INVALID_HANDLE_VALUE)
            return found;
        // FindFirstFileW has already filled data with the first entry, so the body must run once
        // before FindNextFileW replaces it.
        do {
            // The high word is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined.
            found[data.cFileName] = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
            if (data.cFileName == "sub") {
                EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY,
                          FILE_ATTRIBUTE_DIRECTORY);
            }
        } while (FindNextFileW(h, &data));
        // FindNextFileW ends the loop with FALSE whatever the reason; only this code tells a
        // complete listing from a search that broke off.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES) << mask;
        EXPECT_EQ(FindClose(h), TRUE) << mask;
        EXPECT_EQ(FindClose(h), FALSE) << mask;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << mask;
        return found;
    }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(SystemFind, WildcardsSelectEntriesWithTheirSizes) {
    using Found = std::map<std::string, std::uint64_t>;
    const struct {
        const char* mask;
        Found expected;
    } cases[] = {
        {"*.txt", {{"a.txt", 3}, {"bb.txt", 10}}},
        {"?.*", {{"a.txt", 3}, {"c.log", 0}}},
        {"c.log", {{"c.log", 0}}},
        {"huge*", {{"huge.bin", 5ull << 30}}},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(FindAll(c.mask, &error), c.expected) << c.mask;
        EXPECT_EQ(error, ERROR_SUCCESS) << c.mask;
    }
    DWORD error = 0;
    // Only the presence of names is checked here, so the test assumes nothing about the size
    // reported for the subfolder.
    const Found all = FindAll("*", &error);
    for (const char* name : {"a.txt", "bb.txt", "c.log", "huge.bin", "sub"}) {
        EXPECT_EQ(all.count(name), 1u) << name;
    }
}

TEST_F(SystemFind, NothingFoundAndMissingFolderAreDifferentErrors) {
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW((dir_ / "*.none").string(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW((dir_ / "missing" / "*").string(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(System, FullPathNameResolvesDotsLexically) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    // For "/home/u" this gives "/home". For a folder directly below the root it gives an empty
    // string, which the last case turns into "/".
    const std::string parent = here.substr(0, here.find_last_of('/'));
    const struct {
        std::string in, out;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b/"},    {"/a/b/../..", "/"},
        {"/..", "/"},          {"x/../y", here + "/y"}, {"..", parent.empty() ? "/" : parent},
    };
    for (const auto& c : cases) {
        std::string full;
        ASSERT_EQ(GetFullPathNameW(c.in, &full), TRUE) << c.in;
        EXPECT_EQ(full, c.out) << c.in;
    }
    std::string full = "unchanged";
    EXPECT_EQ(GetFullPathNameW("", &full), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(System, VersionNeedsTheRecordSizeAndReportsPosix) {
    OSVERSIONINFOW info{};
    // The size field is still zero here, and the call must refuse the record until it holds sizeof
    // info.
    EXPECT_EQ(GetVersionExW(&info), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(GetVersionExW(&info), TRUE);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_POSIX);
    EXPECT_NE(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(info.szCSDVersion, u.release);
    // std::stoul stops at the first character that is not a digit, so a release such as "6.8.0"
    // yields 6.
    EXPECT_EQ(info.dwMajorVersion, std::stoul(u.release));
}

TEST(System, ErrorTextsAreTheSystemTexts) {
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {2, "The system cannot find the file specified."},
        {5, "Access is denied."},
        {87, "The parameter is incorrect."},
        {995,
         "The I/O operation has been aborted because of either a thread exit or an application "
         "request."},
        {997, "Overlapped I/O operation is in progress."},
        {74565, "Unknown error 74565."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemErrorText(c.code), c.text) << c.code;
}

TEST_F(SystemFind, EntriesComeInNameOrder) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((dir_ / "*").string(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> names{data.cFileName};
    while (FindNextFileW(h, &data))
        names.push_back(data.cFileName);
    FindClose(h);
    // SetUp creates sub before huge.bin, so a listing in creation order would fail this
    // comparison.
    const std::vector<std::string> expected{"a.txt", "bb.txt", "c.log", "huge.bin", "sub"};
    EXPECT_EQ(names, expected);
}
