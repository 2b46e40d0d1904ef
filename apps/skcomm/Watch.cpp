// skcomm watch PORT [settings] [--case] [--for SECONDS] STRING...: report each watched string as
// it arrives.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "apps/skcomm/Listen.h"
#include "apps/skcomm/Usage.h"
#include "components/SkSystem.h"

namespace skapp {

int RunWatch(const Args& input) {
    // The helpers take the options they recognise out of this copy, so what is left must be PORT
    // and the strings: `COM1 --case OK` leaves COM1 and OK.
    Args args = input;
    PortSettings settings;
    bool caseSensitive = false;
    std::optional<double> seconds;
    std::string port;
    Args strings;
    try {
        settings = ParsePortSettings(args);
        caseSensitive = TakeFlag(args, "--case");
        seconds = TakeDuration(args);
        // rfind from position 0 tests only the start, so a string that begins with -- is refused,
        // while one that holds it further on is accepted.
        for (const std::string& a : args) {
            if (a.rfind("--", 0) == 0)
                throw std::invalid_argument("unexpected argument '" + a + "'");
        }
        if (args.empty())
            throw std::invalid_argument("no PORT given");
        if (args.size() < 2)
            throw std::invalid_argument("no STRING given");
        port = args[0];
        strings.assign(args.begin() + 1, args.end());
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm watch: %s\n", e.what());
        PrintUsage("watch", stderr);
        return 2;
    }

    skcomm::TSkComm comm(nullptr);
    skcomm::TSkWaitMessage watch(nullptr);
    for (const std::string& s : strings)
        watch.Strings()->Add(s);
    watch.SetCaseSensitive(caseSensitive);
    // The reported index is used directly in strings, which relies on both lists having been
    // filled in the same order. The captured reference stays valid because strings outlives watch.
    watch.SetOnMessage([&strings](skfw::TObject*, std::int32_t index) {
        PrintLine(std::to_string(index) + " " + strings[static_cast<std::size_t>(index)]);
    });
    return ListenUntilEnd(comm, watch, port, settings, seconds);
}

}  // namespace skapp
