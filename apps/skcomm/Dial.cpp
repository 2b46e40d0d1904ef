// skcomm dial PORT NUMBER and skcomm answer PORT: a modem on PORT, driven through the modem
// component. Each waits for the component's events on the main thread's message loop.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "components/SkModem.h"
#include "core/SkPrst.h"
#include "framework/Application.h"
#include "platform/Sync.h"

namespace skapp {

namespace {

void DialUsage() {
    std::fputs(
        "usage: skcomm dial PORT NUMBER [settings] [--timeout MS] [--init CMD]\n"
        "Initialises the modem on PORT, dials NUMBER and prints the connect line. A response\n"
        "other than the connect line (BUSY, NO CARRIER, NO DIALTONE, VOICE, ERROR), or none\n"
        "within the timeout, is printed and ends the program with status 1.\n"
        "  --timeout MS  how long to wait for the answer to the dial (default 30000; 0: no\n"
        "                limit)\n"
        "  --init CMD    the initialisation command, caret notation for control characters\n"
        "                (default ATZE1M1^M)\n",
        stderr);
}

void AnswerUsage() {
    std::fputs(
        "usage: skcomm answer PORT [settings] [--rings N] [--timeout MS] [--init CMD]\n"
        "Initialises the modem on PORT, waits for an incoming call (RING lines), prints each\n"
        "ring, answers on ring N (default 1) and prints the connect line. A caller who stops\n"
        "ringing, a response other than the connect line or none within the timeout ends the\n"
        "program with status 1.\n"
        "  --timeout MS  how long to wait for the connect line after answering (default 30000)\n"
        "  --init CMD    the initialisation command (default ATZE1M1^M)\n",
        stderr);
}

long TakeMilliseconds(Args& args, const std::string& name, long fallback) {
    const auto text = TakeOption(args, name);
    if (!text)
        return fallback;
    long value = 0;
    if (!ParseWholeNumber(*text, &value) || value < 0 || value > 0x7FFFFFFF)
        throw std::invalid_argument(name + ": '" + *text + "' is not a number of milliseconds");
    return value;
}

// What the program asks of the modem, whatever the command.
struct ModemOptions {
    std::string port;
    PortSettings settings;
    std::optional<std::string> init;
    long timeoutMs = 30000;
};

// A modem component on an open port, with the outcome of the step in progress: the name of the
// response that ended it, "timeout", or the connect line.
class ModemSession {
  public:
    explicit ModemSession(const ModemOptions& options) : options_(options) {
        // Modems take a raised DTR as the computer being ready.
        skcomm::TSkFlowControl flow;
        flow.SetControlDtr(skcomm::dtrEnabled);
        comm_.SetFlowControl(&flow);
        SelectPort(comm_, options.port);
        ApplyPortSettings(comm_, options.settings);
        if (options.init)
            modem_.Config()->SetValues("INITCMD", *options.init);
        modem_.SetComm(&comm_);

        auto ends = [this](const char* name) {
            return [this, name](skfw::TObject*) { End(name); };
        };
        modem_.SetOnOK(ends("OK"));
        modem_.SetOnBusy(ends("BUSY"));
        modem_.SetOnVoice(ends("VOICE"));
        modem_.SetOnNoCarrier(ends("NO CARRIER"));
        modem_.SetOnNoDialTone(ends("NO DIALTONE"));
        modem_.SetOnError(ends("ERROR"));
        modem_.SetOnDialTimeout(ends("timeout"));
        modem_.SetOnAnswerTimeout(ends("timeout"));
        modem_.SetOnCommandTimeout(ends("timeout"));
        modem_.SetOnConnect([this](skfw::TObject*, const std::string& line) {
            connected_ = true;
            End(line);
        });
        skfw::Application().SetOnException(
            [this](skfw::TObject*, const std::exception& e) { failure_ = e.what(); });
    }
    ~ModemSession() { skfw::Application().SetOnException(nullptr); }
    ModemSession(const ModemSession&) = delete;
    ModemSession& operator=(const ModemSession&) = delete;

    skcomm::TSkModem& Modem() { return modem_; }
    const std::string& Port() const { return options_.port; }

    void Open() { comm_.Open(); }

    // Sends the initialisation command and waits for its answer; false (with the reason
    // printed) unless it is OK.
    bool Init(const char* program) {
        modem_.Init();
        const std::string result = Await();
        if (result == "OK")
            return true;
        Report(program, "initialising the modem", result, modem_.CommandTimeout());
        return false;
    }

    // Runs the main thread's loop until the step in progress has an outcome; returns it and
    // makes way for the next step.
    std::string Await() {
        skfw::Application().ProcessMessagesUntil(
            [this] { return outcome_.has_value() || failure_.has_value(); }, skos::INFINITE);
        if (failure_)
            throw std::runtime_error(*failure_);
        std::string result = *outcome_;
        outcome_.reset();
        return result;
    }
    bool Connected() const { return connected_; }

    // A step ended otherwise than it should: the result on standard output, the reason on
    // standard error.
    void Report(const char* program, const std::string& step, const std::string& result,
                long timeoutMs) const {
        std::printf("%s\n", result.c_str());
        if (result == "timeout") {
            std::fprintf(stderr, "skcomm %s: %s on %s: no response within %ld ms\n", program,
                         step.c_str(), options_.port.c_str(), timeoutMs);
        } else {
            std::fprintf(stderr, "skcomm %s: %s on %s: the modem answered %s\n", program,
                         step.c_str(), options_.port.c_str(), result.c_str());
        }
    }

    // The first outcome of a step counts; later lines (a RING after the answer, say) do not
    // replace it.
    void End(const std::string& result) {
        if (!outcome_)
            outcome_ = result;
    }

  private:
    ModemOptions options_;
    skcomm::TSkComm comm_{nullptr};
    skcomm::TSkModem modem_{nullptr};
    std::optional<std::string> outcome_;
    std::optional<std::string> failure_;
    bool connected_ = false;
};

// Takes the options shared by both commands out of `args`; raises std::invalid_argument.
ModemOptions TakeModemOptions(Args& args) {
    ModemOptions options;
    options.settings = ParsePortSettings(args);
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
        options = TakeModemOptions(args);
        if (args.size() == 2 && args[1].rfind("--", 0) != 0) {
            number = args[1];
            args.pop_back();
        } else if (args.size() == 1 && args[0].rfind("--", 0) != 0) {
            throw std::invalid_argument("no NUMBER given");
        }
        options.port = TakePort(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm dial: %s\n\n", e.what());
        DialUsage();
        return 2;
    }

    try {
        ModemSession session(options);
        session.Open();
        if (!session.Init("dial"))
            return 1;
        session.Modem().SetDialTimeout(static_cast<std::int32_t>(options.timeoutMs));
        session.Modem().Dial(number);
        const std::string result = session.Await();
        if (!session.Connected()) {
            session.Report("dial", "dialling " + number, result, options.timeoutMs);
            return 1;
        }
        std::printf("%s\n", result.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skcomm dial: %s: %s\n", options.port.c_str(), e.what());
        return 1;
    }
    return 0;
}

int RunAnswer(const Args& input) {
    Args args = input;
    ModemOptions options;
    long rings = 1;
    try {
        options = TakeModemOptions(args);
        if (const auto text = TakeOption(args, "--rings")) {
            if (!ParseWholeNumber(*text, &rings) || rings < 1 || rings > 1000)
                throw std::invalid_argument("--rings: '" + *text + "' is not a number of rings");
        }
        options.port = TakePort(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm answer: %s\n\n", e.what());
        AnswerUsage();
        return 2;
    }

    try {
        ModemSession session(options);
        skcomm::TSkModem& modem = session.Modem();
        // A pseudo-terminal has no ring-indicator line; the RING lines come on every device.
        modem.SetRingDetect(skcomm::rdMsg);
        modem.SetAnswerTimeout(static_cast<std::int32_t>(options.timeoutMs));
        modem.SetOnRingDetect([&](skfw::TObject*, std::int32_t count, bool& accept) {
            std::printf("RING %d\n", static_cast<int>(count));
            std::fflush(stdout);
            accept = count >= rings;
        });
        modem.SetOnRingWaitTimeout([&](skfw::TObject*) { session.End("ring-wait timeout"); });
        session.Open();
        if (!session.Init("answer"))
            return 1;
        std::printf("waiting for a call on %s\n", options.port.c_str());
        std::fflush(stdout);
        // The RING lines are recognised responses, but no step awaits them: only the end of the
        // call's rings, the answer's response or its timeout count.
        std::string result;
        do {
            result = session.Await();
        } while (result == "OK");
        if (!session.Connected()) {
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skcomm answer: %s: %s\n", options.port.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace skapp
