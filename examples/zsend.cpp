// Sends files by ZMODEM with the TSkZModem component.
//
//   skcomm_zsend PORT FILE...   send the files to a ZMODEM receiver on PORT (for example rz, or
//                               skcomm receive --protocol zmodem, at the other end of a cable)
//   skcomm_zsend                send a generated file over a built-in virtual null-modem cable
//                               to a receiving TSkZModem in this program, then compare the copy;
//                               exits 0 when it arrived intact
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "core/SkComm.h"
#include "framework/Application.h"
#include "platform/VirtualPorts.h"
#include "transfer/SkZmodem.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts sending the files in `sender.Files()` through an open port, printing its progress;
// `exitCode` is set when the transfer has ended.
void StartSend(skcomm::TSkComm& port, skcomm::TSkZModem& sender,
               std::optional<std::int32_t>& exitCode) {
    sender.SetComm(&port);
    sender.SetOnFileInfo([](skfw::TObject*, const std::string& name, std::int32_t size) {
        std::printf("sending %s (%d bytes)\n", name.c_str(), size);
    });
    const bool terminal = isatty(STDOUT_FILENO) != 0;  // a progress line only on a terminal
    sender.SetOnFileProgress([terminal](skfw::TObject*, std::int32_t bytes) {
        if (terminal) {
            std::printf("\r  %d bytes", bytes);
            std::fflush(stdout);
        }
    });
    sender.SetOnTransferEnd([&exitCode, terminal](skfw::TObject*, std::int32_t code) {
        exitCode = code;
        std::printf("%ssender: exit code %d\n", terminal ? "\n" : "", code);
    });
    sender.Execute();  // the transfer runs on a worker thread of its own
}

// A sender and a receiver on the two ends of a virtual null-modem cable.
int RunVirtual() {
    const fs::path dir = fs::temp_directory_path() / ("skcomm_zsend." + std::to_string(getpid()));
    fs::create_directories(dir / "received");
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    const fs::path source = dir / "sample.bin";
    {
        std::mt19937 random(7);
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 100000; ++i)
            out.put(static_cast<char>(random()));
    }

    skos::VirtualNullModem cable("ZSEND", "ZRECV");
    skcomm::TSkComm sendPort(nullptr);
    sendPort.SetDeviceName("ZSEND");
    skcomm::TSkComm receivePort(nullptr);
    receivePort.SetDeviceName("ZRECV");
    sendPort.Open();
    receivePort.Open();

    skcomm::TSkZModem receiver(nullptr);
    std::optional<std::int32_t> received;
    receiver.SetComm(&receivePort);
    receiver.SetMode(skcomm::tmDownload);
    receiver.SetTargetFolder((dir / "received").string());
    receiver.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { received = code; });
    receiver.Execute();

    skcomm::TSkZModem sender(nullptr);
    std::optional<std::int32_t> sent;
    sender.Files()->Add(source.string());
    StartSend(sendPort, sender, sent);
    // The events of both transfers are delivered here, on the main thread.
    skfw::Application().ProcessMessagesUntil([&] { return sent && received; }, 120000);
    if (received)
        std::printf("receiver: exit code %d\n", *received);
    else
        std::printf("receiver: still running\n");

    const bool same = fs::exists(dir / "received" / "sample.bin") &&
                      ReadAll(dir / "received" / "sample.bin") == ReadAll(source);
    std::printf("%s\n", same ? "the received copy is identical" : "the received copy differs");
    return sent == 0 && received == 0 && same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 1)
            return RunVirtual();
        if (argc < 3) {
            std::fprintf(stderr, "usage: skcomm_zsend [PORT FILE...]\n");
            return 2;
        }
        skcomm::TSkComm port(nullptr);
        port.SetDeviceName(argv[1]);
        port.SetUserBaudrate(115200);
        port.Open();
        skcomm::TSkZModem sender(nullptr);
        std::optional<std::int32_t> sent;
        for (int i = 2; i < argc; ++i)
            sender.Files()->Add(argv[i]);
        StartSend(port, sender, sent);
        skfw::Application().ProcessMessagesUntil([&] { return sent.has_value(); }, skos::INFINITE);
        return sent == 0 ? 0 : 1;
    } catch (const skcomm::ESkCommError& e) {
        std::fprintf(stderr, "skcomm_zsend: %s\n", e.Message().c_str());
        return 1;
    }
}
