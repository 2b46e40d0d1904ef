// The strings of a string list as a vector, for comparing a whole list in one check.
#pragma once

#include <string>
#include <vector>

#include "framework/Strings.h"

namespace sktest {

inline std::vector<std::string> Items(const skfw::TStrings& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list.Strings(i));
    return out;
}

}  // namespace sktest
