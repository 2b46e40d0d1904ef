// Finding the programs that tests run as peers (lrzsz, ser2net).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sktest {

// The path of the executable `name` in the first folder of PATH that has it, else in the first
// of `moreFolders` that has it; nothing when none does.
std::optional<std::string> SearchPath(const std::string& name,
                                      const std::vector<std::string>& moreFolders = {});

}  // namespace sktest
