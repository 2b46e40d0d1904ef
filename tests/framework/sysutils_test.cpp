/*
 * Checks free helper functions for file names, files, integers and text, mostly through tables of
 * inputs and expected results. The tests share no state; the one file that is needed is made and
 * removed inside its own test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "framework/Exceptions.h"
#include "framework/SysUtils.h"

using namespace skfw;

TEST(FrameworkSysUtils, FileNameParts) {
    struct Case {
        const char* name;
        const char* path;
        const char* file;
        const char* ext;
        const char* changed;  // ChangeFileExt(name, ".new")
    };
    // The extension starts at the last dot after the last slash: "c.tar.gz" has ".gz", and the dot
    // in the folder "/a.b/" does not count. In ".profile" the whole name is the extension, so
    // changing it leaves only ".new".
    const Case cases[] = {
        {"/a/b.txt", "/a/", "b.txt", ".txt", "/a/b.new"},
        {"/a.b/c", "/a.b/", "c", "", "/a.b/c.new"},
        {"c.tar.gz", "", "c.tar.gz", ".gz", "c.tar.new"},
        {"/dir/", "/dir/", "", "", "/dir/.new"},
        {"noext", "", "noext", "", "noext.new"},
        {"/x/.profile", "/x/", ".profile", ".profile", "/x/.new"},
        {"", "", "", "", ".new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractFilePath(c.name), c.path);
        EXPECT_EQ(ExtractFileName(c.name), c.file);
        EXPECT_EQ(ExtractFileExt(c.name), c.ext);
        EXPECT_EQ(ChangeFileExt(c.name, ".new"), c.changed);
    }
    // An empty extension removes the old one together with its dot.
    EXPECT_EQ(ChangeFileExt("/a/b.txt", ""), "/a/b");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative name is completed with the current folder, so the expected text has to be built
    // at run time.
    EXPECT_EQ(ExpandFileName("x/../y"), std::string(cwd) + "/y");
}

TEST(FrameworkSysUtils, FileExistsIsFalseForFolders) {
    // Must be a writable array: mkstemp replaces the X characters with the name it chose and
    // creates the file.
    char path[] = "/tmp/skfw_sysutils_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(DirectoryExists(path));
    EXPECT_FALSE(FileExists("/tmp"));
    EXPECT_TRUE(DirectoryExists("/tmp"));
    std::remove(path);
    EXPECT_FALSE(FileExists(path));
}

TEST(FrameworkSysUtils, IntegerConversions) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Leading blanks are accepted, trailing ones are not. Hexadecimal input may fill all 32 bits,
    // so "$FFFFFFFF" gives -1, while decimal "2147483648" is one above the largest int and fails.
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    const Case cases[] = {
        {"42", true, 42},
        {"  -17", true, -17},
        {"+5", true, 5},
        {"$1F", true, 31},
        {"0x10", true, 16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"12 ", false, 0},
        {"-", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int value = 0;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            // No row expects -99, so this result can only be the default.
            EXPECT_EQ(StrToIntDef(c.text, -99), -99);
        }
    }
    try {
        StrToInt("abc");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
    }
    // Needs more than 32 bits, so a conversion that went through int would change the number.
    EXPECT_EQ(IntToStr(-9000000000LL), "-9000000000");
}

TEST(FrameworkSysUtils, TextHelpers) {
    EXPECT_EQ(UpperCase("abc_Z9"), "ABC_Z9");
    EXPECT_EQ(LowerCase("ABC_z9"), "abc_z9");
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    // When one text is the beginning of the other, the longer one is greater.
    EXPECT_GT(CompareText("abcd", "ABC"), 0);
    // The codes are 90 for 'Z', 95 for '_' and 122 for 'z', so comparing in lower case would turn
    // the sign round.
    EXPECT_GT(CompareText("_", "z"), 0);  // compared as upper case: '_' sorts after 'Z'
    EXPECT_TRUE(SameText("Foo", "fOO"));
    EXPECT_FALSE(SameText("Foo", "Fo"));
    EXPECT_EQ(Trim(" \t x y\r\n"), "x y");
    EXPECT_EQ(Trim("   \t"), "");
    EXPECT_EQ(SysErrorMessage(5), "Access is denied.");
}
