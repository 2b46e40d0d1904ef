// A modem component on a port, driven step by step.
#include "apps/skcomm/ModemSession.h"

#include <cstdio>
#include <stdexcept>

#include "core/SkPrst.h"
#include "framework/Application.h"
#include "platform/Sync.h"

namespace skapp {

ModemSession::ModemSession(const ModemOptions& options, const StopRequest* stop)
    : options_(options), stop_(stop) {
    // Modems take a raised DTR as the computer being ready.
    skcomm::TSkFlowControl flow;
    flow.SetControlDtr(skcomm::dtrEnabled);
    comm_.SetFlowControl(&flow);
    SelectPort(comm_, options.port);
    // These settings come after the DTR setup above, so a flow option replaces that flow control
    // as a whole; each flow case in ApplyPortSettings sets DTR itself, to enabled or to handshake.
    ApplyPortSettings(comm_, options.settings);
    if (options.init)
        modem_.Config()->SetValues("INITCMD", *options.init);
    modem_.SetComm(&comm_);

    // The handler keeps the pointer `name`, not a copy of its text, so pass string literals, which
    // outlive it. The three timeout events share one result, which Report recognises by its exact
    // text.
    auto ends = [this](const char* name) { return [this, name](skfw::TObject*) { End(name); }; };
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
    // The first exception is kept and nothing clears it, so a later Await raises it again.
    skfw::Application().SetOnException([this](skfw::TObject*, const std::exception& e) {
        if (!failure_)
            failure_ = e.what();
    });
}

// The handler captures `this`, so it is taken off before the members it writes to are destroyed.
ModemSession::~ModemSession() {
    skfw::Application().SetOnException(nullptr);
}

bool ModemSession::Init(const char* program) {
    modem_.Init();
    const std::string result = Await();
    if (result == "OK")
        return true;
    Report(program, "initialising the modem", result, modem_.CommandTimeout());
    return false;
}

std::string ModemSession::Await() {
    // The modem's timeouts end every step (a timeout of 0 waits as long as the modem does).
    const auto stopped = [this] { return stop_ != nullptr && stop_->Requested(); };
    skfw::Application().ProcessMessagesUntil(
        [&] { return outcome_.has_value() || failure_.has_value() || stopped(); }, skos::INFINITE);
    // A stop request wins over a failure, and a failure over an outcome. Past both tests the wait
    // can only have ended with an outcome, which the dereference below relies on.
    if (stopped())
        throw Interrupted(stop_->ExitStatus());
    if (failure_)
        throw std::runtime_error(*failure_);
    std::string result = *outcome_;
    // Without this reset the next Await would return the old result at once, and End would ignore
    // the new one.
    outcome_.reset();
    return result;
}

void ModemSession::End(const std::string& result) {
    // Later lines of the same step (a RING after the answer, say) do not replace the outcome.
    if (!outcome_)
        outcome_ = result;
}

void ModemSession::Report(const char* program, const std::string& step, const std::string& result,
                          long timeoutMs) const {
    std::printf("%s\n", result.c_str());
    // Flushed before the reason is written, so the result comes first where both streams go to one
    // terminal.
    std::fflush(stdout);
    if (result == "timeout") {
        std::fprintf(stderr, "skcomm %s: %s on %s: no response within %ld ms\n", program,
                     step.c_str(), options_.port.c_str(), timeoutMs);
    } else {
        std::fprintf(stderr, "skcomm %s: %s on %s: the modem answered %s\n", program, step.c_str(),
                     options_.port.c_str(), result.c_str());
    }
}

}  // namespace skapp
