#include "support/CommPair.h"

#include <dirent.h>

#include <thread>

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
    // The first thread a process starts may bring helper threads of a sanitizer's runtime with
    // it: start one before counting.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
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
