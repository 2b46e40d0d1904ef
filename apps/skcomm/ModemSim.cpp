// skcomm modem-sim [--numbers FILE] [--ring-after SECONDS]: a simulated modem on a new
// pseudo-terminal, until SIGINT or SIGTERM.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/Usage.h"
#include "sim/ModemPeers.h"

namespace skapp {

namespace {

using Clock = std::chrono::steady_clock;

// The incoming call of --ring-after ends unanswered after this many rings.
constexpr unsigned kRingsBeforeTheCallerGivesUp = 10;

void Log(const std::string& text) {
    std::fprintf(stderr, "modem-sim: %s\n", text.c_str());
}

// When the incoming call of --ring-after is due: set when a program opens the device, cleared
// when it rings or the program closes the device.
class RingSchedule {
  public:
    void Set(std::optional<Clock::time_point> due) {
        std::lock_guard<std::mutex> lock(mutex_);
        due_ = due;
    }
    // True once when the due time has come.
    bool Due() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!due_ || Clock::now() < *due_)
            return false;
        due_.reset();
        return true;
    }

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> due_;
};

}  // namespace

int RunModemSim(const Args& args) {
    Args rest = args;
    std::optional<std::string> numbersFile;
    std::optional<double> ringAfter;
    try {
        numbersFile = TakeOption(rest, "--numbers");
        ringAfter = TakeNumber(rest, "--ring-after", 0, kMaxSeconds, "a number of seconds");
        if (!rest.empty())
            throw std::invalid_argument("unexpected argument '" + rest.front() + "'");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm modem-sim: %s\n\n", e.what());
        PrintUsage("modem-sim", stderr);
        return 2;
    }

    sksim::HayesModemOptions options;
    if (numbersFile)
        options.numbers = sksim::LoadNumbers(*numbersFile);
    options.log = Log;

    // The simulation runs until SIGINT or SIGTERM.
    StopRequest stop;

    RingSchedule ring;
    sksim::PtyModemPeer* peerSeen = nullptr;
    std::mutex peerMutex;
    sksim::PtyModemPeer peer(options, sksim::MakeEchoParty(), [&](bool opened) {
        Log(opened ? "a program opened the device" : "the program closed the device");
        if (ringAfter) {
            ring.Set(opened ? std::optional<Clock::time_point>(
                                  Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(*ringAfter)))
                            : std::nullopt);
        }
        if (!opened) {
            std::lock_guard<std::mutex> lock(peerMutex);
            if (peerSeen != nullptr)
                peerSeen->Modem().EndIncomingCall();
        }
    });
    {
        std::lock_guard<std::mutex> lock(peerMutex);
        peerSeen = &peer;
    }
    std::printf("%s\n", peer.DevicePath().c_str());
    std::fflush(stdout);
    Log("modem on " + peer.DevicePath() +
        (numbersFile ? ", numbers from " + *numbersFile
                     : ", every number answers CONNECT 115200 after 1 s"));

    // The --ring-after check is paced by the wait for the signal.
    while (!stop.WaitFor(100)) {
        if (ring.Due())
            peer.Modem().IncomingCall(kRingsBeforeTheCallerGivesUp);
    }
    Log(std::string("stopping on ") + (stop.Signal() == SIGINT ? "SIGINT" : "SIGTERM"));
    {
        std::lock_guard<std::mutex> lock(peerMutex);
        peerSeen = nullptr;
    }
    return 0;
}

}  // namespace skapp
