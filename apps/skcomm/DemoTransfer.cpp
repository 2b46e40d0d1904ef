// skcomm demo, the file transfers: DEMO-PC2 dials the simulated modem on DEMO-MODEM2, whose far
// side is a virtual line (115200 baud 8N1, a little noise) to a far computer on DEMO-FAR.
#include "apps/skcomm/DemoTransfer.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "apps/skcomm/ModemSession.h"
#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/TransferProgress.h"
#include "framework/Application.h"
#include "platform/VirtualPorts.h"
#include "sim/ModemPeers.h"
#include "sim/PortParty.h"
#include "transfer/SkProtocol.h"
#include "transfer/SkZmodem.h"

namespace skapp {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kLineBaud = 115200;
constexpr double kBitErrorRate = 5e-6;
// The errors fall at the same places of each direction's byte stream in every run. With this
// seed the line flips a bit in the ZMODEM stream towards the far side and one in the YMODEM
// reply, so both receivers ask for data again and the summary shows the recovery.
constexpr std::uint64_t kNoiseSeed = 3;
// A transfer that has not ended by then is cancelled: the demo never hangs.
constexpr int kTransferLimitMs = 40000;

// A folder of its own under the temporary folder, removed with its contents at the end.
class DemoFolder {
  public:
    DemoFolder() {
        std::string pattern = (fs::temp_directory_path() / "skcomm-demo-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~DemoFolder() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    fs::path Sub(const char* name) const {
        fs::create_directories(path_ / name);
        return path_ / name;
    }

  private:
    fs::path path_;
};

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return in ? s.str() : std::string();
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The demo's files, the same in every run: text lines, and random bytes (all 256 values).
std::string TextFile(std::size_t lines, const char* what) {
    std::string text;
    for (std::size_t i = 1; i <= lines; ++i)
        text += "line " + std::to_string(i) + " of the " + what + ", sent over a noisy line\r\n";
    return text;
}

std::string BinaryFile(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// What a pair of transfers came to.
struct Outcome {
    std::int32_t receiver = 1;
    std::int32_t sender = 1;
    std::int32_t errors = 0;  // errors the two sides reported (and recovered from, on success)
    double seconds = 0;
    bool ok() const { return receiver == skcomm::tcSuccess && sender == skcomm::tcSuccess; }
};

// Runs a receiver and a sender to their ends on this thread's loop, the sender's progress on
// the terminal.
Outcome RunPair(skcomm::TSkProtocol& receiver, skcomm::TSkProtocol& sender, Progress& progress) {
    Outcome o;
    std::optional<std::int32_t> receiverEnd, senderEnd;
    receiver.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { receiverEnd = code; });
    sender.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { senderEnd = code; });
    for (skcomm::TSkProtocol* p : {&receiver, &sender}) {
        p->SetOnError([&](skfw::TObject*, std::int32_t code, std::int32_t count) {
            ++o.errors;
            progress.Error(code, count);
        });
        // A lost header costs a short wait, and the errors a burst of noise causes (each stale
        // header after a resend request counts) never end the transfer: the time limit does.
        p->SetTimeout(3000);
        p->SetMaxErrors(0);
    }
    const auto start = Clock::now();
    receiver.Execute();
    sender.Execute();
    const auto ended = [&] { return receiverEnd.has_value() && senderEnd.has_value(); };
    if (!skfw::Application().ProcessMessagesUntil(ended, kTransferLimitMs)) {
        receiver.Cancel();
        sender.Cancel();
        skfw::Application().ProcessMessagesUntil(ended, 10000);
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    progress.Finish();
    o.receiver = receiverEnd.value_or(skcomm::tcCancelled);
    o.sender = senderEnd.value_or(skcomm::tcCancelled);
    return o;
}

void ReportFailure(const char* what, const Outcome& o) {
    std::printf("  %s failed: receiver: %s, sender: %s\n", what, CodeMeaning(o.receiver).c_str(),
                CodeMeaning(o.sender).c_str());
}

// "12345 bytes in 1.2 s: 10288 bytes/s, 0.893 of the line"
std::string Rate(std::size_t bytes, double seconds) {
    const double perSecond = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    const double line = kLineBaud / 10.0;
    char text[128];
    std::snprintf(text, sizeof text, "%zu bytes in %.1f s: %.0f bytes/s, %.3f of the line", bytes,
                  seconds, perSecond, perSecond / line);
    return text;
}

}  // namespace

bool FileTransferDemo() {
    std::printf(
        "\nFiles over a telephone line. DEMO-PC2 dials the simulated modem on DEMO-MODEM2;\n"
        "the far modem is joined to a far computer on DEMO-FAR by a line of %u baud 8N1\n"
        "with a bit error rate of %g.\n",
        kLineBaud, kBitErrorRate);
    DemoFolder folder;
    if (!folder.ok()) {
        std::printf("  cannot make a temporary folder\n");
        return false;
    }
    const fs::path pcDir = folder.Sub("pc");
    const fs::path farDir = folder.Sub("far");
    const std::vector<std::pair<std::string, std::string>> outgoing = {
        {"notes.txt", TextFile(120, "notes")},
        {"table.csv", TextFile(200, "table")},
        {"image.bin", BinaryFile(24 * 1024, 7)},
    };
    const std::pair<std::string, std::string> reply = {"reply.txt", TextFile(180, "reply")};
    for (const auto& [name, bytes] : outgoing)
        WriteWhole(pcDir / name, bytes);
    WriteWhole(farDir / reply.first, reply.second);

    skos::VirtualWireOptions phone;
    phone.pacing = true;
    phone.baud = kLineBaud;
    phone.frame = skos::LineFrame{};
    phone.bitErrorRate = kBitErrorRate;
    phone.seed = kNoiseSeed;
    skos::VirtualNullModem farLine("DEMO-FAR-MODEM", "DEMO-FAR", phone);
    skos::VirtualNullModem cable("DEMO-PC2", "DEMO-MODEM2");
    sksim::HayesModemOptions modemOptions;
    modemOptions.numbers = {{"5550100", "CONNECT 115200", 100}};
    sksim::VirtualModemPeer sim(cable, modemOptions, sksim::MakePortParty("DEMO-FAR-MODEM"));

    skcomm::TSkComm far(nullptr);
    SelectPort(far, "DEMO-FAR");
    PortSettings lineSettings;
    lineSettings.baud = kLineBaud;
    ApplyPortSettings(far, lineSettings);
    far.Open();

    ModemOptions options;
    options.port = "DEMO-PC2";
    options.settings = lineSettings;
    ModemSession session(options);
    skcomm::TSkComm& pc = session.Comm();
    skcomm::TSkModem& modem = session.Modem();
    modem.SetCommandTimeout(2000);
    modem.SetDialTimeout(3000);
    modem.SetDtrDropDelay(200);
    pc.Open();
    if (!session.Init("demo"))
        return false;
    std::printf("Dialling 5550100:\n");
    modem.Dial("5550100");
    const std::string result = session.Await();
    if (!session.Connected()) {
        session.Report("demo", "dialling 5550100", result, modem.DialTimeout());
        return false;
    }
    std::printf("  < %s\n", modem.ConnectString().c_str());

    Progress progress;
    const auto onFile = [&](skfw::TObject*, const std::string& name, std::int32_t size) {
        progress.File(name, size);
    };

    std::printf("Sending %zu files to the far computer by ZMODEM:\n", outgoing.size());
    std::size_t sentBytes = 0;
    skcomm::TSkZModem zSend(nullptr);
    zSend.SetMode(skcomm::tmUpload);
    for (const auto& [name, bytes] : outgoing) {
        zSend.Files()->Add((pcDir / name).string());
        sentBytes += bytes.size();
    }
    zSend.SetOnFileInfo(onFile);
    zSend.SetOnFileProgress([&](skfw::TObject*, std::int32_t bytes) { progress.Bytes(bytes); });
    zSend.SetComm(&pc);
    skcomm::TSkZModem zReceive(nullptr);
    zReceive.SetMode(skcomm::tmDownload);
    zReceive.SetTargetFolder(farDir.string());
    zReceive.SetComm(&far);
    const Outcome z = RunPair(zReceive, zSend, progress);
    zSend.SetComm(nullptr);
    zReceive.SetComm(nullptr);
    if (!z.ok()) {
        ReportFailure("ZMODEM", z);
        return false;
    }

    std::printf("Receiving %s back by YMODEM:\n", reply.first.c_str());
    skcomm::TSkYModem ySend(nullptr);
    ySend.SetMode(skcomm::tmUpload);
    ySend.Files()->Add((farDir / reply.first).string());
    ySend.SetOnFileInfo(onFile);
    ySend.SetOnPacketEvent(
        [&](skfw::TObject*, std::int32_t, std::int32_t bytes) { progress.Bytes(bytes); });
    ySend.SetComm(&far);
    skcomm::TSkYModem yReceive(nullptr);
    yReceive.SetMode(skcomm::tmDownload);
    yReceive.SetTargetFolder(pcDir.string());
    yReceive.SetComm(&pc);
    // The reply must not land on the file of that name the PC already has: it has none.
    const Outcome y = RunPair(yReceive, ySend, progress);
    ySend.SetComm(nullptr);
    yReceive.SetComm(nullptr);
    if (!y.ok()) {
        ReportFailure("YMODEM", y);
        return false;
    }

    std::printf("Verifying:\n");
    bool same = true;
    for (const auto& [name, bytes] : outgoing) {
        const bool ok = ReadWhole(farDir / name) == bytes;
        std::printf("  %-10s %6zu bytes at the far computer, %s\n", name.c_str(), bytes.size(),
                    ok ? "identical" : "DIFFERENT");
        same = same && ok;
    }
    const bool replyOk = ReadWhole(pcDir / reply.first) == reply.second;
    std::printf("  %-10s %6zu bytes at DEMO-PC2, %s\n", reply.first.c_str(), reply.second.size(),
                replyOk ? "identical" : "DIFFERENT");
    same = same && replyOk;

    std::printf("Hanging up.\n");
    modem.Hangup(true);
    skfw::Application().ProcessMessagesUntil([&] { return !pc.RLSD(); }, 2000);
    std::printf("  DEMO-PC2 sees carrier (RLSD) %s\n", pc.RLSD() ? "on" : "off");
    pc.Close();
    far.Close();

    const skos::LineCounters out = farLine.A().SentCounters();
    const skos::LineCounters back = farLine.B().SentCounters();
    std::printf("Summary:\n");
    std::printf("  ZMODEM out    %zu files, %s\n", outgoing.size(),
                Rate(sentBytes, z.seconds).c_str());
    std::printf("  YMODEM back   1 file, %s\n", Rate(reply.second.size(), y.seconds).c_str());
    std::printf("  line          %u baud 8N1: %llu bits flipped, %llu bytes dropped\n", kLineBaud,
                static_cast<unsigned long long>(out.bitsFlipped + back.bitsFlipped),
                static_cast<unsigned long long>(out.bytesDropped + back.bytesDropped));
    std::printf("  errors recovered  %d (ZMODEM %d, YMODEM %d)\n", z.errors + y.errors, z.errors,
                y.errors);
    std::printf("  %s\n", same ? "every file arrived intact" : "a file arrived damaged");
    return same && !pc.RLSD();
}

}  // namespace skapp
