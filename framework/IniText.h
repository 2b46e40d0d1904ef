// The text of an INI file as lines, with lookups and edits that keep every line they do not
// change (comments, blank lines and lines the format does not know).
//
// A section starts at a line "[name]" and runs to the next such line; an entry is a line
// "name=value" inside a section whose first non-blank character is not ';' or '#'. Names and
// values are read without the blanks around them, and names compare case-insensitively. When a
// section or an entry appears twice, the first one counts for reading.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skfw {

class IniText {
  public:
    // Splits `contents` into lines at LF or CR LF; the first line end found is used for writing.
    void Parse(std::string_view contents);
    // Every line followed by the line end.
    std::string Text() const;

    // The value of an entry; false when the section or the entry is missing.
    bool Find(std::string_view section, std::string_view ident, std::string* value) const;
    // Replaces the entry's value (keeping the spelling of its name), or adds the entry after the
    // last non-blank line of the section, or adds the section at the end of the text.
    void Set(std::string_view section, std::string_view ident, std::string_view value);
    // Removes the entry; false when there was none.
    bool Delete(std::string_view section, std::string_view ident);
    // Removes the section header with every line up to the next section; false when missing.
    bool EraseSection(std::string_view section);

    bool HasSection(std::string_view section) const;
    // Section names in file order, each once.
    std::vector<std::string> Sections() const;
    // The section's entries as name and value, in file order, each name once.
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  private:
    std::vector<std::string> lines_;
    std::string lineEnd_ = "\n";
};

}  // namespace skfw
