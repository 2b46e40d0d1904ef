// INI files: what they read from hand-written files, the exact text they write, and the edits
// that keep everything else; TIniFile writes through, TMemIniFile on UpdateFile.
#include "framework/IniFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/StringItems.h"
#include "support/TempFiles.h"

using namespace skfw;

namespace {

using sktest::Items;

// Runs one set of tests on both INI classes through their common base, then tests the points where
// the two differ. A parameterised test writes the file first if it wants content, opens it with
// Make, edits it, and calls UpdateFile before it compares the stored text. TMemIniFile holds its
// edits until that call, while TIniFile has already written them. This sample mixes comments, a
// line without an equals sign, several number formats and a repeated section, and serves the tests
// of reading and of editing alike.
const char kSample[] =
    "; settings of the test\n"
    "[Port]\n"
    "Speed = 9600\n"
    "# a comment inside\n"
    "name only line\n"
    "Hex=0x1F\n"
    "Dollar=$10\n"
    "Bad=12abc\n"
    "Flag=1\n"
    "\n"
    "[Empty]\n"
    "\n"
    "[port]\n"
    "Speed=1200\n"
    "Late=yes\n";

// The test parameter: a factory lets the same test body open either class by file name.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<TCustomIniFile>(const std::string&)> make;
};

// Shows the kind by name in test output instead of as raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) {
    *os << kind.name;
}

// gtest builds a new fixture for each test and kind, so no run sees the file of another.
class IniFileKinds : public ::testing::TestWithParam<Kind> {
  protected:
    std::unique_ptr<TCustomIniFile> Make() { return GetParam().make(file_); }
    std::string Stored() const { return sktest::ReadFile(file_); }

    // Must stay ahead of `file_`, which is built from it: members are initialised in the order of
    // declaration.
    sktest::TempDir dir_{"skcomm-ini"};
    std::string file_ = dir_.File("test.INI");
};

TEST_P(IniFileKinds, ReadsSectionsAndEntriesCaseInsensitively) {
    sktest::WriteFile(file_, kSample);
    const auto ini = Make();
    EXPECT_EQ(ini->ReadString("PORT", "speed", "?"), "9600");  // the first one counts
    EXPECT_EQ(ini->ReadString("Port", "Late", "?"), "yes");    // from the repeated section
    // A line without an equals sign is no entry, and neither is a comment, so the default comes
    // back.
    EXPECT_EQ(ini->ReadString("Port", "name only line", "?"), "?");
    EXPECT_EQ(ini->ReadString("Port", "# a comment inside", "?"), "?");
    EXPECT_EQ(ini->ReadString("Nowhere", "Speed", "?"), "?");

    // 0x and $ both mark hexadecimal: 0x1F is 16 + 15 = 31, and $10 is 16. "12abc" is not cut to
    // 12 but gives the default -1, as an absent name does.
    struct {
        const char* ident;
        int expected;
    } integers[] = {{"Speed", 9600}, {"Hex", 31}, {"Dollar", 16}, {"Bad", -1}, {"Absent", -1}};
    for (const auto& c : integers)
        EXPECT_EQ(ini->ReadInteger("Port", c.ident, -1), c.expected) << c.ident;
    EXPECT_TRUE(ini->ReadBool("Port", "Flag", false));
    // No such entry exists, so the default decides; it is tried both ways.
    EXPECT_FALSE(ini->ReadBool("Port", "Speed0", false));
    EXPECT_TRUE(ini->ReadBool("Port", "Speed0", true));

    TStringList list;
    ini->ReadSections(&list);
    // [Port] and [port] are one section, listed once under the first spelling.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Port", "Empty"}));
    // The list is filled afresh, so the section names from the call before must be gone.
    ini->ReadSection("port", &list);
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"Speed", "Hex", "Dollar", "Bad", "Flag", "Late"}));
    ini->ReadSectionValues("Port", &list);
    // The blanks around the equals sign in the file are not part of the name or the value.
    EXPECT_EQ(list.Strings(0), "Speed=9600");
    EXPECT_EQ(list.Values("Late"), "yes");
    EXPECT_TRUE(ini->SectionExists("EMPTY"));
    EXPECT_FALSE(ini->SectionExists("Missing"));
    EXPECT_TRUE(ini->ValueExists("Port", "hex"));
    EXPECT_FALSE(ini->ValueExists("Empty", "hex"));
}

TEST_P(IniFileKinds, WritesANewFileExactly) {
    const auto ini = Make();
    ini->WriteInteger("Comm1", "BAUDRATE", 4);
    ini->WriteString("Comm1", "COMNAME", "COM0");
    ini->WriteBool("Comm1", "ON", true);
    ini->WriteString("Second", "Key", "v");
    ini->UpdateFile();
    // One empty line separates the sections, none follows the last, and true is stored as 1.
    EXPECT_EQ(Stored(), "[Comm1]\nBAUDRATE=4\nCOMNAME=COM0\nON=1\n\n[Second]\nKey=v\n");
}

TEST_P(IniFileKinds, EditsKeepCommentsUnknownLinesAndSpelling) {
    sktest::WriteFile(file_, kSample);
    const auto ini = Make();
    ini->WriteString("PORT", "SPEED", "19200");  // replaced in place, spelling kept
    ini->WriteString("Port", "Added", "new");    // after the section's last line
    ini->WriteString("Empty", "First", "1");
    ini->DeleteKey("Port", "Bad");
    // Removing a key or section that does not exist neither raises nor changes the text.
    ini->DeleteKey("Port", "NotThere");
    ini->EraseSection("Nowhere");
    ini->UpdateFile();
    // The new key goes into the first [Port], ahead of the blank line that closes it. The Speed in
    // the repeated [port] stays 1200, since only the first one counts when reading.
    EXPECT_EQ(Stored(),
              "; settings of the test\n"
              "[Port]\n"
              "Speed=19200\n"
              "# a comment inside\n"
              "name only line\n"
              "Hex=0x1F\n"
              "Dollar=$10\n"
              "Flag=1\n"
              "Added=new\n"
              "\n"
              "[Empty]\n"
              "First=1\n"
              "\n"
              "[port]\n"
              "Speed=1200\n"
              "Late=yes\n");

    ini->EraseSection("port");  // every section of that name goes
    ini->UpdateFile();
    // The comment above the first section belongs to none and stays, while the comment inside
    // [Port] goes with it.
    EXPECT_EQ(Stored(), "; settings of the test\n[Empty]\nFirst=1\n\n");
}

TEST_P(IniFileKinds, KeepsWindowsLineEnds) {
    sktest::WriteFile(file_, "[A]\r\nx=1\r\n");
    const auto ini = Make();
    EXPECT_EQ(ini->ReadString("A", "x", "?"), "1");
    ini->WriteString("A", "y", "2");
    ini->UpdateFile();
    // The added line takes the line end the file already uses.
    EXPECT_EQ(Stored(), "[A]\r\nx=1\r\ny=2\r\n");
}

TEST_P(IniFileKinds, RefusesWhatTheFormatCannotHold) {
    const auto ini = Make();
    // An equals sign in a name would shift where the value starts, an empty name could not be
    // found again, and a line break in a value or a section name would begin a new line.
    const std::vector<std::vector<std::string>> entries = {
        {"S", "a=b", "v"}, {"S", "", "v"}, {"S", "k", "two\nlines"}, {"S\r", "k", "v"}};
    for (const auto& e : entries)
        EXPECT_THROW(ini->WriteString(e[0], e[1], e[2]), EIniFileException) << e[1];
    ini->UpdateFile();
    EXPECT_EQ(Stored(), "");
}

// Runs each TEST_P above once per kind. The last lambda names the runs, and gtest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Framework, IniFileKinds,
    ::testing::Values(Kind{"TIniFile",
                           [](const std::string& f) {
                               return std::unique_ptr<TCustomIniFile>(new TIniFile(f));
                           }},
                      Kind{"TMemIniFile",
                           [](const std::string& f) {
                               return std::unique_ptr<TCustomIniFile>(new TMemIniFile(f));
                           }}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(FrameworkIniFiles, IniFileWritesAtOnceAndMemIniFileOnUpdate) {
    sktest::TempDir dir;
    const std::string file = dir.File("timing.ini");
    TIniFile direct(file);
    direct.WriteString("S", "a", "1");
    EXPECT_EQ(sktest::ReadFile(file), "[S]\na=1\n");

    TMemIniFile memory(file);
    memory.WriteString("S", "b", "2");
    // The second entry is still in memory only, so the file and the other object do not have it.
    EXPECT_EQ(sktest::ReadFile(file), "[S]\na=1\n");
    EXPECT_EQ(direct.ReadString("S", "b", "?"), "?");
    memory.UpdateFile();
    EXPECT_EQ(direct.ReadString("S", "b", "?"), "2");
    // TIniFile reads the file each time, so it sees what others wrote.
    sktest::WriteFile(file, "[S]\na=changed\n");
    EXPECT_EQ(direct.ReadString("S", "a", "?"), "changed");
    // The in-memory object answers from its own copy and does not see the change made to the file.
    EXPECT_EQ(memory.ReadString("S", "a", "?"), "1");
}

TEST(FrameworkIniFiles, UnwritableFileRaisesWithTheCause) {
    sktest::TempDir dir;
    const std::string file = dir.File("missing-folder/x.ini");
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("S", "a", "default"), "default");  // a missing file reads empty
    try {
        ini.WriteString("S", "a", "1");
        // Reached only when the write raised nothing.
        FAIL() << "written into a missing folder";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to \"" + file +
                                   "\". The system cannot find the file specified.");
    }
    TMemIniFile mem(file);
    mem.WriteString("S", "a", "1");
    // Here the write itself touches no file, so the error does not come until UpdateFile.
    EXPECT_THROW(mem.UpdateFile(), EIniFileException);
}

TEST(FrameworkIniFiles, TwoProcessesWritingOneFileLoseNothing) {
    sktest::TempDir dir;
    const std::string file = dir.File("shared.ini");
    constexpr int kEntries = 40;
    // Each call stores one entry in a file the other process is changing too. If reading the old
    // text and writing the new one were not held together across processes, one side would
    // overwrite the other's entry.
    const auto write = [&](const std::string& section) {
        TIniFile ini(file);
        for (int i = 0; i < kEntries; ++i)
            ini.WriteInteger(section, "K" + std::to_string(i), i);
        return true;
    };
    const int child = sktest::StartChild([&] { return write("Child"); });
    // Runs without waiting for the child, because the overlap of the two is what is tested.
    write("Parent");
    // The file is complete only after the child has ended.
    ASSERT_TRUE(sktest::WaitChild(child));

    TIniFile ini(file);
    for (const char* section : {"Child", "Parent"}) {
        TStringList names;
        ini.ReadSection(section, &names);
        // The count shows lost or doubled names; the loop below then checks the values, with -1 as
        // a default that was not written.
        EXPECT_EQ(names.Count(), kEntries) << section;
        for (int i = 0; i < kEntries; ++i)
            EXPECT_EQ(ini.ReadInteger(section, "K" + std::to_string(i), -1), i) << section << i;
    }
}

}  // namespace
