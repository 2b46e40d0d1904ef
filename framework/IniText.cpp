/*
 * Edits INI text as a plain list of lines that each operation scans afresh; nothing is indexed.
 * Parse fills the list and picks the line end, and Text joins the lines again with it. In between,
 * lookups and edits walk the lines with a flag, inSection, that is set anew at each header, so
 * sections of the same name act together and lines above the first header belong to none.
 * HeaderName and EntryOf decide what a line is; a line that neither accepts is carried along as
 * text.
 */
#include "framework/IniText.h"

#include <algorithm>

#include "framework/SysUtils.h"

namespace skfw {

namespace {

// The last ']' closes the name and what follows it is ignored: "[Main] x" gives "Main", "[a]b]"
// gives "a]b", and "[]" is a header with an empty name.
bool HeaderName(std::string_view line, std::string* name) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[')
        return false;
    const auto close = t.rfind(']');
    if (close == std::string::npos)
        return false;
    *name = Trim(std::string_view(t).substr(1, close - 1));
    return true;
}

// The first '=' splits the line, so "Path = a=b" gives "Path" and "a=b". A line that starts with
// '[' is refused even without a ']', when it is no header either.
bool EntryOf(std::string_view line, std::string* name, std::string* value) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[')
        return false;
    const auto eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *name = Trim(std::string_view(t).substr(0, eq));
    if (name->empty())
        return false;
    if (value != nullptr)
        *value = Trim(std::string_view(t).substr(eq + 1));
    return true;
}

bool IsBlank(std::string_view line) {
    return Trim(line).empty();
}

}  // namespace

// A last line without a line end is kept and gets one from Text. A closing line end adds no empty
// line, because start then equals the size and the loop stops.
void IniText::Parse(std::string_view contents) {
    lines_.clear();
    lineEnd_ = "\n";
    bool lineEndSeen = false;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string_view::npos)
            end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            if (!lineEndSeen)
                lineEnd_ = "\r\n";
        }
        // From the first LF on the choice is fixed: "a\nb\r\n" is written back with LF after both
        // lines.
        lineEndSeen = lineEndSeen || end < contents.size();
        lines_.emplace_back(line);
        start = end + 1;
    }
}

std::string IniText::Text() const {
    std::string out;
    for (const auto& line : lines_)
        out += line + lineEnd_;
    return out;
}

// Use the value only after a true result: EntryOf also fills it for entries passed on the way.
bool IniText::Find(std::string_view section, std::string_view ident, std::string* value) const {
    bool inSection = false;
    std::string name;
    for (const auto& line : lines_) {
        if (HeaderName(line, &name)) {
            inSection = SameText(name, section);
        } else if (inSection && EntryOf(line, &name, value) && SameText(name, ident)) {
            return true;
        }
    }
    return false;
}

// The whole text is searched before anything is added, so an entry that stands in a later section
// of the same name is changed there and not doubled in the first one.
void IniText::Set(std::string_view section, std::string_view ident, std::string_view value) {
    bool inSection = false;
    std::ptrdiff_t lastOfSection = -1;  // the last non-blank line of the first matching section
    bool firstSectionDone = false;
    std::string name;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (HeaderName(lines_[i], &name)) {
            if (inSection)
                firstSectionDone = true;
            inSection = SameText(name, section);
            // The header itself is the first insertion point, which serves a section without
            // entries.
            if (inSection && !firstSectionDone && lastOfSection < 0)
                lastOfSection = static_cast<std::ptrdiff_t>(i);
            continue;
        }
        if (!inSection)
            continue;
        if (EntryOf(lines_[i], &name, nullptr) && SameText(name, ident)) {
            lines_[i] = name + "=" + std::string(value);
            return;
        }
        if (!firstSectionDone && !IsBlank(lines_[i]))
            lastOfSection = static_cast<std::ptrdiff_t>(i);
    }
    const std::string entry = std::string(ident) + "=" + std::string(value);
    if (lastOfSection >= 0) {
        // With the lines "[A]", "x=1", "", "[B]", lastOfSection is 1 and the new entry goes in at
        // 2, ahead of the blank line that separates the sections.
        lines_.insert(lines_.begin() + lastOfSection + 1, entry);
        return;
    }
    if (!lines_.empty() && !IsBlank(lines_.back()))
        lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(entry);
}

// Removes every match, repeated sections included; if one were left, Find would return that
// duplicate next.
bool IniText::Delete(std::string_view section, std::string_view ident) {
    bool inSection = false;
    bool deleted = false;
    std::string name;
    for (std::size_t i = 0; i < lines_.size();) {
        if (HeaderName(lines_[i], &name)) {
            inSection = SameText(name, section);
        } else if (inSection && EntryOf(lines_[i], &name, nullptr) && SameText(name, ident)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            deleted = true;
            // The following line has moved to index i, so i must not advance.
            continue;
        }
        ++i;
    }
    return deleted;
}

bool IniText::EraseSection(std::string_view section) {
    bool inSection = false;
    bool erased = false;
    std::string name;
    std::vector<std::string> kept;
    for (auto& line : lines_) {
        if (HeaderName(line, &name)) {
            inSection = SameText(name, section);
            erased = erased || inSection;
        }
        // Comments below the header go with the section; those above it belong to the section
        // before and stay.
        if (!inSection)
            kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
    return erased;
}

bool IniText::HasSection(std::string_view section) const {
    std::string name;
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return HeaderName(line, &name) && SameText(name, section);
    });
}

std::vector<std::string> IniText::Sections() const {
    std::vector<std::string> names;
    std::string name;
    for (const auto& line : lines_) {
        if (!HeaderName(line, &name))
            continue;
        const bool known = std::any_of(names.begin(), names.end(),
                                       [&](const std::string& n) { return SameText(n, name); });
        if (!known)
            names.push_back(name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> IniText::Entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    bool inSection = false;
    std::string name;
    std::string value;
    for (const auto& line : lines_) {
        if (HeaderName(line, &name)) {
            inSection = SameText(name, section);
            continue;
        }
        if (!inSection || !EntryOf(line, &name, &value))
            continue;
        // The first entry of a name wins, as in Find.
        const bool known = std::any_of(entries.begin(), entries.end(),
                                       [&](const auto& e) { return SameText(e.first, name); });
        if (!known)
            entries.emplace_back(name, value);
    }
    return entries;
}

}  // namespace skfw
