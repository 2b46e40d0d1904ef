// skcomm dial PORT NUMBER and skcomm answer PORT: a modem on PORT, driven through the modem
// component. Each waits for the component's events on the main thread's message loop.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/ModemSession.h"
#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Usage.h"

namespace skapp {

namespace {

// A missing option gives `fallback`. The upper bound is INT32_MAX because both commands later
// narrow the value to std::int32_t for the modem's timeouts.
long TakeMilliseconds(Args& args, const std::string& name, long fallback) {
    return static_cast<long>(
        TakeWholeNumber(args, name, 0, INT32_MAX, "a number of milliseconds").value_or(fallback));
}

// Takes the options shared by both commands out of `args`; raises std::invalid_argument.
ModemOptions TakeModemOptions(Args& args) {
    ModemOptions options;
    options.settings = ParsePortSettings(args);
    // The default already in `options` serves as its own fallback, so leaving out --timeout
    // changes nothing.
    options.timeoutMs = TakeMilliseconds(args, "--timeout", options.timeoutMs);
    options.init = TakeOption(args, "--init");
    return options;
}

}  // namespace

int RunDial(const Args& input) {
    Args args = input;
    ModemOptions options;
    std::string number;
    try {
        // The options must come out first: the test below counts what is left and takes it for
        // PORT and NUMBER.
        options = TakeModemOptions(args);
        // With "PORT 5550100" left, the second word becomes the number and is removed, so TakePort
        // sees PORT alone. A second word that starts with "--" is not taken for a number; it stays
        // in `args` for TakePort.
        if (args.size() == 2 && args[1].rfind("--", 0) != 0) {
            number = args[1];
            args.pop_back();
        } else if (args.size() == 1 && args[0].rfind("--", 0) != 0) {
            throw std::invalid_argument("no NUMBER given");
        }
        options.port = TakePort(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm dial: %s\n\n", e.what());
        PrintUsage("dial", stderr);
        return 2;
    }

    // Declared ahead of the session, which keeps a pointer to it, so it is destroyed after the
    // session.
    StopRequest stop;
    try {
        ModemSession session(options, &stop);
        session.Comm().Open();
        if (!session.Init("dial"))
            return 1;
        session.Modem().SetDialTimeout(static_cast<std::int32_t>(options.timeoutMs));
        session.Modem().Dial(number);
        // Await gives the text of the outcome, but Connected decides between success and failure;
        // the text is only printed or reported.
        const std::string result = session.Await();
        if (!session.Connected()) {
            session.Report("dial", "dialling " + number, result, options.timeoutMs);
            return 1;
        }
        std::printf("%s\n", result.c_str());
    } catch (const Interrupted& e) {
        // An interruption ends the command with the status it carries and prints no error. Other
        // exceptions give 1, and a bad command line has already returned 2.
        return e.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skcomm dial: %s: %s\n", options.port.c_str(), e.what());
        return 1;
    }
    return 0;
}

int RunAnswer(const Args& input) {
    Args args = input;
    ModemOptions options;
    // Lives outside the try block because the ring handler below refers to it for as long as the
    // session exists.
    long rings = 1;
    try {
        options = TakeModemOptions(args);
        rings = static_cast<long>(
            TakeWholeNumber(args, "--rings", 1, 1000, "a number of rings").value_or(rings));
        options.port = TakePort(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm answer: %s\n\n", e.what());
        PrintUsage("answer", stderr);
        return 2;
    }

    StopRequest stop;
    try {
        ModemSession session(options, &stop);
        skcomm::TSkModem& modem = session.Modem();
        // A pseudo-terminal has no ring-indicator line; the RING lines come on every device.
        modem.SetRingDetect(skcomm::rdMsg);
        modem.SetAnswerTimeout(static_cast<std::int32_t>(options.timeoutMs));
        modem.SetOnRingDetect([&](skfw::TObject*, std::int32_t count, bool& accept) {
            std::printf("RING %d\n", static_cast<int>(count));
            // Standard output to a pipe or file is fully buffered, so without the flush a reader
            // would not see the rings as they come.
            std::fflush(stdout);
            // With --rings 3 the counts 1 and 2 are printed and declined, and the count 3 accepts
            // the call.
            accept = count >= rings;
        });
        // This text comes back as the result of Await and is compared again below, so the two
        // strings must stay the same.
        modem.SetOnRingWaitTimeout([&](skfw::TObject*) { session.End("ring-wait timeout"); });
        // The ring handlers are set before the port opens, so no ring can come ahead of them.
        session.Comm().Open();
        if (!session.Init("answer"))
            return 1;
        std::printf("waiting for a call on %s\n", options.port.c_str());
        std::fflush(stdout);
        // The RING lines are recognised responses, but no step awaits them: only the end of the
        // call's rings, the answer's response or its timeout count.
        std::string result;
        // An "OK" does not settle the call, so the wait starts again; any other result leaves the
        // loop.
        do {
            result = session.Await();
        } while (result == "OK");
        if (!session.Connected()) {
            // The caller giving up is an outcome of its own: the result goes to standard output
            // and the explanation to standard error.
            if (result == "ring-wait timeout") {
                std::printf("%s\n", result.c_str());
                std::fprintf(stderr,
                             "skcomm answer: %s: the caller stopped ringing before ring %ld\n",
                             options.port.c_str(), rings);
            } else {
                session.Report("answer", "answering the call", result, options.timeoutMs);
            }
            return 1;
        }
        std::printf("%s\n", result.c_str());
    } catch (const Interrupted& e) {
        return e.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skcomm answer: %s: %s\n", options.port.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace skapp
