// Registry access: TRegistry (one open key at a time below a root key) and TRegIniFile (the
// registry seen as an INI file: sections are subkeys, every value is text).
//
// Key names starting with a backslash are taken from the root key; others from the open key
// (or the root key when none is open). Value operations work on the open key; with no key open
// they find nothing and writes fail. Failures raise ERegistryException:
//   "Failed to create key <key>", "Failed to get data for '<name>'",
//   "Failed to set data for '<name>'", "Invalid data type for '<name>'".
#pragma once

#include <string>

#include "framework/Exceptions.h"
#include "framework/Object.h"
#include "framework/Strings.h"
#include "platform/Registry.h"

namespace skfw {

class ERegistryException : public Exception {
  public:
    using Exception::Exception;
};

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry : public TObject {
  public:
    // Root key HKEY_CURRENT_USER, no key open, access KEY_ALL_ACCESS (or `access`).
    TRegistry();
    explicit TRegistry(skos::REGSAM access);
    ~TRegistry() override;

    skos::HKEY RootKey() const { return rootKey_; }
    // Closes the open key.
    void SetRootKey(skos::HKEY value);
    skos::HKEY CurrentKey() const { return currentKey_; }
    // The path of the open key below the root key ("" when none).
    const std::string& CurrentPath() const { return currentPath_; }
    // The access asked for when keys are opened.
    skos::REGSAM Access() const { return access_; }
    void SetAccess(skos::REGSAM value) { access_ = value; }
    // The code of the last failed registry call (ERROR_SUCCESS when the last call succeeded).
    long LastError() const { return lastError_; }

    // Opens the key, creating it when `canCreate` and missing; the key becomes the open key.
    // False (and the open key unchanged) when it cannot be opened.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens an existing key with KEY_READ; on success Access becomes KEY_READ.
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    // Creates a key (not opened); raises "Failed to create key <key>" when it cannot.
    bool CreateKey(const std::string& key);
    // Deletes a key with all its subkeys; false when it cannot.
    bool DeleteKey(const std::string& key);
    // Whether the key exists; the open key is unchanged.
    bool KeyExists(const std::string& key);
    bool HasSubKeys();

    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    // rdUnknown also for a missing value.
    TRegDataType GetDataType(const std::string& name);
    // The size of the value's data in bytes, -1 when it is missing.
    int GetDataSize(const std::string& name);

    // A missing value reads as ""; a value that is not text raises "Invalid data type".
    std::string ReadString(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    // Integers are REG_DWORD values; a missing one raises "Failed to get data".
    int ReadInteger(const std::string& name);
    void WriteInteger(const std::string& name, int value);
    // Stored as the integers 1 and 0; any non-zero integer reads as true.
    bool ReadBool(const std::string& name);
    void WriteBool(const std::string& name, bool value);
    // Copies a REG_BINARY value into `buffer` of `size` bytes and returns its size; a missing
    // value, or one larger than the buffer, raises "Failed to get data".
    int ReadBinaryData(const std::string& name, void* buffer, int size);
    void WriteBinaryData(const std::string& name, const void* buffer, int size);

    // Fill (after emptying) `list` with the open key's subkey or value names, in registry order.
    void GetKeyNames(TStrings* list);
    void GetValueNames(TStrings* list);

  protected:
    // Makes `key` the open key (closing the previous one) without changing CurrentPath.
    void SetCurrentKey(skos::HKEY key) { currentKey_ = key; }
    // Opens `key` as OpenKey would, without making it the open key; 0 when it cannot.
    skos::HKEY GetKey(const std::string& key);

  private:
    bool IsRelative(const std::string& key) const;
    skos::HKEY BaseKey(bool relative) const;
    void ChangeKey(skos::HKEY key, const std::string& path);
    long Check(long result);
    // The value's type and data; false when it is missing.
    bool GetData(const std::string& name, skos::DWORD* type, std::string* data);
    void PutData(const std::string& name, skos::DWORD type, const void* data, std::size_t size);

    skos::HKEY rootKey_ = skos::HKEY_CURRENT_USER;
    skos::HKEY currentKey_ = 0;
    std::string currentPath_;
    skos::REGSAM access_ = skos::KEY_ALL_ACCESS;
    long lastError_ = 0;
};

// The registry used like an INI file below one key: a section is a subkey of it (the key itself
// for an empty section) and an entry is a value. Integers and booleans are written as REG_SZ
// decimal text; they are read from text (an entry that is no number gives the default) or from
// an integer value.
class TRegIniFile : public TRegistry {
  public:
    // Opens (creating it when missing) `fileName` below HKEY_CURRENT_USER when it is not empty.
    explicit TRegIniFile(const std::string& fileName = std::string(),
                         skos::REGSAM access = skos::KEY_ALL_ACCESS);

    const std::string& FileName() const { return fileName_; }

    using TRegistry::DeleteKey;
    using TRegistry::ReadBool;
    using TRegistry::ReadInteger;
    using TRegistry::ReadString;
    using TRegistry::WriteBool;
    using TRegistry::WriteInteger;
    using TRegistry::WriteString;

    // A missing section or entry gives the default.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue);
    // Creates the section when missing.
    void WriteString(const std::string& section, const std::string& ident,
                     const std::string& value);
    int ReadInteger(const std::string& section, const std::string& ident, int defaultValue);
    void WriteInteger(const std::string& section, const std::string& ident, int value);
    bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue);
    void WriteBool(const std::string& section, const std::string& ident, bool value);

    // The entry names of a section; the section names; "name=value" for each text entry.
    void ReadSection(const std::string& section, TStrings* strings);
    void ReadSections(TStrings* strings);
    void ReadSectionValues(const std::string& section, TStrings* strings);
    // Deletes the section's key with all below it.
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);

  private:
    // Runs `f` with the section's key as the open key; false (f not run) when the section
    // cannot be opened. `create` creates a missing section first.
    template <class F>
    bool InSection(const std::string& section, bool create, F f);

    std::string fileName_;
};

}  // namespace skfw
