// INI files: the abstract TCustomIniFile, TIniFile (every call goes to the file) and TMemIniFile
// (the file held in memory until UpdateFile).
//
// Sections and entry names compare case-insensitively; comments, blank lines and unknown lines
// are kept. Integers are decimal text (hexadecimal "0x1F" or "$1F" is read as well), booleans
// "1" and "0". A file is replaced atomically under an advisory lock, so other processes see the
// old or the new file and two writers do not lose each other's entries (LockedFile.h). A file that
// cannot be written raises EIniFileException "Unable to write to \"<file>\". <system text>";
// names and values that the format cannot hold (a line break anywhere, "=" or nothing as an
// entry name) raise EIniFileException as well. A relative file name is taken from the current
// folder.
#pragma once

#include <string>

#include "framework/Exceptions.h"
#include "framework/IniText.h"
#include "framework/Object.h"
#include "framework/Strings.h"

namespace skfw {

class EIniFileException : public Exception {
  public:
    using Exception::Exception;
};

class TCustomIniFile : public TObject {
  public:
    explicit TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    const std::string& FileName() const { return fileName_; }

    // A missing section or entry gives the default.
    virtual std::string ReadString(const std::string& section, const std::string& ident,
                                   const std::string& defaultValue) const = 0;
    virtual void WriteString(const std::string& section, const std::string& ident,
                             const std::string& value) = 0;
    // An entry that is no integer gives the default as well.
    int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;
    void WriteInteger(const std::string& section, const std::string& ident, int value);
    // Read as an integer: non-zero is true.
    bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
    void WriteBool(const std::string& section, const std::string& ident, bool value);

    // Fill (after emptying) `strings` with the section's entry names, the section names, or the
    // section's entries as "name=value".
    virtual void ReadSection(const std::string& section, TStrings* strings) const = 0;
    virtual void ReadSections(TStrings* strings) const = 0;
    virtual void ReadSectionValues(const std::string& section, TStrings* strings) const = 0;
    virtual void EraseSection(const std::string& section) = 0;
    virtual void DeleteKey(const std::string& section, const std::string& ident) = 0;
    // Writes what is not yet in the file.
    virtual void UpdateFile() = 0;

    // Whether the file has a header of that section (an empty one counts).
    virtual bool SectionExists(const std::string& section) const = 0;
    bool ValueExists(const std::string& section, const std::string& ident) const;

  protected:
    // Raises EIniFileException for names and values that cannot be stored.
    static void CheckEntry(const std::string& section, const std::string& ident,
                           const std::string& value);
    // Fills `strings` from the parsed text.
    static void ListSection(const IniText& text, const std::string& section, TStrings* strings,
                            bool withValues);
    static void ListSections(const IniText& text, TStrings* strings);

  private:
    std::string fileName_;
};

// Every read reads the file and every change is written at once; nothing is cached, so
// UpdateFile has nothing to write.
class TIniFile : public TCustomIniFile {
  public:
    using TCustomIniFile::TCustomIniFile;

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue) const override;
    void WriteString(const std::string& section, const std::string& ident,
                     const std::string& value) override;
    void ReadSection(const std::string& section, TStrings* strings) const override;
    void ReadSections(TStrings* strings) const override;
    void ReadSectionValues(const std::string& section, TStrings* strings) const override;
    void EraseSection(const std::string& section) override;
    void DeleteKey(const std::string& section, const std::string& ident) override;
    void UpdateFile() override {}
    bool SectionExists(const std::string& section) const override;

  private:
    // The file's text now (empty when the file is missing or cannot be read).
    IniText Load() const;
    // Applies `change` to the file's text under the lock; written when it returns true.
    template <class F>
    void Change(F change);
};

// Reads the file once, at construction (a missing file is empty), and writes it with UpdateFile.
class TMemIniFile : public TCustomIniFile {
  public:
    explicit TMemIniFile(std::string fileName);

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue) const override;
    void WriteString(const std::string& section, const std::string& ident,
                     const std::string& value) override;
    void ReadSection(const std::string& section, TStrings* strings) const override;
    void ReadSections(TStrings* strings) const override;
    void ReadSectionValues(const std::string& section, TStrings* strings) const override;
    void EraseSection(const std::string& section) override;
    void DeleteKey(const std::string& section, const std::string& ident) override;
    // Replaces the file with the text held in memory; what others wrote to the file since it
    // was read is lost.
    void UpdateFile() override;
    bool SectionExists(const std::string& section) const override;

  private:
    IniText text_;
};

}  // namespace skfw
