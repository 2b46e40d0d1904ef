// The numbers file of the simulated modem.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/HayesModem.h"
#include "sim/ModemText.h"

namespace sksim {

namespace {

bool AllDigits(const std::string& s) {
    // The search also returns npos for an empty string, hence the separate test.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Parses `<number> <result> [<delay ms>]`; false when the line does not have that form.
bool ParseEntry(const std::string& text, DialEntry* entry) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // The number must be one word, since the split is at whitespace: "(555)12-34" works, "(555)
    // 12-34" does not.
    if (words.size() < 2)
        return false;
    entry->number = NormalizeNumber(words[0]);
    if (entry->number.empty())
        return false;
    const std::string first = UpperText(words[1]);
    // Index of the first word after the result: 2 for one-word results, 3 once CONNECT or NO has
    // taken a second word.
    std::size_t next = 2;
    if (first == "CONNECT") {
        if (words.size() < 3)
            return false;
        // Any word passes as the rate, so "555 CONNECT 500" means rate 500 with the default delay.
        entry->result = "CONNECT " + words[2];
        next = 3;
    } else if (first == "NO") {
        if (words.size() < 3)
            return false;
        const std::string second = UpperText(words[2]);
        if (second != "CARRIER" && second != "DIALTONE")
            return false;
        entry->result = "NO " + second;
        next = 3;
    } else if (first == "BUSY" || first == "VOICE") {
        entry->result = first;
    } else if (first == "NONE") {
        entry->result.clear();
    } else {
        return false;
    }
    if (next < words.size()) {
        // Only one word may remain. Nine digits at most keep the value within 999999999, so stoul
        // cannot throw and the cast to a 32-bit unsigned loses nothing.
        if (next + 1 != words.size() || !AllDigits(words[next]) || words[next].size() > 9)
            return false;
        entry->delayMs = static_cast<unsigned>(std::stoul(words[next]));
    }
    return true;
}

}  // namespace

std::vector<DialEntry> LoadNumbers(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error(path + ": cannot open the numbers file: " + std::strerror(errno));
    std::vector<DialEntry> entries;
    std::string text;
    for (unsigned lineNo = 1; std::getline(file, text); ++lineNo) {
        // getline leaves the CR of a CR LF file; without this, a blank line would hold "\r", miss
        // the skip below and be rejected.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#')
            continue;
        // Made anew for each line, so an omitted delay means 1000 ms and not the previous line's
        // value.
        DialEntry entry;
        if (!ParseEntry(text, &entry)) {
            throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": cannot read \"" +
                                     text +
                                     "\": expected <number> CONNECT <rate>|BUSY|NO CARRIER|"
                                     "NO DIALTONE|VOICE|none [<delay ms>]");
        }
        // Entries keep file order, and a repeated number is stored again, not merged.
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace sksim
