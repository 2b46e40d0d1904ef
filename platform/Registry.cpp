// The file-backed registry.
//
// A registry file is text, one line per key and value, keys in depth-first order (a key before
// its subkeys, siblings in creation order) so that reading it back keeps the order:
//
//   [Software\Example]
//   "Name"=sz:"text"
//   "Count"=dword:0000002a
//   "Blob"=hex(3):01,ff
//
// Names and texts are written with '%', '"', '[', ']', '\' and control characters as %XX. A line
// that cannot be read is skipped.
#include "platform/Registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/LockedFile.h"
#include "platform/PortMap.h"
#include "platform/System.h"

namespace skos {

namespace {

// Implements registry calls on two text files, one for each root key, and keeps no tree in memory
// between calls. A handle is a number in a process-wide table that leads to a root, a key path and
// the access asked for. Reading calls resolve the handle, parse the file into a fresh tree and
// look the path up in it; changing calls do the same under the file's lock and serialize the tree
// back when something changed. The HARDWARE branch of HKEY_LOCAL_MACHINE is built from the port
// map for reads and refuses changes. Pointers into a tree must not outlive the call that parsed
// it.
constexpr mode_t kFileMode = 0600;
// Folders need the execute bit to be entered, hence 0700 beside the files' 0600; both keep other
// users out.
constexpr mode_t kFolderMode = 0700;
constexpr const char* kSystemKey = "HARDWARE";
constexpr const char* kDeviceMapKey = "DEVICEMAP";
constexpr const char* kSerialCommKey = "SERIALCOMM";

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    // Raw bytes as the caller gave them. A text normally carries its terminating NUL here, so
    // "text" takes 5 bytes.
    std::string data;
};

// Values and subkeys are vectors, not maps, so that creation order survives a save and indexes the
// enumeration calls. Adding or erasing an element invalidates pointers to its siblings.
struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<Key> subkeys;
};

using Path = std::vector<std::string>;

enum class Root { CurrentUser, LocalMachine };

// What a handle stands for.
struct OpenKey {
    // A handle holds a path, not a pointer, because the tree is parsed anew by each call that uses
    // it. A key deleted meanwhile is noticed when the path is no longer found, and one created
    // again under the same path is found again.
    Root root = Root::CurrentUser;
    Path path;
    REGSAM access = 0;
};

// A handle and a key path below it, resolved.
struct Target {
    Root root = Root::CurrentUser;
    // Kept apart from the full path so that a deleted handle key (ERROR_KEY_DELETED) can be told
    // from a missing subkey (ERROR_FILE_NOT_FOUND).
    Path base;  // the handle's own key
    Path path;  // the key named (base plus the subkey)
    REGSAM access = 0;
};

// Changes ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65).
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// --- handles --------------------------------------------------------------------------------

struct HandleTable {
    // Guards the map and the counter. It is held for the table access alone, not while a registry
    // file is read or written.
    std::mutex mutex;
    std::map<HKEY, OpenKey> keys;
    // Handles are handed out as 0x1000, 0x1004, 0x1008 and so on; closing one does not return its
    // number for reuse.
    HKEY next = 0x1000;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Copies the entry out under the lock, so the caller can go on with it even if another thread
// closes the handle. The two predefined roots are not in the table: they stand for an empty path
// with full access.
bool LookupHandle(HKEY key, OpenKey* out) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
        out->root = key == HKEY_CURRENT_USER ? Root::CurrentUser : Root::LocalMachine;
        out->path.clear();
        out->access = KEY_ALL_ACCESS;
        return true;
    }
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    const auto it = t.keys.find(key);
    if (it == t.keys.end())
        return false;
    *out = it->second;
    return true;
}

HKEY InsertHandle(OpenKey key) {
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    const HKEY h = t.next;
    t.next += 4;
    t.keys.emplace(h, std::move(key));
    return h;
}

// Empty parts are dropped, so leading, doubled and trailing separators do not matter:
// "\Software\\Example\" gives Software and Example, and an empty text gives an empty path, which
// means the root itself.
Path SplitPath(std::string_view text) {
    Path path;
    std::size_t start = 0;
    // The test is <= so that the text after the last separator gets its turn even when empty; the
    // loop ends because the last pass sets start to size + 1.
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            path.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

// Works on names alone and does not check that the key exists. With an empty subkey, path and base
// are equal, which RegDeleteKeyW relies on to detect a missing name.
LONG Resolve(HKEY key, const std::string& subKey, Target* out) {
    OpenKey open;
    if (!LookupHandle(key, &open))
        return ERROR_INVALID_HANDLE;
    out->root = open.root;
    out->base = open.path;
    out->path = open.path;
    out->access = open.access;
    for (auto& part : SplitPath(subKey))
        out->path.push_back(std::move(part));
    return ERROR_SUCCESS;
}

// Looks at the first part only, so it covers HARDWARE and the whole branch below it. The same name
// under HKEY_CURRENT_USER is an ordinary key.
bool IsSystemPath(Root root, const Path& path) {
    return root == Root::LocalMachine && !path.empty() && SameNameIgnoringCase(path[0], kSystemKey);
}

// --- the tree -------------------------------------------------------------------------------

Key* FindChild(Key& key, std::string_view name) {
    for (auto& sub : key.subkeys) {
        if (SameNameIgnoringCase(sub.name, name))
            return &sub;
    }
    return nullptr;
}

// An empty path yields the root itself, so the result is null only when a named part is missing.
Key* Find(Key& root, const Path& path) {
    Key* key = &root;
    for (const auto& part : path) {
        key = FindChild(*key, part);
        if (key == nullptr)
            return nullptr;
    }
    return key;
}

// The key of `path`, created with its missing parents; `created` tells whether any was.
Key* FindOrCreate(Key& root, const Path& path, bool* created) {
    Key* key = &root;
    for (const auto& part : path) {
        Key* sub = FindChild(*key, part);
        if (sub == nullptr) {
            // The push may move the siblings, so a pointer to one of them taken earlier is no
            // longer valid. The new key is therefore taken from back().
            key->subkeys.push_back(Key{part, {}, {}});
            sub = &key->subkeys.back();
            *created = true;
        }
        key = sub;
    }
    return key;
}

Value* FindValue(Key& key, std::string_view name) {
    for (auto& v : key.values) {
        if (SameNameIgnoringCase(v.name, name))
            return &v;
    }
    return nullptr;
}

// --- the file format ------------------------------------------------------------------------

bool NeedsEscape(unsigned char c) {
    // Quotes must be escaped because the reader ends a text at the first '"', backslashes because
    // it splits key paths there, and control characters because a line break would end the entry.
    // '%' is escaped so that literal text is not taken for an escape.
    return c < 0x20 || c == 0x7f || c == '%' || c == '"' || c == '[' || c == ']' || c == '\\';
}

std::string Escape(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Without the unsigned cast, a byte from 0x80 up could be negative and its shifted value
        // would index before the digit table. Such bytes are not escaped, so UTF-8 text stays
        // readable in the file.
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Takes both cases, since escapes are written with capital digits and value data with small ones;
// -1 marks a character that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Upper(c);
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// Reverses Escape: "%5B" becomes 5 * 16 + 11 = 91, which is '['. On false, `out` may hold part of
// the text and must not be used.
bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Both digits must be present: in "a%4", i is 1 and i + 2 equals the size 3, so the text
        // is refused.
        if (i + 2 >= text.size())
            return false;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Reads a quoted, escaped text at the start of `text` and removes it from `text`.
bool TakeQuoted(std::string_view& text, std::string* out) {
    if (text.empty() || text[0] != '"')
        return false;
    // The first quote after the opening one is the closing one, because a quote inside the text is
    // stored as %22.
    const auto close = text.find('"', 1);
    if (close == std::string_view::npos || !Unescape(text.substr(1, close - 1), out))
        return false;
    text.remove_prefix(close + 1);
    return true;
}

bool TakePrefix(std::string_view& text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix simply does not
    // match.
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

bool ParseHexNumber(std::string_view text, DWORD* value) {
    // Eight digits fill the 32 bits of a DWORD, so the sum below cannot overflow. For example,
    // "2a" gives 2 * 16 + 10 = 42.
    if (text.empty() || text.size() > 8)
        return false;
    DWORD v = 0;
    for (const char c : text) {
        const int d = HexValue(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<DWORD>(d);
    }
    *value = v;
    return true;
}

// Reads the part after "=" in one of three forms. The whole rest of the line has to fit the form;
// on false, `v` may be half filled, and Parse drops it.
bool ParseValueData(std::string_view text, Value* v) {
    if (TakePrefix(text, "sz:")) {
        std::string s;
        if (!TakeQuoted(text, &s) || !text.empty())
            return false;
        v->type = REG_SZ;
        // The file leaves out the terminating NUL; it is put back here because the value's bytes
        // include it.
        v->data = s + '\0';
        return true;
    }
    if (TakePrefix(text, "dword:")) {
        DWORD n = 0;
        if (!ParseHexNumber(text, &n))
            return false;
        v->type = REG_DWORD;
        // The bytes are kept in the machine's own order, as a caller of RegQueryValueExW expects
        // to find them in a DWORD. FormatValue turns them back into a number.
        v->data.assign(reinterpret_cast<const char*>(&n), sizeof n);
        return true;
    }
    if (!TakePrefix(text, "hex("))
        return false;
    // In "hex(3):01,ff" the text is now "3):01,ff": close is 1, the type is 3, and dropping close
    // + 2 = 3 characters leaves "01,ff". Nothing after the colon means empty data.
    const auto close = text.find("):");
    if (close == std::string_view::npos || !ParseHexNumber(text.substr(0, close), &v->type))
        return false;
    text.remove_prefix(close + 2);
    v->data.clear();
    while (!text.empty()) {
        if (text.size() < 2)
            return false;
        const int hi = HexValue(text[0]);
        const int lo = HexValue(text[1]);
        if (hi < 0 || lo < 0)
            return false;
        v->data += static_cast<char>(hi * 16 + lo);
        text.remove_prefix(2);
        if (!text.empty() && !TakePrefix(text, ","))
            return false;
    }
    return true;
}

Key Parse(std::string_view contents) {
    Key root;
    Path current;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string_view::npos)
            end = contents.size();
        // The last line counts even without a line break at its end, and a carriage return is cut
        // off below, so files with CRLF endings read the same.
        std::string_view line = contents.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            Path path;
            bool ok = true;
            // The path is split before its parts are unescaped, so a backslash stored as %5C stays
            // inside a name and does not start a new part.
            for (const auto& part : SplitPath(line.substr(1, line.size() - 2))) {
                std::string name;
                ok = ok && Unescape(part, &name) && !name.empty();
                path.push_back(std::move(name));
            }
            if (!ok)
                continue;
            bool created = false;
            // Creating the key here keeps keys that have no values. Repeated headers for one key,
            // or headers differing only in case, lead to the same key.
            FindOrCreate(root, path, &created);
            current = std::move(path);
            continue;
        }
        Value v;
        if (!TakeQuoted(line, &v.name) || !TakePrefix(line, "=") || !ParseValueData(line, &v))
            continue;
        // Cannot be null: `current` is either empty, which is the root, or a path that
        // FindOrCreate has just made, and parsing removes no keys.
        Key* key = Find(root, current);
        // When a name occurs twice in a key, the later line wins but keeps the place of the
        // earlier one.
        if (Value* old = FindValue(*key, v.name)) {
            *old = std::move(v);
        } else {
            key->values.push_back(std::move(v));
        }
    }
    return root;
}

std::string FormatValue(const Value& v) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"" + Escape(v.name) + "\"=";
    // The short text form can only express one NUL, at the very end. For "ab" plus NUL, the size
    // is 3 and the first NUL is at 2, so it qualifies. A REG_SZ without the NUL, or with another
    // inside, falls through to hex, which keeps its exact bytes.
    const bool plainText = v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0' &&
                           v.data.find('\0') == v.data.size() - 1;
    if (plainText)
        return out + "sz:\"" + Escape(std::string_view(v.data).substr(0, v.data.size() - 1)) +
               "\"\n";
    char number[16];
    // A REG_DWORD whose data is not exactly one DWORD long is written as hex too, so its length
    // survives reading back.
    if (v.type == REG_DWORD && v.data.size() == sizeof(DWORD)) {
        DWORD n = 0;
        std::memcpy(&n, v.data.data(), sizeof n);
        std::snprintf(number, sizeof number, "%08x", n);
        return out + "dword:" + number + "\n";
    }
    std::snprintf(number, sizeof number, "%x", v.type);
    out += "hex(" + std::string(number) + "):";
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        const auto c = static_cast<unsigned char>(v.data[i]);
        if (i > 0)
            out += ',';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out + "\n";
}

// `path` must already be escaped by the caller; only the subkey's name is escaped here, leaving
// the joining backslashes as real separators. A key's values come before its subkeys because a
// value line belongs to the last header.
void SerializeKey(const Key& key, const std::string& path, std::string* out) {
    *out += "[" + path + "]\n";
    for (const auto& v : key.values)
        *out += FormatValue(v);
    for (const auto& sub : key.subkeys)
        SerializeKey(sub, path + "\\" + Escape(sub.name), out);
}

std::string Serialize(const Key& root, std::string_view rootName) {
    std::string out = "; skcomm registry: " + std::string(rootName) + "\n";
    if (!root.values.empty()) {
        // An empty header names the root: Parse splits it into no parts, so the value lines after
        // it go to the root key.
        out += "[]\n";
        for (const auto& v : root.values)
            out += FormatValue(v);
    }
    for (const auto& sub : root.subkeys)
        SerializeKey(sub, Escape(sub.name), &out);
    return out;
}

// --- storage --------------------------------------------------------------------------------

const char* RootName(Root root) {
    return root == Root::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string RootFile(Root root) {
    const std::string dir = RegistryDir();
    // An empty result means that no registry folder is known. LoadTree then reads an empty tree,
    // while UpdateTree fails with ERROR_PATH_NOT_FOUND.
    return dir.empty() ? std::string() : dir + "/" + RootName(root);
}

// The system's part of HKEY_LOCAL_MACHINE; with `withPorts`, the port map's values as well.
Key SystemKey(bool withPorts) {
    Key serial{kSerialCommKey, {}, {}};
    if (withPorts) {
        for (const auto& port : EnumeratePorts()) {
            // The device is the value's name and the port name its data: COM3 on /dev/ttyS2
            // becomes the value "/dev/ttyS2" with the text "COM3". Virtual ports without a COMn
            // name are left out.
            if (IsComName(port.name))
                serial.values.push_back(Value{port.device, REG_SZ, port.name + '\0'});
        }
    }
    Key deviceMap{kDeviceMapKey, {}, {}};
    deviceMap.subkeys.push_back(std::move(serial));
    Key system{kSystemKey, {}, {}};
    system.subkeys.push_back(std::move(deviceMap));
    return system;
}

// The tree of a root key as a reader sees it, for a call about `path`.
LONG LoadTree(Root root, const Path& path, Key* tree) {
    std::string contents;
    bool exists = false;
    const std::string file = RootFile(root);
    if (!file.empty()) {
        if (const DWORD err = ReadLockedFile(file, &contents, &exists); err != ERROR_SUCCESS)
            return static_cast<LONG>(err);
    }
    *tree = Parse(contents);
    if (root == Root::LocalMachine) {
        // A stored HARDWARE key is dropped in favour of the built one, so there are never two. The
        // ports are looked up only for a path inside that branch; other calls still see its keys,
        // without the port values.
        std::erase_if(tree->subkeys,
                      [](const Key& k) { return SameNameIgnoringCase(k.name, kSystemKey); });
        tree->subkeys.insert(tree->subkeys.begin(), SystemKey(IsSystemPath(root, path)));
    }
    return ERROR_SUCCESS;
}

// Runs `change` on the stored tree of `root` under the file's lock; the tree is written back when
// `change` returns ERROR_SUCCESS and sets `changed`.
template <class F>
LONG UpdateTree(Root root, F change) {
    const std::string dir = RegistryDir();
    if (dir.empty())
        return ERROR_PATH_NOT_FOUND;
    if (const DWORD err = CreateFolders(dir, kFolderMode); err != ERROR_SUCCESS)
        return static_cast<LONG>(err);
    LONG result = ERROR_SUCCESS;
    const DWORD err = UpdateLockedFile(RootFile(root), kFileMode, [&](std::string& contents) {
        // The tree is parsed inside the lock, so changes made by another process since an earlier
        // read are kept. It is the stored tree without the built HARDWARE branch, which is thus
        // not written to the file.
        Key tree = Parse(contents);
        bool changed = false;
        result = change(tree, &changed);
        // Returning false leaves the file as it is, both after an error and when there was nothing
        // to change.
        if (result != ERROR_SUCCESS || !changed)
            return false;
        contents = Serialize(tree, RootName(root));
        return true;
    });
    // A failure of the file comes first, because then the change was not stored whatever `change`
    // returned.
    return err != ERROR_SUCCESS ? static_cast<LONG>(err) : result;
}

// The key a handle names in `tree`: ERROR_KEY_DELETED when it is gone.
LONG FindBase(Key& tree, const Target& t, Key** key) {
    *key = Find(tree, t.base);
    return *key == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Runs `read` on the key of a handle (with no subkey) once the access check has passed.
template <class F>
LONG ReadKey(HKEY hkey, REGSAM needed, F read) {
    Target t;
    // The order decides which error a caller sees: a bad handle, then missing access, then a file
    // error, then a deleted key. The first two are found without touching the file.
    if (const LONG err = Resolve(hkey, std::string(), &t); err != ERROR_SUCCESS)
        return err;
    // The access is the one asked for when the handle was opened, and all the needed bits must be
    // in it.
    if ((t.access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    Key tree;
    if (const LONG err = LoadTree(t.root, t.path, &tree); err != ERROR_SUCCESS)
        return err;
    Key* key = nullptr;
    if (const LONG err = FindBase(tree, t, &key); err != ERROR_SUCCESS)
        return err;
    return read(*key);
}

// Runs `change` on the stored key of a handle once the access check has passed.
template <class F>
LONG ChangeKey(HKEY hkey, F change) {
    Target t;
    if (const LONG err = Resolve(hkey, std::string(), &t); err != ERROR_SUCCESS)
        return err;
    // System keys have to be refused before UpdateTree, whose stored tree does not contain the
    // built branch.
    if ((t.access & KEY_SET_VALUE) != KEY_SET_VALUE || IsSystemPath(t.root, t.path))
        return ERROR_ACCESS_DENIED;
    return UpdateTree(t.root, [&](Key& tree, bool* changed) {
        Key* key = nullptr;
        if (const LONG err = FindBase(tree, t, &key); err != ERROR_SUCCESS)
            return err;
        return change(*key, changed);
    });
}

// Supports the usual two-step query: with null data only the size is reported, then a second call
// fetches the bytes. The type is given even when the result is ERROR_MORE_DATA.
LONG CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
    if (type != nullptr)
        *type = v.type;
    const auto n = static_cast<DWORD>(v.data.size());
    if (data == nullptr) {
        if (size != nullptr)
            *size = n;
        return ERROR_SUCCESS;
    }
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    // With a 3-byte buffer for 5 bytes of data, nothing is copied, *size becomes 5 and the caller
    // can try again.
    if (*size < n) {
        *size = n;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), n);
    *size = n;
    return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryDir() {
    const char* dir = std::getenv("SKCOMM_REGISTRY_DIR");
    // A variable that is set but empty counts as not set.
    if (dir != nullptr && *dir != '\0')
        return dir;
    const std::string config = UserConfigDir();
    return config.empty() ? std::string() : config + "/registry";
}

LONG RegOpenKeyExW(HKEY key, const std::string& subKey, DWORD /*options*/, REGSAM samDesired,
                   HKEY* result) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    Target t;
    if (const LONG err = Resolve(key, subKey, &t); err != ERROR_SUCCESS)
        return err;
    Key tree;
    if (const LONG err = LoadTree(t.root, t.path, &tree); err != ERROR_SUCCESS)
        return err;
    Key* base = nullptr;
    // Checked before the subkey, because a missing handle key would also make the full path
    // missing and be reported as ERROR_FILE_NOT_FOUND.
    if (const LONG err = FindBase(tree, t, &base); err != ERROR_SUCCESS)
        return err;
    if (Find(tree, t.path) == nullptr)
        return ERROR_FILE_NOT_FOUND;
    *result = InsertHandle(OpenKey{t.root, t.path, samDesired});
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, const std::string& subKey, DWORD /*reserved*/,
                     const char* /*keyClass*/, DWORD /*options*/, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES* /*security*/, HKEY* result, DWORD* disposition) {
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    Target t;
    if (const LONG err = Resolve(key, subKey, &t); err != ERROR_SUCCESS)
        return err;
    // Kept away from UpdateTree, which would store a HARDWARE key that LoadTree then hides. Since
    // nothing can be created here, a key that is not found is reported as access denied.
    if (IsSystemPath(t.root, t.path)) {
        // The system's keys can be opened this way, never created.
        const LONG err = RegOpenKeyExW(key, subKey, 0, samDesired, result);
        if (err == ERROR_SUCCESS && disposition != nullptr)
            *disposition = REG_OPENED_EXISTING_KEY;
        return err == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : err;
    }
    bool created = false;
    const LONG err = UpdateTree(t.root, [&](Key& tree, bool* changed) {
        Key* base = nullptr;
        if (const LONG e = FindBase(tree, t, &base); e != ERROR_SUCCESS)
            return e;
        // The right to create subkeys is needed only when the key is missing; opening an existing
        // one through this call does not ask for it.
        if (Find(tree, t.path) == nullptr && (t.access & KEY_CREATE_SUB_KEY) == 0)
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        // Missing parents are made too, and one of them being new also sets `created`. From here
        // on `base` may point to a moved key and must not be used.
        FindOrCreate(tree, t.path, &created);
        *changed = created;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
    if (err != ERROR_SUCCESS)
        return err;
    *result = InsertHandle(OpenKey{t.root, t.path, samDesired});
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // The predefined roots have no table entry, so closing them succeeds without effect and they
    // stay usable.
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    // Closing a number that was never given out, or closing a handle twice, erases nothing and is
    // reported as an invalid handle.
    return t.keys.erase(key) == 0 ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const std::string& valueName, DWORD* /*reserved*/, DWORD* type,
                      BYTE* data, DWORD* size) {
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& k) {
        const Value* v = FindValue(k, valueName);
        return v == nullptr ? ERROR_FILE_NOT_FOUND : CopyData(*v, type, data, size);
    });
}

LONG RegSetValueExW(HKEY key, const std::string& valueName, DWORD /*reserved*/, DWORD type,
                    const BYTE* data, DWORD size) {
    // Null data is accepted with size 0 and stores an empty value. No NUL is added to texts: the
    // bytes are stored exactly as passed.
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    Value value{
        valueName, type,
        data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size)};
    return ChangeKey(key, [&](Key& k, bool* changed) {
        if (Value* old = FindValue(k, valueName)) {
            // Only type and data are replaced, so an existing value keeps its place and the
            // spelling of its name, even if the caller's differs in case.
            old->type = value.type;
            old->data = value.data;
        } else {
            k.values.push_back(value);
        }
        *changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegDeleteValueW(HKEY key, const std::string& valueName) {
    return ChangeKey(key, [&](Key& k, bool* changed) {
        const auto n = std::erase_if(
            k.values, [&](const Value& v) { return SameNameIgnoringCase(v.name, valueName); });
        *changed = n != 0;
        return static_cast<LONG>(n != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
}

LONG RegDeleteKeyW(HKEY key, const std::string& subKey) {
    Target t;
    if (const LONG err = Resolve(key, subKey, &t); err != ERROR_SUCCESS)
        return err;
    // An empty subkey, or one made only of separators, would name the handle's own key, which this
    // call does not delete.
    if (t.path.size() == t.base.size())
        return ERROR_INVALID_PARAMETER;
    if (IsSystemPath(t.root, t.path))
        return ERROR_ACCESS_DENIED;
    return UpdateTree(t.root, [&](Key& tree, bool* changed) {
        Key* base = nullptr;
        if (const LONG err = FindBase(tree, t, &base); err != ERROR_SUCCESS)
            return err;
        // The parent is looked up first because a key is removed from its parent's list. The path
        // has at least one part here, thanks to the size check above, so dropping the last is
        // valid.
        Path parentPath(t.path.begin(), t.path.end() - 1);
        Key* parent = Find(tree, parentPath);
        Key* target = parent == nullptr ? nullptr : FindChild(*parent, t.path.back());
        if (target == nullptr)
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        // A key with subkeys is refused, so a branch has to be deleted from the bottom up. The
        // key's own values go with it.
        if (!target->subkeys.empty())
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        // Compares addresses, so exactly the key found above is erased; `target` must not be used
        // afterwards.
        std::erase_if(parent->subkeys, [&](const Key& k) { return &k == target; });
        *changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

// The index counts in creation order on a tree read anew by each call. Deleting a key moves the
// later ones down by one, so a loop that deletes as it goes should keep asking for index 0 or run
// from the end.
LONG RegEnumKeyExW(HKEY key, DWORD index, std::string* name) {
    return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) {
        if (index >= k.subkeys.size())
            return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        if (name != nullptr)
            *name = k.subkeys[index].name;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegEnumValueW(HKEY key, DWORD index, std::string* name, DWORD* /*reserved*/, DWORD* type,
                   BYTE* data, DWORD* size) {
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& k) {
        if (index >= k.values.size())
            return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        const Value& v = k.values[index];
        // The name is set before the data is copied, so a caller has it even when the result is
        // ERROR_MORE_DATA.
        if (name != nullptr)
            *name = v.name;
        return CopyData(v, type, data, size);
    });
}

// The lengths are in bytes. Names count without a terminator, so a name buffer needs one byte
// more; data counts as stored, so the text "COM3" with its NUL gives 5. An empty key gives zeros,
// and null outputs are skipped.
LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen) {
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& k) {
        DWORD longestKey = 0;
        for (const auto& sub : k.subkeys)
            longestKey = std::max(longestKey, static_cast<DWORD>(sub.name.size()));
        DWORD longestName = 0;
        DWORD longestData = 0;
        for (const auto& v : k.values) {
            longestName = std::max(longestName, static_cast<DWORD>(v.name.size()));
            longestData = std::max(longestData, static_cast<DWORD>(v.data.size()));
        }
        if (subKeys != nullptr)
            *subKeys = static_cast<DWORD>(k.subkeys.size());
        if (maxSubKeyLen != nullptr)
            *maxSubKeyLen = longestKey;
        if (values != nullptr)
            *values = static_cast<DWORD>(k.values.size());
        if (maxValueNameLen != nullptr)
            *maxValueNameLen = longestName;
        if (maxValueLen != nullptr)
            *maxValueLen = longestData;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

}  // namespace skos
