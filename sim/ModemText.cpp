/*
 * Letter case is folded for ASCII only, whatever the locale. Dialled numbers and numbers-file
 * entries pass through the same normalisation, so "555-1234" and "(555)1234" compare equal.
 */
#include "sim/ModemText.h"

#include <algorithm>

namespace sksim {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), Upper);
    return text;
}

std::size_t FindAt(const std::string& line) {
    // Writing i + 1 < size rather than i < size - 1 keeps an empty line from wrapping the unsigned
    // bound.
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (Upper(line[i]) == 'A' && Upper(line[i + 1]) == 'T')
            return i;
    }
    return std::string::npos;
}

bool ReadNumber(const std::string& text, std::size_t* pos, long* value) {
    *value = 0;
    bool any = false;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
        // Stops growth at nine digits; later ones are skipped but still consumed: 12345678901
        // gives 123456789.
        if (*value < 100000000)
            *value = *value * 10 + (text[*pos] - '0');
        ++*pos;
        any = true;
    }
    return any;
}

std::string NormalizeNumber(const std::string& number) {
    std::string out;
    for (const char c : number) {
        if (c != ' ' && c != '-' && c != '(' && c != ')')
            out += c;
    }
    return out;
}

std::string DialledNumber(const std::string& dialString) {
    std::string s = NormalizeNumber(dialString);
    // Runs after normalising, so "T (555) 12-34;" has become "T5551234;" and ends as "5551234".
    if (!s.empty() && (Upper(s.front()) == 'T' || Upper(s.front()) == 'P'))
        s.erase(0, 1);
    if (!s.empty() && s.back() == ';')
        s.pop_back();
    return s;
}

}  // namespace sksim
