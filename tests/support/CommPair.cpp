#include "support/CommPair.h"

#include <dirent.h>

#include "support/CommTest.h"

namespace skcomm {

std::string CommPairTest::PeerReceives(std::size_t count) {
    std::string got;
    sktest::WaitUntil([&] {
        got += peer.ReadText();
        return got.size() >= count;
    });
    return got;
}

std::string Pattern(std::size_t count, char first) {
    std::string s(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<char>(first + static_cast<char>(i % 23));
    return s;
}

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        closedir(d);
    }
    return n;
}

}  // namespace skcomm
