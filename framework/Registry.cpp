/*
 * Reads and writes registry keys and values through the skos functions, and lays an INI-style
 * interface of sections and entries over them. TRegistry holds one open key, which it closes
 * itself; key names resolve against that key or the root key, and values belong to the open key.
 * Typed reads and writes pass through GetData and PutData, and Check records the result of most
 * calls in lastError_. TRegIniFile treats subkeys as sections: InSection puts the section's key in
 * place of the open one while an operation runs, then puts the old one back.
 */
#include "framework/Registry.h"

#include <cstring>
#include <vector>

#include "framework/Format.h"
#include "framework/SysUtils.h"

namespace skfw {

namespace {

[[noreturn]] void RaiseGetData(const std::string& name) {
    throw ERegistryException(Format("Failed to get data for '%s'", {name}));
}

[[noreturn]] void RaiseSetData(const std::string& name) {
    throw ERegistryException(Format("Failed to set data for '%s'", {name}));
}

[[noreturn]] void RaiseDataType(const std::string& name) {
    throw ERegistryException(Format("Invalid data type for '%s'", {name}));
}

// The text of REG_SZ data: up to its first zero byte.
std::string TextOf(const std::string& data) {
    // Without a zero byte, find gives npos and substr returns all of the data.
    return data.substr(0, data.find('\0'));
}

}  // namespace

// --- TRegistry ------------------------------------------------------------------------------

TRegistry::TRegistry() = default;

TRegistry::TRegistry(skos::REGSAM access) : access_(access) {}

TRegistry::~TRegistry() {
    CloseKey();
}

// The open key and its path belong to the former root, so they are dropped before the root
// changes.
void TRegistry::SetRootKey(skos::HKEY value) {
    CloseKey();
    rootKey_ = value;
}

long TRegistry::Check(long result) {
    lastError_ = result;
    return result;
}

bool TRegistry::IsRelative(const std::string& key) const {
    return key.empty() || key[0] != '\\';
}

// A name with a leading backslash starts at the root key; so does a relative name while no key is
// open.
skos::HKEY TRegistry::BaseKey(bool relative) const {
    return relative && currentKey_ != 0 ? currentKey_ : rootKey_;
}

// CloseKey clears currentPath_ before `path` is copied, so a caller must not pass currentPath_
// itself.
void TRegistry::ChangeKey(skos::HKEY key, const std::string& path) {
    CloseKey();
    currentKey_ = key;
    currentPath_ = path;
}

// The new key is opened before the old one is closed, since the old one may be its base; on
// failure the old key stays open. With "Software\App" open, "Sub" gives the path
// "Software\App\Sub", while "\Software\X" gives "Software\X".
bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const bool relative = IsRelative(key);
    const std::string name = relative ? key : key.substr(1);
    skos::HKEY opened = 0;
    const long err = canCreate ? skos::RegCreateKeyExW(BaseKey(relative), name, 0, nullptr,
                                                       skos::REG_OPTION_NON_VOLATILE, access_,
                                                       nullptr, &opened, nullptr)
                               : skos::RegOpenKeyExW(BaseKey(relative), name, 0, access_, &opened);
    if (Check(err) != skos::ERROR_SUCCESS)
        return false;
    const std::string path =
        relative && currentKey_ != 0 && !currentPath_.empty() ? currentPath_ + "\\" + name : name;
    ChangeKey(opened, path);
    return true;
}

// After a success access_ stays KEY_READ, so later opens and creates on this object ask for read
// access too. A failure puts the former access back.
bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    const skos::REGSAM previous = access_;
    access_ = skos::KEY_READ;
    if (!OpenKey(key, false)) {
        access_ = previous;
        return false;
    }
    return true;
}

// May be called repeatedly: the handle is zeroed after closing, and a zero handle is not closed.
void TRegistry::CloseKey() {
    if (currentKey_ != 0)
        skos::RegCloseKey(currentKey_);
    currentKey_ = 0;
    currentPath_.clear();
}

// The caller owns the returned handle and must close it; 0 means that the key could not be opened.
// The open key is left as it is.
skos::HKEY TRegistry::GetKey(const std::string& key) {
    const bool relative = IsRelative(key);
    skos::HKEY opened = 0;
    if (Check(skos::RegOpenKeyExW(BaseKey(relative), relative ? key : key.substr(1), 0, access_,
                                  &opened)) != skos::ERROR_SUCCESS)
        return 0;
    return opened;
}

// Leaves the open key unchanged, as the new handle is closed at once. A key that already exists
// counts as success. Failure raises and does not return false.
bool TRegistry::CreateKey(const std::string& key) {
    const bool relative = IsRelative(key);
    skos::HKEY created = 0;
    if (Check(skos::RegCreateKeyExW(BaseKey(relative), relative ? key : key.substr(1), 0, nullptr,
                                    skos::REG_OPTION_NON_VOLATILE, access_, nullptr, &created,
                                    nullptr)) != skos::ERROR_SUCCESS)
        throw ERegistryException(Format("Failed to create key %s", {key}));
    skos::RegCloseKey(created);
    return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
    const bool relative = IsRelative(key);
    // Taken before the recursion below replaces currentKey_, because the last call must delete the
    // key from its original base.
    const skos::HKEY base = BaseKey(relative);
    // Windows removes only keys without subkeys, so the subkeys go first.
    if (const skos::HKEY doomed = GetKey(key); doomed != 0) {
        std::vector<std::string> names;
        std::string name;
        // The names are collected before any deletion, since removing a subkey would shift the
        // indexes of the enumeration.
        for (skos::DWORD i = 0; skos::RegEnumKeyExW(doomed, i, &name) == skos::ERROR_SUCCESS; ++i)
            names.push_back(name);
        const skos::HKEY saved = currentKey_;
        // The recursive calls pass bare subkey names, which are relative and so resolve against
        // currentKey_; it points at the key being emptied until they are done.
        currentKey_ = doomed;
        for (const auto& sub : names)
            DeleteKey(sub);
        currentKey_ = saved;
        skos::RegCloseKey(doomed);
    }
    return Check(skos::RegDeleteKeyW(base, relative ? key : key.substr(1))) == skos::ERROR_SUCCESS;
}

bool TRegistry::KeyExists(const std::string& key) {
    const skos::REGSAM previous = access_;
    // Asking for read access lets a key that this process may read but not write count as
    // existing. A key that cannot be opened for reading gives false.
    access_ = skos::KEY_READ;
    const skos::HKEY found = GetKey(key);
    access_ = previous;
    if (found == 0)
        return false;
    skos::RegCloseKey(found);
    return true;
}

bool TRegistry::HasSubKeys() {
    skos::DWORD count = 0;
    return Check(skos::RegQueryInfoKeyW(currentKey_, &count, nullptr, nullptr, nullptr, nullptr)) ==
               skos::ERROR_SUCCESS &&
           count > 0;
}

// Asks for the size first, then for the data. The second call updates size, so a value that has
// shrunk in between is copied at its new length and not at that of the buffer.
bool TRegistry::GetData(const std::string& name, skos::DWORD* type, std::string* data) {
    for (;;) {
        skos::DWORD size = 0;
        if (Check(skos::RegQueryValueExW(currentKey_, name, nullptr, type, nullptr, &size)) !=
            skos::ERROR_SUCCESS)
            return false;
        std::vector<skos::BYTE> buffer(size);
        const long err =
            Check(skos::RegQueryValueExW(currentKey_, name, nullptr, type, buffer.data(), &size));
        // The value may have grown in between; then ask again.
        if (err == skos::ERROR_MORE_DATA)
            continue;
        if (err != skos::ERROR_SUCCESS)
            return false;
        data->assign(reinterpret_cast<const char*>(buffer.data()), size);
        return true;
    }
}

// Raises on failure, which is why the write methods built on it return nothing.
void TRegistry::PutData(const std::string& name, skos::DWORD type, const void* data,
                        std::size_t size) {
    if (Check(skos::RegSetValueExW(currentKey_, name, 0, type, static_cast<const skos::BYTE*>(data),
                                   static_cast<skos::DWORD>(size))) != skos::ERROR_SUCCESS)
        RaiseSetData(name);
}

bool TRegistry::ValueExists(const std::string& name) {
    // A value with no data has size 0 and exists; a failed query gives -1.
    return GetDataSize(name) >= 0;
}

bool TRegistry::DeleteValue(const std::string& name) {
    return Check(skos::RegDeleteValueW(currentKey_, name)) == skos::ERROR_SUCCESS;
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
    skos::DWORD type = skos::REG_NONE;
    skos::DWORD size = 0;
    if (Check(skos::RegQueryValueExW(currentKey_, name, nullptr, &type, nullptr, &size)) !=
        skos::ERROR_SUCCESS)
        return TRegDataType::rdUnknown;
    switch (type) {
        case skos::REG_SZ:
            return TRegDataType::rdString;
        case skos::REG_EXPAND_SZ:
            return TRegDataType::rdExpandString;
        case skos::REG_DWORD:
            return TRegDataType::rdInteger;
        case skos::REG_BINARY:
            return TRegDataType::rdBinary;
        // Types without a counterpart here give the same answer as a missing value.
        default:
            return TRegDataType::rdUnknown;
    }
}

int TRegistry::GetDataSize(const std::string& name) {
    skos::DWORD size = 0;
    if (Check(skos::RegQueryValueExW(currentKey_, name, nullptr, nullptr, nullptr, &size)) !=
        skos::ERROR_SUCCESS)
        return -1;
    return static_cast<int>(size);
}

// A missing value gives an empty string here, whereas ReadInteger and ReadBinaryData raise. A
// value that is neither REG_SZ nor REG_EXPAND_SZ raises.
std::string TRegistry::ReadString(const std::string& name) {
    skos::DWORD type = skos::REG_NONE;
    std::string data;
    if (!GetData(name, &type, &data))
        return std::string();
    if (type != skos::REG_SZ && type != skos::REG_EXPAND_SZ)
        RaiseDataType(name);
    return TextOf(data);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    // REG_SZ data includes its terminating zero, so "abc" is stored as four bytes.
    PutData(name, skos::REG_SZ, value.c_str(), value.size() + 1);
}

int TRegistry::ReadInteger(const std::string& name) {
    skos::DWORD type = skos::REG_NONE;
    std::string data;
    if (!GetData(name, &type, &data))
        RaiseGetData(name);
    // The size is checked as well as the type, because the copy below reads exactly four bytes.
    if (type != skos::REG_DWORD || data.size() != sizeof(std::int32_t))
        RaiseDataType(name);
    std::int32_t value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

void TRegistry::WriteInteger(const std::string& name, int value) {
    const auto v = static_cast<std::int32_t>(value);
    PutData(name, skos::REG_DWORD, &v, sizeof v);
}

bool TRegistry::ReadBool(const std::string& name) {
    return ReadInteger(name) != 0;
}

void TRegistry::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int size) {
    skos::DWORD type = skos::REG_NONE;
    std::string data;
    if (!GetData(name, &type, &data))
        RaiseGetData(name);
    if (type != skos::REG_BINARY && type != skos::REG_NONE)
        RaiseDataType(name);
    // The copy is all or nothing: ten bytes for a buffer of eight raise before anything is
    // written. A negative size counts as 0.
    if (data.size() > static_cast<std::size_t>(size < 0 ? 0 : size))
        RaiseGetData(name);
    std::memcpy(buffer, data.data(), data.size());
    return static_cast<int>(data.size());
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int size) {
    PutData(name, skos::REG_BINARY, buffer, static_cast<std::size_t>(size < 0 ? 0 : size));
}

void TRegistry::GetKeyNames(TStrings* list) {
    list->Clear();
    std::string name;
    // A result other than success ends the list. It does not pass through Check, so lastError_
    // keeps its earlier value.
    for (skos::DWORD i = 0; skos::RegEnumKeyExW(currentKey_, i, &name) == skos::ERROR_SUCCESS; ++i)
        list->Add(name);
}

void TRegistry::GetValueNames(TStrings* list) {
    list->Clear();
    std::string name;
    for (skos::DWORD i = 0; skos::RegEnumValueW(currentKey_, i, &name, nullptr, nullptr, nullptr,
                                                nullptr) == skos::ERROR_SUCCESS;
         ++i)
        list->Add(name);
}

// --- TRegIniFile ----------------------------------------------------------------------------

TRegIniFile::TRegIniFile(const std::string& fileName, skos::REGSAM access)
    : TRegistry(access), fileName_(fileName) {
    // With an empty name no key is opened, and sections are then looked up under the root key.
    if (!fileName.empty())
        OpenKey(fileName, true);
}

// Runs `f` with the section's key as the open key; an empty section means the key that is open
// already. False means that the section's key could not be opened and `f` did not run, so readers
// keep their defaults. With `create` the key is made first, and a failure there raises.
template <class F>
bool TRegIniFile::InSection(const std::string& section, bool create, F f) {
    if (section.empty()) {
        f();
        return true;
    }
    if (create)
        CreateKey(section);
    const skos::HKEY key = GetKey(section);
    if (key == 0)
        return false;
    // The section's key stands in for the open key while `f` runs, even when it raises.
    struct Restore {
        TRegIniFile* self;
        skos::HKEY saved;
        skos::HKEY key;
        ~Restore() {
            // The old key goes back before the section's key is closed, so the object does not
            // hold a closed handle.
            self->SetCurrentKey(saved);
            skos::RegCloseKey(key);
        }
    } restore{this, CurrentKey(), key};
    SetCurrentKey(key);
    f();
    return true;
}

std::string TRegIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& defaultValue) {
    std::string result = defaultValue;
    InSection(section, false, [&] {
        // TRegistry::ReadString returns an empty string for a missing value, so existence is
        // tested first to tell that case from a stored empty text and keep the default.
        if (ValueExists(ident))
            result = TRegistry::ReadString(ident);
    });
    return result;
}

void TRegIniFile::WriteString(const std::string& section, const std::string& ident,
                              const std::string& value) {
    // A section key that was created but cannot be opened gives false, and that must not pass for
    // a successful write.
    if (!InSection(section, true, [&] { TRegistry::WriteString(ident, value); }))
        RaiseSetData(ident);
}

int TRegIniFile::ReadInteger(const std::string& section, const std::string& ident,
                             int defaultValue) {
    int result = defaultValue;
    InSection(section, false, [&] {
        if (!ValueExists(ident))
            return;
        // WriteInteger stores text, so 80 is kept as "80" and converted back here; text that is no
        // integer gives the default. Other types go to TRegistry::ReadInteger, which accepts a
        // four-byte REG_DWORD and raises otherwise.
        if (GetDataType(ident) == TRegDataType::rdString)
            result = StrToIntDef(TRegistry::ReadString(ident), defaultValue);
        else
            result = TRegistry::ReadInteger(ident);
    });
    return result;
}

void TRegIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
    WriteString(section, ident, IntToStr(value));
}

// The default travels through ReadInteger as 1 or 0, so a text such as "yes" gives the default and
// "2" gives true.
bool TRegIniFile::ReadBool(const std::string& section, const std::string& ident,
                           bool defaultValue) {
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TRegIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void TRegIniFile::ReadSection(const std::string& section, TStrings* strings) {
    // Cleared here too, because GetValueNames does not run when the section is missing.
    strings->Clear();
    InSection(section, false, [&] { GetValueNames(strings); });
}

void TRegIniFile::ReadSections(TStrings* strings) {
    GetKeyNames(strings);
}

void TRegIniFile::ReadSectionValues(const std::string& section, TStrings* strings) {
    strings->Clear();
    InSection(section, false, [&] {
        TStringList names;
        GetValueNames(&names);
        for (int i = 0; i < names.Count(); ++i) {
            const std::string name = names.Strings(i);
            // Text and integers are listed, a REG_DWORD of 80 named Port as "Port=80". Binary data
            // and unknown types are left out, as the reads above would raise for them.
            switch (GetDataType(name)) {
                case TRegDataType::rdString:
                case TRegDataType::rdExpandString:
                    strings->Add(name + "=" + TRegistry::ReadString(name));
                    break;
                case TRegDataType::rdInteger:
                    strings->Add(name + "=" + IntToStr(TRegistry::ReadInteger(name)));
                    break;
                default:
                    break;
            }
        }
    });
}

void TRegIniFile::EraseSection(const std::string& section) {
    // The section is a key, so its subkeys and their values go with it. The result is not passed
    // on.
    TRegistry::DeleteKey(section);
}

// Removes a value, not a key, unlike the one-argument TRegistry::DeleteKey that it hides. A
// missing section is not created.
void TRegIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    InSection(section, false, [&] { DeleteValue(ident); });
}

}  // namespace skfw
