/*
 * Looks a program up as a shell would: the folders of PATH are joined with the extra ones into one
 * colon-separated list, which is walked from the left until a folder holds an executable regular
 * file of that name.
 */
#include "support/ProgramPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace sktest {

namespace {

bool IsExecutable(const std::string& path) {
    struct stat st {};
    // Folders can pass the X_OK check too, hence the test for a regular file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> SearchPath(const std::string& name,
                                      const std::vector<std::string>& moreFolders) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& more : moreFolders)
        dirs += ":" + more;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing empty entry counts: for "/a:" the second round
    // starts at 3, the size, and looks in ".".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (IsExecutable(candidate))
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace sktest
