// TRegistry and TRegIniFile over a registry in a temporary folder.
#include "framework/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StringItems.h"
#include "support/TempFiles.h"

using namespace skfw;

namespace {

using sktest::Items;

// Googletest builds a new fixture for each test, so every test starts with a registry folder of
// its own.
class FrameworkRegistry : public ::testing::Test {
  protected:
    FrameworkRegistry() : registry_("SKCOMM_REGISTRY_DIR", dir_.File("registry")) {}

    // The message of what `f` raises as ERegistryException ("" when it raises nothing).
    template <class F>
    static std::string RaisedMessage(F f) {
        // Other exception types are not caught here; they escape and fail the test.
        try {
            f();
        } catch (const ERegistryException& e) {
            return e.Message();
        }
        return std::string();
    }

    // Must stay declared before registry_: members are initialised in declaration order, and the
    // initialiser of registry_ calls dir_.File. Destruction runs the other way, so registry_ goes
    // first.
    sktest::TempDir dir_{"skcomm-fwregistry"};
    sktest::ScopedEnv registry_;
};

TEST_F(FrameworkRegistry, OpensKeysRelativeToTheOpenKeyOrFromTheRoot) {
    TRegistry reg;
    EXPECT_EQ(reg.RootKey(), skos::HKEY_CURRENT_USER);
    EXPECT_EQ(reg.Access(), skos::KEY_ALL_ACCESS);
    // With false as second argument a missing key is not created: the call returns false and
    // leaves 2 in LastError. The same path with true then creates both levels.
    EXPECT_FALSE(reg.OpenKey("Software\\App", false));
    EXPECT_EQ(reg.LastError(), 2);
    ASSERT_TRUE(reg.OpenKey("Software\\App", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\App");
    ASSERT_TRUE(reg.OpenKey("Ports", true));  // below the open key
    EXPECT_EQ(reg.CurrentPath(), "Software\\App\\Ports");
    ASSERT_TRUE(reg.OpenKey("\\Software", false));  // from the root
    EXPECT_EQ(reg.CurrentPath(), "Software");

    // Paths resolve as in OpenKey: "App\Ports" starts at the open key "Software", a leading
    // backslash starts at the root, and case is ignored.
    EXPECT_TRUE(reg.KeyExists("App\\Ports"));
    EXPECT_TRUE(reg.KeyExists("\\software\\APP"));
    // "Ports" lies below App, not directly below the open key.
    EXPECT_FALSE(reg.KeyExists("Ports"));
    EXPECT_EQ(reg.CurrentPath(), "Software");  // KeyExists leaves the open key alone
    EXPECT_TRUE(reg.HasSubKeys());

    reg.CloseKey();
    EXPECT_EQ(reg.CurrentKey(), 0u);
    EXPECT_EQ(reg.CurrentPath(), "");
    // Changing the root closes the open key.
    ASSERT_TRUE(reg.OpenKey("Software", false));
    reg.SetRootKey(skos::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.CurrentKey(), 0u);
    // The key was made under HKEY_CURRENT_USER, so the same path is not found under the other
    // root.
    EXPECT_FALSE(reg.KeyExists("Software\\App"));
}

TEST_F(FrameworkRegistry, ValuesOfEachKindRoundTrip) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Values", true));
    reg.WriteString("Text", "COM4");
    reg.WriteInteger("Number", -7);
    reg.WriteBool("Flag", true);
    // The zero in the middle would expose code that treats the data as text, and the 255 checks a
    // byte with its top bit set.
    const unsigned char blob[] = {1, 2, 3, 0, 255};
    reg.WriteBinaryData("Blob", blob, sizeof blob);

    TRegistry other;
    // A second object reads what the first one wrote, with names in another case, so the values
    // must come from the shared store.
    ASSERT_TRUE(other.OpenKeyReadOnly("values"));
    EXPECT_EQ(other.Access(), skos::KEY_READ);
    EXPECT_EQ(other.ReadString("text"), "COM4");
    EXPECT_EQ(other.ReadInteger("Number"), -7);
    EXPECT_TRUE(other.ReadBool("Flag"));
    unsigned char out[8] = {};
    // The result is the number of bytes stored, 5, not the size of the buffer, 8.
    EXPECT_EQ(other.ReadBinaryData("Blob", out, sizeof out), 5);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 5), std::vector<unsigned char>(blob, blob + 5));

    // The size of a text includes its closing zero, so "COM4" takes 5 bytes. An absent value has
    // size -1, which is why the loop can derive ValueExists from size >= 0.
    struct {
        const char* name;
        TRegDataType type;
        int size;
    } kinds[] = {{"Text", TRegDataType::rdString, 5},
                 {"Number", TRegDataType::rdInteger, 4},
                 {"Blob", TRegDataType::rdBinary, 5},
                 {"Absent", TRegDataType::rdUnknown, -1}};
    for (const auto& k : kinds) {
        EXPECT_EQ(other.GetDataType(k.name), k.type) << k.name;
        EXPECT_EQ(other.GetDataSize(k.name), k.size) << k.name;
        EXPECT_EQ(other.ValueExists(k.name), k.size >= 0) << k.name;
    }
    EXPECT_EQ(other.ReadString("Absent"), "");

    TStringList names;
    // Names come back in the order they were written, not sorted.
    other.GetValueNames(&names);
    EXPECT_EQ(Items(names), (std::vector<std::string>{"Text", "Number", "Flag", "Blob"}));
    EXPECT_TRUE(reg.DeleteValue("Number"));
    EXPECT_FALSE(reg.DeleteValue("Number"));
    // The deletion made through reg is visible at once in the other object, which still has the
    // key open.
    EXPECT_FALSE(other.ValueExists("Number"));
}

TEST_F(FrameworkRegistry, FailuresRaiseWithTheValueName) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Bad", true));
    reg.WriteString("Text", "x");
    reg.WriteInteger("Number", 1);
    unsigned char tiny[1];
    // The message tells a missing value ("Failed to get data") from one of the wrong kind
    // ("Invalid data type"); both name the value.
    EXPECT_EQ(RaisedMessage([&] { reg.ReadInteger("Absent"); }), "Failed to get data for 'Absent'");
    EXPECT_EQ(RaisedMessage([&] { reg.ReadInteger("Text"); }), "Invalid data type for 'Text'");
    EXPECT_EQ(RaisedMessage([&] { reg.ReadString("Number"); }), "Invalid data type for 'Number'");
    EXPECT_EQ(RaisedMessage([&] { reg.ReadBinaryData("Text", tiny, 1); }),
              "Invalid data type for 'Text'");

    TRegistry readOnly;
    ASSERT_TRUE(readOnly.OpenKeyReadOnly("Bad"));
    EXPECT_EQ(RaisedMessage([&] { readOnly.WriteString("Text", "y"); }),
              "Failed to set data for 'Text'");
    // 5 is the Windows code for access denied: the key was opened for reading only.
    EXPECT_EQ(readOnly.LastError(), 5);
    // The refused write must not have touched the stored text.
    EXPECT_EQ(reg.ReadString("Text"), "x");

    TRegistry machine;
    machine.SetRootKey(skos::HKEY_LOCAL_MACHINE);
    // Unlike OpenKey, which returns false, CreateKey raises when the key cannot be made.
    EXPECT_EQ(RaisedMessage([&] { machine.CreateKey("HARDWARE\\Mine"); }),
              "Failed to create key HARDWARE\\Mine");
    // With no key open there is nothing to write to.
    TRegistry closed;
    EXPECT_EQ(RaisedMessage([&] { closed.WriteString("x", "y"); }), "Failed to set data for 'x'");
}

TEST_F(FrameworkRegistry, DeleteKeyRemovesTheWholeBranch) {
    TRegistry reg;
    // CreateKey makes missing parents, so "Tree" and "A" come into being with the first path. It
    // does not move to the new key: the later relative paths still start at the root.
    for (const char* path : {"Tree\\A\\One", "Tree\\A\\Two\\Deep", "Tree\\B"})
        ASSERT_TRUE(reg.CreateKey(path));
    ASSERT_TRUE(reg.OpenKey("Tree", false));
    TStringList names;
    reg.GetKeyNames(&names);
    EXPECT_EQ(Items(names), (std::vector<std::string>{"A", "B"}));

    EXPECT_TRUE(reg.DeleteKey("A"));
    // GetKeyNames replaces the contents of the list; if it appended, the old "A" and "B" would
    // still be there.
    reg.GetKeyNames(&names);
    EXPECT_EQ(Items(names), std::vector<std::string>{"B"});
    EXPECT_FALSE(reg.KeyExists("\\Tree\\A\\Two\\Deep"));
    // Deleting a key that is already gone returns false and raises nothing.
    EXPECT_FALSE(reg.DeleteKey("A"));
    EXPECT_EQ(reg.CurrentPath(), "Tree");
}

TEST_F(FrameworkRegistry, IniStyleAccessStoresTextBelowTheKey) {
    {
        // The block ends this object before the checks, so they read what was stored and not what
        // it might hold in memory.
        TRegIniFile ini("Software\\App");
        EXPECT_EQ(ini.FileName(), "Software\\App");
        ini.WriteInteger("Port", "BAUDRATE", 13);
        ini.WriteBool("Port", "Echo", true);
        ini.WriteString("Port", "COMNAME", "COM2");
        ini.WriteString("Other", "Key", "value");
    }
    // Integers are text in the registry.
    TRegistry raw;
    ASSERT_TRUE(raw.OpenKey("\\Software\\App\\Port", false));
    EXPECT_EQ(raw.GetDataType("BAUDRATE"), TRegDataType::rdString);
    EXPECT_EQ(raw.ReadString("BAUDRATE"), "13");
    // true is stored as the text "1".
    EXPECT_EQ(raw.ReadString("Echo"), "1");
    // These two entries bypass TRegIniFile, to give it a real integer and a text that is no
    // number.
    raw.WriteInteger("Dword", 99);
    raw.WriteString("Junk", "twelve");

    TRegIniFile ini("Software\\App");
    struct {
        const char* section;
        const char* ident;
        int expected;
    } integers[] = {
        {"Port", "BAUDRATE", 13},     // from text
        {"Port", "Dword", 99},        // from an integer value
        {"Port", "Junk", -1},         // not a number: the default
        {"Port", "Absent", -1},       // missing entry
        {"Nowhere", "BAUDRATE", -1},  // missing section
    };
    // The default of -1 equals none of the stored numbers, so getting it back proves that the
    // default was used.
    for (const auto& c : integers)
        EXPECT_EQ(ini.ReadInteger(c.section, c.ident, -1), c.expected) << c.ident;
    EXPECT_TRUE(ini.ReadBool("Port", "Echo", false));
    EXPECT_EQ(ini.ReadString("port", "comname", "?"), "COM2");
    EXPECT_EQ(ini.ReadString("Port", "Absent", "?"), "?");

    TStringList list;
    ini.ReadSections(&list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Port", "Other"}));
    // The list still holds the section names from the call before; reading a section replaces
    // them.
    ini.ReadSection("Port", &list);
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"BAUDRATE", "Echo", "COMNAME", "Dword", "Junk"}));
    // An integer value is shown as text here too: Dword appears as "Dword=99".
    ini.ReadSectionValues("Port", &list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"BAUDRATE=13", "Echo=1", "COMNAME=COM2",
                                                     "Dword=99", "Junk=twelve"}));

    // This DeleteKey takes a section and an entry and removes one value; EraseSection removes the
    // whole section.
    ini.DeleteKey("Port", "Junk");
    EXPECT_EQ(ini.ReadString("Port", "Junk", "gone"), "gone");
    ini.EraseSection("Other");
    ini.ReadSections(&list);
    EXPECT_EQ(Items(list), std::vector<std::string>{"Port"});
}

}  // namespace
