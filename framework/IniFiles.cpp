/*
 * Reads and writes INI settings in two ways that share the typed conversions, the entry check and
 * the listing code. TIniFile holds no text: each read parses the file again, and each change is a
 * parse, edit and rewrite inside one locked update. TMemIniFile parses the file once on
 * construction and then works on that text alone. Its changes reach the disk only through
 * UpdateFile, so a caller must call that before dropping the object to keep them.
 */
#include "framework/IniFiles.h"

#include "framework/Format.h"
#include "framework/SysUtils.h"
#include "platform/LockedFile.h"

namespace skfw {

namespace {

constexpr mode_t kFileMode = 0666;

// Turns a failed update into an exception that names the file and gives the system's text for the
// code.
[[noreturn]] void RaiseWriteError(const std::string& fileName, skos::DWORD code) {
    throw EIniFileException(
        Format("Unable to write to \"%s\". %s", {fileName, SysErrorMessage(code)}));
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

IniText ReadText(const std::string& fileName) {
    std::string contents;
    bool exists = false;
    IniText text;
    // A failed read is not reported: the text stays empty, so lookups give the caller's default
    // values.
    if (skos::ReadLockedFile(fileName, &contents, &exists) == skos::ERROR_SUCCESS)
        text.Parse(contents);
    return text;
}

}  // namespace

// --- TCustomIniFile -------------------------------------------------------------------------

int TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                int defaultValue) const {
    return StrToIntDef(ReadString(section, ident, std::string()), defaultValue);
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
    WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident,
                              bool defaultValue) const {
    // Any nonzero integer counts as true, so a stored 2 reads as true although WriteBool writes
    // only 1 or 0.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& ident) const {
    // Built on ReadSection, so one version serves both classes; with TIniFile each call therefore
    // reads the file.
    TStringList names;
    ReadSection(section, &names);
    return names.IndexOf(ident) >= 0;
}

void TCustomIniFile::CheckEntry(const std::string& section, const std::string& ident,
                                const std::string& value) {
    // An entry is one "name=value" line. A line break would split it, and a "=" in the name would
    // move the point where the value starts: name "a=b" with value "c" would look like "a" with
    // "b=c". A "=" in the value does no harm and is allowed.
    if (HasLineBreak(section) || HasLineBreak(ident) || HasLineBreak(value) ||
        Trim(ident).empty() || ident.find('=') != std::string::npos)
        throw EIniFileException(Format(
            "Entry \"%s\" of section \"%s\" cannot be stored in an INI file", {ident, section}));
}

// Replaces whatever the caller's list held. With values each item is "name=value", otherwise the
// name alone.
void TCustomIniFile::ListSection(const IniText& text, const std::string& section, TStrings* strings,
                                 bool withValues) {
    strings->BeginUpdate();
    strings->Clear();
    for (const auto& [name, value] : text.Entries(section))
        strings->Add(withValues ? name + "=" + value : name);
    strings->EndUpdate();
}

void TCustomIniFile::ListSections(const IniText& text, TStrings* strings) {
    strings->BeginUpdate();
    strings->Clear();
    for (const auto& name : text.Sections())
        strings->Add(name);
    strings->EndUpdate();
}

// --- TIniFile -------------------------------------------------------------------------------

IniText TIniFile::Load() const {
    return ReadText(FileName());
}

// Applies one edit to the file. The edit returns whether it changed anything; on false the
// contents are not regenerated and the update is told so.
template <class F>
void TIniFile::Change(F change) {
    const skos::DWORD err =
        skos::UpdateLockedFile(FileName(), kFileMode, [&](std::string& contents) {
            IniText text;
            // The contents handed over by the update are parsed here, not an earlier copy, so
            // entries written by others in the meantime are kept.
            text.Parse(contents);
            if (!change(text))
                return false;
            contents = text.Text();
            return true;
        });
    if (err != skos::ERROR_SUCCESS)
        RaiseWriteError(FileName(), err);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
    std::string value;
    // The file is loaded for every call, so a value changed by another process is seen at the next
    // read.
    return Load().Find(section, ident, &value) ? value : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
    CheckEntry(section, ident, value);
    Change([&](IniText& text) {
        text.Set(section, ident, value);
        return true;
    });
}

void TIniFile::ReadSection(const std::string& section, TStrings* strings) const {
    ListSection(Load(), section, strings, false);
}

void TIniFile::ReadSections(TStrings* strings) const {
    ListSections(Load(), strings);
}

void TIniFile::ReadSectionValues(const std::string& section, TStrings* strings) const {
    ListSection(Load(), section, strings, true);
}

void TIniFile::EraseSection(const std::string& section) {
    // Looking first avoids an update when there is nothing to erase. The section may vanish before
    // the update starts, so the result of the erase inside it decides whether to write.
    if (!Load().HasSection(section))
        return;
    Change([&](IniText& text) { return text.EraseSection(section); });
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    std::string value;
    // The same look before the update as in EraseSection; the value found is not used.
    if (!Load().Find(section, ident, &value))
        return;
    Change([&](IniText& text) { return text.Delete(section, ident); });
}

bool TIniFile::SectionExists(const std::string& section) const {
    return Load().HasSection(section);
}

// --- TMemIniFile ----------------------------------------------------------------------------

TMemIniFile::TMemIniFile(std::string fileName)
    : TCustomIniFile(std::move(fileName)), text_(ReadText(FileName())) {}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& defaultValue) const {
    std::string value;
    return text_.Find(section, ident, &value) ? value : defaultValue;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& ident,
                              const std::string& value) {
    // Checked when the entry is set, so a bad one fails at its own call and not later in
    // UpdateFile.
    CheckEntry(section, ident, value);
    text_.Set(section, ident, value);
}

void TMemIniFile::ReadSection(const std::string& section, TStrings* strings) const {
    ListSection(text_, section, strings, false);
}

void TMemIniFile::ReadSections(TStrings* strings) const {
    ListSections(text_, strings);
}

void TMemIniFile::ReadSectionValues(const std::string& section, TStrings* strings) const {
    ListSection(text_, section, strings, true);
}

void TMemIniFile::EraseSection(const std::string& section) {
    text_.EraseSection(section);
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    text_.Delete(section, ident);
}

// Writes the whole text held in memory over the file. Unlike TIniFile's changes it does not merge:
// entries that others have written since construction are lost.
void TMemIniFile::UpdateFile() {
    const std::string contents = text_.Text();
    const skos::DWORD err =
        skos::UpdateLockedFile(FileName(), kFileMode, [&](std::string& current) {
            // The current contents are replaced without being looked at, and true is returned even
            // if nothing has changed.
            current = contents;
            return true;
        });
    if (err != skos::ERROR_SUCCESS)
        RaiseWriteError(FileName(), err);
}

bool TMemIniFile::SectionExists(const std::string& section) const {
    return text_.HasSection(section);
}

}  // namespace skfw
