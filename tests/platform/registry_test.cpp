// The file-backed registry: keys, values, enumeration order, error codes, the stored file, the
// read-only serial device map and two processes changing one root key.
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/VirtualPorts.h"
#include "support/TempFiles.h"

using namespace skos;

namespace {

// A registry in a temporary folder, and a port map that holds only the virtual ports a test
// registers (no devices, no user mapping file).
class RegistryTest : public ::testing::Test {
  protected:
    // The initialisers call dir_.File, which works only because dir_ is declared before the four
    // ScopedEnv members and is therefore constructed first. Each variable points into that folder,
    // so a test sees neither the user's stored keys nor the machine's serial devices.
    RegistryTest()
        : registry_("SKCOMM_REGISTRY_DIR", dir_.File("registry")),
          devDir_("SKCOMM_DEV_DIR", dir_.File("dev")),
          sysfsDir_("SKCOMM_SYSFS_TTY_DIR", dir_.File("sys")),
          portMap_("SKCOMM_PORTMAP", dir_.File("portmap")) {}

    // The body of a destructor runs before the members are destroyed, so the handles are closed
    // while the environment still names the temporary folder and the folder still exists. Results
    // are ignored, since some handles belong to keys that the test has deleted.
    ~RegistryTest() override {
        for (HKEY key : opened_)
            RegCloseKey(key);
    }

    // The path is relative to root, which may be a root key or a handle from an earlier call. The
    // check is EXPECT because gtest's ASSERT macros need a function returning void; after a
    // failure the test goes on with whatever handle the call left, 0 by default.
    HKEY Create(HKEY root, const std::string& path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = 0;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << path;
        opened_.push_back(key);
        return key;
    }

    // Returns the error instead of checking it, so a test can also expect a failure. Only a
    // successful open is recorded for closing.
    LONG Open(HKEY root, const std::string& path, REGSAM access, HKEY* key) {
        const LONG err = RegOpenKeyExW(root, path, 0, access, key);
        if (err == ERROR_SUCCESS)
            opened_.push_back(*key);
        return err;
    }

    // The size passed includes the terminating zero that c_str() provides, as REG_SZ data does by
    // convention: "COM3" is stored as 5 bytes.
    static LONG SetText(HKEY key, const std::string& name, const std::string& text) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }

    // Asks twice: the call without a buffer yields the size, the second fills a string of that
    // size. Failure and a type other than REG_SZ come back as marker texts, so that a comparison
    // in a test fails with a readable message.
    static std::string QueryText(HKEY key, const std::string& name) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return "<missing>";
        std::string data(size, '\0');
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // Cuts at the first zero byte, so 5 stored bytes of "COM3" give 4 characters. Without a
        // zero byte find returns npos and substr keeps the whole data.
        return type == REG_SZ ? data.substr(0, data.find('\0')) : "<not text>";
    }

    // Counts indexes up from 0 until a call does not succeed. Any error ends the list just as the
    // end of the keys does, so an invalid or deleted handle gives an empty list, not a failure.
    static std::vector<std::string> SubKeys(HKEY key) {
        std::vector<std::string> names;
        std::string name;
        for (DWORD i = 0; RegEnumKeyExW(key, i, &name) == ERROR_SUCCESS; ++i)
            names.push_back(name);
        return names;
    }

    // Works like SubKeys; the null arguments leave out the type and the data, so only names are
    // fetched.
    static std::vector<std::string> ValueNames(HKEY key) {
        std::vector<std::string> names;
        std::string name;
        for (DWORD i = 0;
             RegEnumValueW(key, i, &name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
            names.push_back(name);
        return names;
    }

    sktest::TempDir dir_{"skcomm-registry"};
    sktest::ScopedEnv registry_;
    sktest::ScopedEnv devDir_;
    sktest::ScopedEnv sysfsDir_;
    sktest::ScopedEnv portMap_;
    // Handles the destructor closes. A test that creates a key without the Create helper must add
    // the handle here or close it itself.
    std::vector<HKEY> opened_;
};

// Uses TEST and not the fixture, because the fixture sets SKCOMM_REGISTRY_DIR itself. The cases
// run down the order of preference: the explicit folder, then XDG_CONFIG_HOME, then .config below
// HOME. A relative XDG path is passed over.
TEST(RegistryPlace, FolderComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> registryDir, xdg, home;
        std::string expected;
    } cases[] = {
        {"/tmp/reg", "/x", "/home/u", "/tmp/reg"},
        {std::nullopt, "/x", "/home/u", "/x/skcomm/registry"},
        {"", "relative", "/home/u", "/home/u/.config/skcomm/registry"},
    };
    // The cases run in one process and expect different folders, so RegistryDir has to look at the
    // environment on each call; a result kept from the first case would fail the second.
    for (const auto& c : cases) {
        sktest::ScopedEnv registry("SKCOMM_REGISTRY_DIR", c.registryDir);
        sktest::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        sktest::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(RegistryDir(), c.expected);
    }
}

TEST_F(RegistryTest, ValuesOfEachTypeReadBackWithTypeAndSize) {
    HKEY key = 0;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, "Software\\Example\\Port", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    opened_.push_back(key);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    const DWORD number = 0x12345678;
    const BYTE blob[] = {0x00, 0xff, 0x10};
    ASSERT_EQ(SetText(key, "Name", "COM3"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

    // A second handle reads what the first wrote, from the file.
    HKEY again = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Example\\Port", KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(again, "Name"), "COM3");

    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    ASSERT_EQ(
        RegQueryValueExW(again, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, number);

    // Two bytes are too few for the three of the blob. The call must fail but still set size to 3,
    // so that a caller can allocate enough and ask again.
    BYTE small[2] = {};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(again, "Blob", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof blob);
    BYTE out[8] = {};
    // The size is both input and output: it goes in as the buffer's capacity, 8, and comes back as
    // the data's length, 3. It must be set again before each query, since the last one overwrote
    // it.
    size = sizeof out;
    ASSERT_EQ(RegQueryValueExW(again, "Blob", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(out, blob, sizeof blob), 0);

    // The same path in other letter case must find the existing key, which the disposition shows.
    // Overwriting key loses no handle, because the first one is already in opened_.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, "software\\EXAMPLE\\port", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    opened_.push_back(key);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirSpelling) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\MixedCase");
    ASSERT_EQ(SetText(key, "PortName", "COM1"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, "PORTNAME", "COM2"), ERROR_SUCCESS);  // the same value

    HKEY lower = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase", KEY_READ, &lower), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(lower, "portname"), "COM2");
    // One name in the list shows that the second write found the first value. Its data was
    // replaced, while the spelling stays that of the write that created it.
    EXPECT_EQ(ValueNames(lower), std::vector<std::string>{"PortName"});
    HKEY software = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "software", KEY_READ, &software), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(software), std::vector<std::string>{"MixedCase"});
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrder) {
    HKEY key = Create(HKEY_CURRENT_USER, "Order");
    // The names are neither in alphabetical order nor in its reverse, with or without regard to
    // case, so an implementation that sorts them would fail the comparisons below.
    for (const char* name : {"zeta", "Alpha", "mid"})
        Create(key, name);
    for (const char* name : {"Z", "a", "M"})
        ASSERT_EQ(SetText(key, name, name), ERROR_SUCCESS);
    // Replacing a value keeps its place.
    ASSERT_EQ(SetText(key, "Z", "again"), ERROR_SUCCESS);

    EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Z", "a", "M"}));
    std::string name;
    // Three entries have the indexes 0 to 2, so 3 is the first one past the end. The loops in
    // SubKeys and ValueNames rely on this error to stop.
    EXPECT_EQ(RegEnumKeyExW(key, 3, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValueW(key, 3, &name, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    // Lengths of names leave out the terminating zero, while the data size is in bytes as stored
    // and includes it. That is why "Alpha" counts 5 and "again" counts 6.
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, &subKeys, &maxSubKey, &values, &maxName, &maxData),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSubKey, 5u);  // "Alpha"
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 1u);
    EXPECT_EQ(maxData, 6u);  // "again" and its zero byte
}

TEST_F(RegistryTest, FailuresGiveTheWindowsErrorCodes) {
    HKEY parent = Create(HKEY_CURRENT_USER, "Errors");
    // The child key is what makes deleting "Errors" fail in the table below.
    Create(parent, "Child");
    HKEY readOnly = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Errors", KEY_READ, &readOnly), ERROR_SUCCESS);
    // The handle stays open across the deletion. Later calls through it must report the deleted
    // key, which is a different error from opening a name that does not exist.
    HKEY doomed = Create(HKEY_CURRENT_USER, "Doomed");
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, "Doomed"), ERROR_SUCCESS);
    HKEY unused = 0;
    std::string name;
    DWORD size = 0;

    // The calls run while the array is being initialised, from top to bottom, and the loop
    // afterwards only compares the stored results. A new row therefore acts on the state that the
    // rows above it left.
    struct Case {
        const char* what;
        LONG result;
        LONG expected;
    } cases[] = {
        {"open a missing key", RegOpenKeyExW(HKEY_CURRENT_USER, "Nope", 0, KEY_READ, &unused),
         static_cast<LONG>(ERROR_FILE_NOT_FOUND)},
        {"query a missing value",
         RegQueryValueExW(parent, "none", nullptr, nullptr, nullptr, &size),
         static_cast<LONG>(ERROR_FILE_NOT_FOUND)},
        {"delete a missing value", RegDeleteValueW(parent, "none"),
         static_cast<LONG>(ERROR_FILE_NOT_FOUND)},
        {"write through a read-only handle", SetText(readOnly, "x", "y"),
         static_cast<LONG>(ERROR_ACCESS_DENIED)},
        {"create below a read-only handle",
         RegCreateKeyExW(readOnly, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &unused, nullptr),
         static_cast<LONG>(ERROR_ACCESS_DENIED)},
        {"delete a key that has subkeys", RegDeleteKeyW(HKEY_CURRENT_USER, "Errors"),
         static_cast<LONG>(ERROR_ACCESS_DENIED)},
        {"use a deleted key", SetText(doomed, "x", "y"), static_cast<LONG>(ERROR_KEY_DELETED)},
        {"enumerate a deleted key", RegEnumKeyExW(doomed, 0, &name),
         static_cast<LONG>(ERROR_KEY_DELETED)},
        {"use an unknown handle", RegEnumKeyExW(0x4242, 0, &name),
         static_cast<LONG>(ERROR_INVALID_HANDLE)},
        {"close an unknown handle", RegCloseKey(0x4242), static_cast<LONG>(ERROR_INVALID_HANDLE)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    // The read-only handle still reads, and the refused changes left nothing behind.
    EXPECT_EQ(SubKeys(readOnly), std::vector<std::string>{"Child"});
    EXPECT_TRUE(ValueNames(readOnly).empty());
}

TEST_F(RegistryTest, AwkwardNamesAndTextsSurviveTheFile) {
    // The name and the text use characters that have a meaning in the stored file: quotes,
    // brackets and the equals sign. A backslash separates keys in a path but is an ordinary
    // character in a value name.
    const std::string name = "a \"quoted\" [name] with 100% \\ and =";
    // The line breaks would split the entry if they were written as they are. "%41" would come
    // back as "A" if a reader decoded percent escapes that the writer had not protected.
    const std::string text = "line one\nline two\r\n\ttab \"q\" %41 \\ ]";
    HKEY key = Create(HKEY_CURRENT_USER, "Odd [key] 50%");
    ASSERT_EQ(SetText(key, name, text), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, "", "default value"), ERROR_SUCCESS);

    HKEY again = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "odd [KEY] 50%", KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(again, name), text);
    EXPECT_EQ(QueryText(again, ""), "default value");
    EXPECT_EQ(ValueNames(again), (std::vector<std::string>{name, ""}));
}

TEST_F(RegistryTest, EachRootKeyIsOneFileReplacedWithoutLeftovers) {
    HKEY user = Create(HKEY_CURRENT_USER, "Software\\Both");
    HKEY machine = Create(HKEY_LOCAL_MACHINE, "Software\\Both");
    // Several writes to one root key give a temporary file that was not cleaned up a chance to
    // show in the folder listing below.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(SetText(user, "v" + std::to_string(i), "user"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(machine, "v", "machine"), ERROR_SUCCESS);

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "registry"))
        files.push_back(entry.path().filename().string());
    // directory_iterator yields entries in no specified order, so the names are sorted before the
    // comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}));
    // The two root keys hold the same path, but "v" was written only below the machine key.
    // Finding it here would mean that the roots share storage.
    EXPECT_EQ(QueryText(user, "v"), "<missing>");
    EXPECT_EQ(QueryText(machine, "v"), "machine");
    const std::string stored = sktest::ReadFile(dir_.Path() / "registry" / "HKEY_CURRENT_USER");
    // Pins the text format itself: the key's path in brackets, then its first value on the next
    // line. The search accepts other text before this section.
    EXPECT_NE(stored.find("[Software\\Both]\n\"v0\"=sz:\"user\"\n"), std::string::npos) << stored;
}

TEST_F(RegistryTest, UnreadableLinesOfTheFileAreSkipped) {
    // The file is written before this test's first registry call, so opening the key has to read
    // it. A readable value stands after the damaged lines, which shows that a bad line costs only
    // itself and does not end the section.
    sktest::WriteFile(dir_.Path() / "registry" / "HKEY_CURRENT_USER",
                      "[Kept]\n"
                      "\"good\"=sz:\"yes\"\n"
                      "\"bad\"=sz:\"unterminated\n"
                      "garbage line\n"
                      "\"number\"=dword:0000002a\n"
                      "\"broken\"=dword:xyz\n");
    HKEY key = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Kept", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"good", "number"}));
    DWORD value = 0;
    DWORD size = sizeof value;
    ASSERT_EQ(
        RegQueryValueExW(key, "number", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    // The stored digits are hexadecimal: 0000002a is 2 * 16 + 10 = 42.
    EXPECT_EQ(value, 42u);
}

TEST_F(RegistryTest, SerialDeviceMapShowsThePortMapReadOnly) {
    // COM3 is registered before COM1, so the list below can tell port order from registration
    // order. The third port has no COM number and must not appear in the map.
    VirtualLoopback com3("COM3");
    VirtualLoopback com1("COM1");
    VirtualLoopback unnumbered("loopA");

    HKEY map = 0;
    // The leading backslash and the mixed case are deliberate: both must lead to the same key as
    // the plain upper-case path used further down.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "\\hardware\\DeviceMap\\SerialComm", KEY_READ, &map),
              ERROR_SUCCESS);
    // One value per COMn port, in port order, named after its device and holding the COMn name.
    EXPECT_EQ(ValueNames(map), (std::vector<std::string>{"COM1", "COM3"}));
    DWORD type = REG_NONE;
    ASSERT_EQ(RegQueryValueExW(map, "COM3", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(QueryText(map, "com3"), "COM3");

    HKEY writable = 0;
    // Asking for full access succeeds; the refusal comes with each attempt to change something.
    // The calls below cover setting and deleting a value, creating a sibling key and deleting the
    // map itself.
    ASSERT_EQ(
        Open(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_ALL_ACCESS, &writable),
        ERROR_SUCCESS);
    HKEY unused = 0;
    EXPECT_EQ(SetText(writable, "x", "COM9"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(writable, "COM1"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, "HARDWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &unused, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM"),
              ERROR_ACCESS_DENIED);

    // The rest of the machine key is stored as usual, after the system's key.
    Create(HKEY_LOCAL_MACHINE, "Software");
    // A root key can be enumerated directly, without opening it. HARDWARE is listed although this
    // test never created it.
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"HARDWARE", "Software"}));
}

// Another process and two threads of this one add keys to the same root key at once.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kKeysEach = 30;
    // Reports failure through its result, since a gtest failure recorded in the child process
    // would not reach this one. It closes its own handles and leaves opened_ alone, because that
    // vector has no lock and two threads run this function.
    const auto writeKeys = [](const std::string& prefix) {
        for (int i = 0; i < kKeysEach; ++i) {
            HKEY key = 0;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, "Race\\" + prefix + std::to_string(i), 0,
                                nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS ||
                SetText(key, "by", prefix) != ERROR_SUCCESS)
                return false;
            RegCloseKey(key);
        }
        return true;
    };
    const int child = sktest::StartChild([&] { return writeKeys("child"); });
    bool threadOk = false;
    std::thread thread([&] { threadOk = writeKeys("thread"); });
    const bool mainOk = writeKeys("main");
    // The thread is joined before any ASSERT, because a failing ASSERT returns from the test, and
    // destroying a std::thread that is still joinable terminates the program.
    thread.join();
    ASSERT_TRUE(sktest::WaitChild(child));
    ASSERT_TRUE(threadOk);
    ASSERT_TRUE(mainOk);

    const std::vector<std::string> writers = {"child", "thread", "main"};
    HKEY race = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Race", KEY_READ, &race), ERROR_SUCCESS);
    // Three writers with 30 keys each make 90. A writer that stored an outdated copy of the root
    // key would drop keys that another had just added.
    EXPECT_EQ(SubKeys(race).size(), writers.size() * kKeysEach);
    for (const auto& prefix : writers) {
        for (int i = 0; i < kKeysEach; ++i) {
            HKEY key = 0;
            const std::string path = "Race\\" + prefix + std::to_string(i);
            ASSERT_EQ(Open(HKEY_CURRENT_USER, path, KEY_READ, &key), ERROR_SUCCESS) << path;
            // The count alone would miss a key whose value was lost between its creation and a
            // competing write, so the value of each key is checked too.
            EXPECT_EQ(QueryText(key, "by"), prefix) << path;
        }
    }
}

}  // namespace
