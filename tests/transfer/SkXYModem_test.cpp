// XMODEM and YMODEM on the wire: a scripted remote on a virtual null-modem cable checks every
// byte our sender and receiver put on the line; our sender then meets our receiver over a pair of
// pseudo-terminals for every variant, small files and 64 MiB ones.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/SkComm.h"
#include "framework/Application.h"
#include "framework/Strings.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/Pty.h"
#include "support/TempFiles.h"
#include "transfer/SkProtocol.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string SOH = "\x01", STX = "\x02", EOT = "\x04", ACK = "\x06", NAK = "\x15",
                  CAN = "\x18";

// The CRC-16 of XMODEM computed bit by bit, apart from the library's table.
std::uint16_t Crc16(const std::string& data) {
    std::uint16_t crc = 0;
    for (const char c : data) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// One block as it must be on the wire: `data` padded with zeros to `size`, checked by CRC-16 or
// by the 8-bit sum.
std::string Block(int number, std::string data, std::size_t size, bool crc) {
    data.resize(size, '\0');
    std::string out = (size == 128 ? SOH : STX);
    out += static_cast<char>(number & 0xFF);
    out += static_cast<char>(255 - (number & 0xFF));
    out += data;
    if (crc) {
        const std::uint16_t check = Crc16(data);
        out += static_cast<char>(check >> 8);
        out += static_cast<char>(check & 0xFF);
    } else {
        unsigned sum = 0;
        for (const char c : data)
            sum += static_cast<unsigned char>(c);
        out += static_cast<char>(sum & 0xFF);
    }
    return out;
}

// A YMODEM header block for `name` with the size text `size`.
std::string Header(const std::string& name, const std::string& size) {
    return Block(0, name + '\0' + size, 128, true);
}

// What a sender's header gives after the size for the file at `path`: its time and mode in
// octal, for a regular file.
std::string StampFields(const std::string& path) {
    const sktest::FileTimeAndMode stamp = sktest::TimeAndMode(path);
    char text[64];
    std::snprintf(text, sizeof text, " 0%llo 100%03o", stamp.mtime, stamp.mode & 0777);
    return text;
}

// The far end of the cable, played by the test on the main thread: what our component sends is
// taken in exact counts, running the main thread's work while it waits.
class Remote {
  public:
    explicit Remote(TSkComm& port) : port_(port) {}

    // The next `count` bytes (fewer when 5 s pass first).
    std::string Take(std::size_t count) {
        sktest::PumpUntil([&] {
            pending_ += port_.ReadText();
            return pending_.size() >= count;
        });
        const std::string got = pending_.substr(0, count);
        pending_.erase(0, got.size());
        return got;
    }
    // Everything that arrives within `span`.
    std::string TakeFor(std::chrono::milliseconds span) {
        sktest::PumpFor(span);
        pending_ += port_.ReadText();
        return std::exchange(pending_, std::string());
    }
    void Send(const std::string& bytes) { port_.WriteText(bytes); }
    // Takes what has arrived into the pending bytes, so a sender is never held back.
    void Poll() { pending_ += port_.ReadText(); }

  private:
    TSkComm& port_;
    std::string pending_;
};

// What OnFileError reported.
struct FileError {
    std::string name;
    int code;
    std::string reason;
    bool operator==(const FileError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileError& e) {
    return out << e.name << " " << e.code << " " << e.reason;
}

// Files of this process may grow to `bytes` while it lives; a write past that fails ("File too
// large") instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// Our component on one end of a virtual null-modem cable, the scripted remote on the other.
class XYModemWireTest : public ::testing::Test {
  protected:
    XYModemWireTest() {
        comm.SetDeviceName("XY-A");
        peer.SetDeviceName("XY-B");
        peer.SetMonitorEvents({});
        peer.SetSyncThreads(false);
        comm.Open();
        peer.Open();
    }
    void TearDown() override {
        comm.Close();
        peer.Close();
    }

    // Attaches `p` and records its errors and its end.
    void Attach(TSkXYModem& p) {
        p.SetComm(&comm);
        p.SetTimeout(3000);
        p.SetOnError([this](skfw::TObject*, std::int32_t code, std::int32_t count) {
            errors.emplace_back(code, count);
        });
        p.SetOnTransferEnd([this](skfw::TObject*, std::int32_t code) { exitCode = code; });
        p.SetOnFileError([this](skfw::TObject*, const std::string& name, std::int32_t code,
                                const std::string& reason) {
            fileErrors.push_back({name, code, reason});
            offMainThread = offMainThread || !skfw::Application().IsMainThread();
        });
        p.SetOnFileInfo([this](skfw::TObject*, const std::string& name, std::int32_t size) {
            fileInfos.emplace_back(name, size);
            offMainThread = offMainThread || !skfw::Application().IsMainThread();
        });
        p.SetOnPacketEvent([this](skfw::TObject*, std::int32_t packet, std::int32_t bytes) {
            packets.emplace_back(packet, bytes);
            offMainThread = offMainThread || !skfw::Application().IsMainThread();
        });
    }
    // Our XMODEM receiver with `protocol`, receiving into `file`, started.
    void StartXReceiver(TSkXModem& x, TSkXProtocol protocol, const std::string& file) {
        Attach(x);
        x.SetMode(tmDownload);
        x.SetProtocol(protocol);
        x.SetFileName(file);
        x.Execute();
    }
    // Our YMODEM receiver, storing into `folder`, started.
    void StartYReceiver(TSkYModem& y, const std::string& folder) {
        Attach(y);
        y.SetMode(tmDownload);
        y.SetTargetFolder(folder);
        y.Execute();
    }
    // Our XMODEM sender of `file`, started.
    void StartXSender(TSkXModem& x, const std::string& file, TSkXProtocol protocol = XModem) {
        Attach(x);
        x.SetProtocol(protocol);
        x.SetFileName(file);
        x.Execute();
    }
    // The remote's side of one YMODEM file after the receiver's call: the header, one data
    // block and the EOT, each answered as it must be.
    void RemoteSendsYFile(const std::string& header, const std::string& block) {
        remote.Send(header);
        EXPECT_EQ(remote.Take(2), ACK + "C");
        remote.Send(block);
        EXPECT_EQ(remote.Take(1), ACK);
        remote.Send(EOT);
        EXPECT_EQ(remote.Take(1), ACK);
    }
    // The end of a YMODEM batch: the receiver's call, the empty header and its ACK.
    void RemoteEndsYBatch() {
        EXPECT_EQ(remote.Take(1), "C");
        remote.Send(Block(0, "", 128, true));
        EXPECT_EQ(remote.Take(1), ACK);
    }

    // The exit code once the transfer has ended (nothing when it runs on after 10 s); what the
    // component sends meanwhile stays for the next Take.
    std::optional<int> End(TSkProtocol& p) {
        sktest::PumpUntil(
            [&] {
                remote.Poll();
                return !p.IsActive();
            },
            10s);
        return exitCode;
    }

    skos::VirtualNullModem cable{"XY-A", "XY-B"};
    TSkComm comm{nullptr};
    TSkComm peer{nullptr};
    Remote remote{peer};
    sktest::TempDir dir{"skcomm-xy"};
    std::vector<std::pair<int, int>> errors;
    std::vector<std::pair<std::string, int>> fileInfos;
    std::vector<FileError> fileErrors;
    std::vector<std::pair<int, int>> packets;
    bool offMainThread = false;
    std::optional<int> exitCode;
};

// --- sending ----------------------------------------------------------------------------------

TEST_F(XYModemWireTest, SenderBlockSizeAndCheckFollowTheReceiversStartCharacter) {
    struct Case {
        TSkXProtocol protocol;
        std::string start;
        std::size_t size;
        bool crc;
    };
    // The receiver decides, whatever the sending component's Protocol says.
    for (const Case& c : {Case{XModem1K, NAK, 128, false}, Case{XModem, "C", 1024, true}}) {
        SCOPED_TRACE(c.start);
        exitCode.reset();
        const std::string data = sktest::RandomBytes(1000, 1);
        sktest::WriteFile(dir.File("out.bin"), data);
        TSkXModem x(nullptr);
        StartXSender(x, dir.File("out.bin"), c.protocol);
        remote.Send(c.start);
        for (std::size_t at = 0, n = 1; at < data.size(); at += c.size, ++n) {
            const std::string expected =
                Block(static_cast<int>(n), data.substr(at, c.size), c.size, c.crc);
            ASSERT_EQ(remote.Take(expected.size()), expected) << "block " << n;
            remote.Send(ACK);
        }
        EXPECT_EQ(remote.Take(1), EOT);
        remote.Send(ACK);
        EXPECT_EQ(End(x), 0);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(XYModemWireTest, Block256IsNumberedZeroWithComplement255) {
    const std::string data = sktest::RandomBytes(257 * 128, 2);
    sktest::WriteFile(dir.File("big.bin"), data);
    TSkXModem x(nullptr);
    StartXSender(x, dir.File("big.bin"));
    remote.Send(NAK);
    std::vector<std::string> heads;
    for (int n = 1; n <= 257; ++n) {
        const std::string block = remote.Take(132);
        ASSERT_EQ(block.size(), 132u) << "block " << n;
        heads.push_back(block.substr(0, 3));
        remote.Send(ACK);
    }
    EXPECT_EQ(heads[254], std::string("\x01\xff\x00", 3));  // block 255
    EXPECT_EQ(heads[255], std::string("\x01\x00\xff", 3));  // block 256
    EXPECT_EQ(heads[256], std::string("\x01\x01\xfe", 3));  // block 257
    EXPECT_EQ(remote.Take(1), EOT);
    remote.Send(ACK);
    EXPECT_EQ(End(x), 0);
}

TEST_F(XYModemWireTest, SenderRepeatsARejectedBlockAndCountsTheRejection) {
    // A NAK rejects the block; a CRC receiver that lost it (rb empties its input right after its
    // "C") asks for it again with another "C", which a strict sender answers the same way.
    sktest::WriteFile(dir.File("out.bin"), "hello");
    TSkXModem x(nullptr);
    StartXSender(x, dir.File("out.bin"));
    ASSERT_TRUE(x.Strict());
    remote.Send("C");
    const std::string block = Block(1, "hello", 1024, true);
    EXPECT_EQ(remote.Take(block.size()), block);
    remote.Send(NAK);
    EXPECT_EQ(remote.Take(block.size()), block) << "the same block again";
    remote.Send("C");
    EXPECT_EQ(remote.Take(block.size()), block) << "the same block once more";
    remote.Send(ACK);
    EXPECT_EQ(remote.Take(1), EOT);
    remote.Send(ACK);
    EXPECT_EQ(End(x), 0);
    EXPECT_EQ(errors, (std::vector<std::pair<int, int>>{{-15, 1}, {-15, 2}}));
}

TEST_F(XYModemWireTest, StrictDecidesWhetherAGStartsAStreamAndWhetherStrayBytesCount) {
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        exitCode.reset();
        errors.clear();
        sktest::WriteFile(dir.File("out.bin"), "data");
        TSkXModem x(nullptr);
        Attach(x);
        x.SetStrict(strict);
        x.SetProtocol(XModem);  // not the streaming variant
        x.SetFileName(dir.File("out.bin"));
        x.Execute();
        remote.Send("x");
        remote.Send("G");
        const std::string block = Block(1, "data", 1024, true);
        if (strict) {
            // Streamed: the block and the EOT come without waiting for an ACK.
            EXPECT_EQ(remote.Take(block.size() + 1), block + EOT);
            EXPECT_EQ(errors, (std::vector<std::pair<int, int>>{{-16, 1}}));
        } else {
            EXPECT_EQ(remote.TakeFor(300ms), "") << "the G is ignored";
            remote.Send("C");
            EXPECT_EQ(remote.Take(block.size()), block);
            remote.Send("zz");  // stray bytes before the ACK are ignored
            remote.Send(ACK);
            EXPECT_EQ(remote.Take(1), EOT);
            EXPECT_TRUE(errors.empty());
        }
        remote.Send(ACK);
        EXPECT_EQ(End(x), 0);
    }
}

TEST_F(XYModemWireTest, CancelWhileTheSenderWaitsForTheStartSendsCanCan) {
    sktest::WriteFile(dir.File("out.bin"), "data");
    TSkXModem x(nullptr);
    StartXSender(x, dir.File("out.bin"));
    sktest::PumpFor(50ms);
    x.Cancel();
    EXPECT_EQ(End(x), -3);
    EXPECT_EQ(remote.TakeFor(100ms), CAN + CAN);
}

// A receiver started first has sent its start character before the sender's transfer began:
// the sender takes it and starts, although the receiver does not call again.
TEST_F(XYModemWireTest, SenderTakesAStartCharacterThatWaitedBeforeItStarted) {
    sktest::WriteFile(dir.File("out.bin"), "hello");
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "YMODEM" : "XMODEM");
        exitCode.reset();
        std::unique_ptr<TSkXYModem> sender;
        if (batch) {
            auto y = std::make_unique<TSkYModem>(nullptr);
            y->Files()->Add(dir.File("out.bin"));
            sender = std::move(y);
        } else {
            auto x = std::make_unique<TSkXModem>(nullptr);
            x->SetFileName(dir.File("out.bin"));
            sender = std::move(x);
        }
        Attach(*sender);
        remote.Send("C");
        // The byte waits in the port: its event is not served before the transfer starts.
        ASSERT_TRUE(sktest::WaitUntil([&] { return comm.ReadBufUsed() == 1; }));
        sender->Execute();
        const std::string first = batch ? Header("out.bin", "5" + StampFields(dir.File("out.bin")))
                                        : Block(1, "hello", 1024, true);
        ASSERT_EQ(remote.Take(first.size()), first);
        remote.Send(ACK);
        if (batch) {
            remote.Send("C");
            EXPECT_EQ(remote.Take(1029), Block(1, "hello", 1024, true));
            remote.Send(ACK);
        }
        EXPECT_EQ(remote.Take(1), EOT);
        remote.Send(ACK);
        if (batch) {
            remote.Send("C");
            EXPECT_EQ(remote.Take(133), Block(0, "", 128, true));
            remote.Send(ACK);
        }
        EXPECT_EQ(End(*sender), 0);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(XYModemWireTest, YModemBatchSendsHeaderDataEotPerFileThenTheEmptyHeader) {
    const std::string a = sktest::RandomBytes(1000, 3), b;  // the second one empty
    sktest::WriteFile(dir.File("a.txt"), a);
    sktest::WriteFile(dir.File("b.txt"), b);
    // After the size: the time in octal to the second, and the mode without set-user-ID.
    sktest::SetTimeAndMode(dir.File("a.txt"), {1420122617, 04755});
    sktest::SetTimeAndMode(dir.File("b.txt"), {1, 0600});
    TSkYModem y(nullptr);
    Attach(y);
    y.Files()->Add(dir.File("a.txt"));
    y.Files()->Add(dir.File("b.txt"));
    y.Execute();
    for (const auto& [name, data, stamp] :
         {std::tuple{"a.txt", a, " 012451254771 100755"}, std::tuple{"b.txt", b, " 01 100600"}}) {
        remote.Send("C");
        const std::string header = Header(name, std::to_string(data.size()) + stamp);
        ASSERT_EQ(remote.Take(133), header);
        remote.Send(ACK);
        remote.Send("C");
        if (!data.empty()) {  // an empty file has no data block: its size says it all
            const std::string block = Block(1, data, 1024, true);
            ASSERT_EQ(remote.Take(block.size()), block);
            remote.Send(ACK);
        }
        EXPECT_EQ(remote.Take(1), EOT);
        remote.Send(ACK);
    }
    remote.Send("C");
    EXPECT_EQ(remote.Take(133), Block(0, "", 128, true));
    remote.Send(ACK);
    EXPECT_EQ(End(y), 0);
    EXPECT_EQ(fileInfos.size(), 2u);
}

// Every file has been acknowledged when the end-of-batch block goes out: a receiver that then
// says nothing (rb loses its last ACK as it exits) has the batch, which ends well after a short
// wait instead of at the error limit. A rejected end block is still sent again.
TEST_F(XYModemWireTest, YModemBatchEndsWellWhenItsEndBlockIsNotAnswered) {
    sktest::WriteFile(dir.File("a.txt"), "abc");
    for (const bool rejectFirst : {false, true}) {
        SCOPED_TRACE(rejectFirst ? "rejected, then silence" : "silence");
        exitCode.reset();
        errors.clear();
        TSkYModem y(nullptr);
        Attach(y);
        y.SetTimeout(1000);
        y.SetMaxErrors(3);
        y.Files()->Add(dir.File("a.txt"));
        y.Execute();
        remote.Send("C");
        ASSERT_EQ(remote.Take(133), Header("a.txt", "3" + StampFields(dir.File("a.txt"))));
        remote.Send(ACK + "C");
        ASSERT_EQ(remote.Take(1029), Block(1, "abc", 1024, true));
        remote.Send(ACK);
        ASSERT_EQ(remote.Take(1), EOT);
        remote.Send(ACK + "C");
        const std::string end = Block(0, "", 128, true);
        EXPECT_EQ(remote.Take(133), end);
        if (rejectFirst) {
            remote.Send(NAK);
            EXPECT_EQ(remote.Take(133), end) << "sent again";
        }
        EXPECT_EQ(End(y), 0);
        using Errors = std::vector<std::pair<int, int>>;
        EXPECT_EQ(errors, (rejectFirst ? Errors{{-15, 1}} : Errors{}));
    }
}

TEST_F(XYModemWireTest, YModemBatchWithAMissingFileEndsWithMinus12AfterItsHeader) {
    TSkYModem y(nullptr);
    Attach(y);
    y.Files()->Add(dir.File("missing.bin"));
    y.Execute();
    remote.Send("C");
    EXPECT_EQ(remote.Take(133), Header("missing.bin", "-1"));
    remote.Send(ACK);
    EXPECT_EQ(remote.Take(2), CAN + CAN);
    EXPECT_EQ(End(y), -12);
    EXPECT_EQ(
        fileErrors,
        (std::vector<FileError>{{dir.File("missing.bin"), -12, "No such file or directory"}}));
    EXPECT_FALSE(offMainThread);
}

// A file that cannot be stored is reported with its path and the system's reason, and ends the
// transfer with its code after CAN CAN: a folder that is not there (-11), a write that fails
// (-8, here past the process's file size limit).
TEST_F(XYModemWireTest, ReceiverNamesTheFileAndTheReasonWhenItCannotStoreIt) {
    {
        TSkXModem x(nullptr);
        StartXReceiver(x, XModem1K, dir.File("no/such/x.bin"));
        EXPECT_EQ(remote.Take(2), CAN + CAN);
        EXPECT_EQ(End(x), -11);
        EXPECT_EQ(fileErrors, (std::vector<FileError>{
                                  {dir.File("no/such/x.bin"), -11, "No such file or directory"}}));
    }
    exitCode.reset();
    fileErrors.clear();
    {
        TSkYModem y(nullptr);
        StartYReceiver(y, dir.File("gone"));
        EXPECT_EQ(remote.Take(1), "C");
        remote.Send(Header("y.bin", "3"));
        EXPECT_EQ(remote.Take(3), ACK + CAN + CAN);
        EXPECT_EQ(End(y), -11);
        EXPECT_EQ(
            fileErrors,
            (std::vector<FileError>{{dir.File("gone/y.bin"), -11, "No such file or directory"}}));
    }
    exitCode.reset();
    fileErrors.clear();
    {
        const FileSizeLimit limit(2048);
        TSkXModem x(nullptr);
        StartXReceiver(x, XModem1K, dir.File("big.bin"));
        EXPECT_EQ(remote.Take(1), "C");
        for (int n = 1; n <= 2; ++n) {
            remote.Send(Block(n, sktest::RandomBytes(1024, n), 1024, true));
            EXPECT_EQ(remote.Take(1), ACK);
        }
        remote.Send(Block(3, "more", 1024, true));
        EXPECT_EQ(remote.Take(2), CAN + CAN);
        EXPECT_EQ(End(x), -8);
    }
    EXPECT_EQ(fileErrors, (std::vector<FileError>{{dir.File("big.bin"), -8, "File too large"}}));
    EXPECT_FALSE(offMainThread);
}

TEST_F(XYModemWireTest, YModemUploadOfNoFilesSendsTheEmptyHeaderAndSucceeds) {
    TSkYModem y(nullptr);
    Attach(y);
    y.Execute();
    remote.Send("C");
    EXPECT_EQ(remote.Take(133), Block(0, "", 128, true));
    remote.Send(ACK);
    EXPECT_EQ(End(y), 0);
}

// --- receiving --------------------------------------------------------------------------------

TEST_F(XYModemWireTest, ReceiverStartCharacterFollowsProtocolAndCancelEndsIt) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TSkXYModem>()> make;
        std::string start;
        int exit;
        std::string after;  // what follows the start character once cancelled
    };
    auto xmodem = [this](TSkXProtocol protocol) {
        auto x = std::make_unique<TSkXModem>(nullptr);
        x->SetProtocol(protocol);
        x->SetFileName(dir.File("x.bin"));
        return std::unique_ptr<TSkXYModem>(std::move(x));
    };
    auto ymodem = [this](TSkYProtocol protocol) {
        auto y = std::make_unique<TSkYModem>(nullptr);
        y->SetProtocol(protocol);
        y->SetTargetFolder(dir.Path().string());
        return std::unique_ptr<TSkXYModem>(std::move(y));
    };
    const std::vector<Case> cases = {
        {"XModem", [&] { return xmodem(XModem); }, NAK, -3, CAN + CAN},
        {"XModem1K", [&] { return xmodem(XModem1K); }, "C", -3, CAN + CAN},
        {"XModemG", [&] { return xmodem(XModemG); }, "G", -3, CAN + CAN},
        // A cancel during the YMODEM start-up ends its tries: -10, no CAN.
        {"YModem", [&] { return ymodem(YModem); }, "C", -10, std::string(9, 'C')},
        {"YModemG", [&] { return ymodem(YModemG); }, "G", -10, std::string(9, 'G')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exitCode.reset();
        auto p = c.make();
        Attach(*p);
        p->SetMode(tmDownload);
        p->Execute();
        EXPECT_EQ(remote.Take(1), c.start);
        p->Cancel();
        EXPECT_EQ(End(*p), c.exit);
        EXPECT_EQ(remote.TakeFor(100ms), c.after);
    }
}

// A sender that was not listening when the receiver called (started after it, or its input
// emptied as it started) is called again at every timeout until its first block comes: before
// an XMODEM file, and before the data of each YMODEM file. Each unanswered call counts as -1.
TEST_F(XYModemWireTest, ReceiverCallsAgainAtEveryTimeoutUntilTheFirstBlock) {
    struct Case {
        const char* what;
        TSkXProtocol protocol;
        bool batch;
        std::string start;
    };
    const std::vector<Case> cases = {
        {"XModem", XModem, false, NAK},
        {"XModem1K", XModem1K, false, "C"},
        {"XModemG", XModemG, false, "G"},
        {"YModem", XModem, true, "C"},
    };
    const std::string data = "late";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exitCode.reset();
        errors.clear();
        fs::remove_all(dir.File("in"));
        fs::create_directory(dir.File("in"));
        std::unique_ptr<TSkXYModem> receiver;
        if (c.batch) {
            auto y = std::make_unique<TSkYModem>(nullptr);
            y->SetTargetFolder(dir.File("in"));
            receiver = std::move(y);
        } else {
            auto x = std::make_unique<TSkXModem>(nullptr);
            x->SetProtocol(c.protocol);
            x->SetFileName(dir.File("in/late.bin"));
            receiver = std::move(x);
        }
        Attach(*receiver);
        receiver->SetTimeout(200);
        receiver->SetMaxErrors(0);
        receiver->SetMode(tmDownload);
        receiver->Execute();
        if (c.batch) {
            EXPECT_EQ(remote.Take(1), "C");
            remote.Send(Header("late.bin", std::to_string(data.size())));
            EXPECT_EQ(remote.Take(1), ACK);
        }
        EXPECT_EQ(remote.Take(3), c.start + c.start + c.start) << "called again, twice";
        const bool crc = c.start != NAK;
        remote.Send(Block(1, data, crc ? 1024 : 128, crc));
        if (c.start != "G") {
            EXPECT_EQ(remote.Take(1), ACK);
        }
        remote.Send(EOT);
        EXPECT_EQ(remote.Take(1), ACK);
        if (c.batch)
            RemoteEndsYBatch();
        EXPECT_EQ(End(*receiver), 0);
        ASSERT_GE(errors.size(), 2u);
        for (const auto& error : errors)
            EXPECT_EQ(error.first, -1);
        const std::string stored = sktest::ReadFile(dir.Path() / "in" / "late.bin");
        EXPECT_EQ(stored.substr(0, data.size()), data);
    }
}

TEST_F(XYModemWireTest, A1000ByteFileIsStored1024ByXModemAnd1000ByYModem) {
    const std::string data = sktest::RandomBytes(1000, 4);
    const std::string block = Block(1, data, 1024, true);
    {
        TSkXModem x(nullptr);
        StartXReceiver(x, XModem1K, dir.File("x.bin"));
        EXPECT_EQ(remote.Take(1), "C");
        remote.Send(block);
        EXPECT_EQ(remote.Take(1), ACK);
        remote.Send(EOT);
        EXPECT_EQ(remote.Take(1), ACK);
        EXPECT_EQ(End(x), 0);
        EXPECT_EQ(sktest::ReadFile(dir.File("x.bin")), data + std::string(24, '\0'));
        EXPECT_EQ(fileInfos, (std::vector<std::pair<std::string, int>>{{dir.File("x.bin"), 0}}));
        EXPECT_EQ(packets, (std::vector<std::pair<int, int>>{{1, 1024}}));
    }
    exitCode.reset();
    fileInfos.clear();
    packets.clear();
    {
        fs::create_directory(dir.File("in"));
        TSkYModem y(nullptr);
        StartYReceiver(y, dir.File("in"));
        EXPECT_EQ(remote.Take(1), "C");
        RemoteSendsYFile(Header("y.bin", "1000 14000000000 100644"), block);
        RemoteEndsYBatch();
        EXPECT_EQ(End(y), 0);
        EXPECT_EQ(sktest::ReadFile(dir.Path() / "in" / "y.bin"), data);
        EXPECT_EQ(fileInfos,
                  (std::vector<std::pair<std::string, int>>{{dir.File("in/y.bin"), 1000}}));
        EXPECT_EQ(packets, (std::vector<std::pair<int, int>>{{1, 1000}}));
        EXPECT_FALSE(offMainThread) << "the events run on the main thread";
        ASSERT_EQ(y.Files()->Count(), 1);
        EXPECT_EQ(y.Files()->Strings(0), dir.File("in/y.bin"));
    }
}

TEST_F(XYModemWireTest, ReceiverAcceptsBothBlockSizesInChecksumAndCrcMode) {
    struct Case {
        TSkXProtocol protocol;
        bool crc;
    };
    for (const Case& c : {Case{XModem, false}, Case{XModem1K, true}}) {
        SCOPED_TRACE(c.crc ? "crc" : "checksum");
        exitCode.reset();
        fs::remove(dir.File("x.bin"));
        TSkXModem x(nullptr);
        StartXReceiver(x, c.protocol, dir.File("x.bin"));
        remote.Take(1);
        const std::string one = sktest::RandomBytes(128, 5), two = sktest::RandomBytes(1024, 6);
        remote.Send(Block(1, one, 128, c.crc));
        EXPECT_EQ(remote.Take(1), ACK);
        remote.Send(Block(2, two, 1024, c.crc));
        EXPECT_EQ(remote.Take(1), ACK);
        remote.Send(EOT);
        EXPECT_EQ(remote.Take(1), ACK);
        EXPECT_EQ(End(x), 0);
        EXPECT_EQ(sktest::ReadFile(dir.File("x.bin")), one + two);
    }
}

TEST_F(XYModemWireTest, CorruptedBlockIsAnsweredWithNakAndTakenWhenRepeated) {
    TSkXModem x(nullptr);
    StartXReceiver(x, XModem1K, dir.File("x.bin"));
    EXPECT_EQ(remote.Take(1), "C");
    const std::string data = sktest::RandomBytes(1024, 7);
    std::string bad = Block(1, data, 1024, true);
    bad[100] = static_cast<char>(bad[100] ^ 0x10);
    remote.Send(bad);
    EXPECT_EQ(remote.Take(1), NAK);
    remote.Send(Block(1, data, 1024, true));
    EXPECT_EQ(remote.Take(1), ACK);
    remote.Send(EOT);
    EXPECT_EQ(remote.Take(1), ACK);
    EXPECT_EQ(End(x), 0);
    EXPECT_EQ(errors, (std::vector<std::pair<int, int>>{{-15, 1}}));
    EXPECT_EQ(sktest::ReadFile(dir.File("x.bin")), data);
}

TEST_F(XYModemWireTest, CanFromTheRemoteEndsWithMinus4AndKeepsWhatArrived) {
    // As the first byte of a block: the receiver keeps the blocks it took.
    {
        TSkXModem x(nullptr);
        StartXReceiver(x, XModem1K, dir.File("x.bin"));
        remote.Take(1);
        remote.Send(Block(1, "first", 1024, true));
        EXPECT_EQ(remote.Take(1), ACK);
        remote.Send(CAN + CAN);
        EXPECT_EQ(End(x), -4);
        EXPECT_EQ(sktest::ReadFile(dir.File("x.bin")), "first" + std::string(1019, '\0'));
    }
    // As the reply to a block, and found waiting by a streaming sender.
    // Large enough that the streaming sender is still sending when the CAN comes.
    sktest::WriteFile(dir.File("out.bin"), sktest::RandomBytes(1 << 20, 8));
    for (const std::string start : {"C", "G"}) {
        SCOPED_TRACE(start);
        exitCode.reset();
        TSkXModem x(nullptr);
        StartXSender(x, dir.File("out.bin"), XModemG);
        remote.Send(start);
        remote.Take(1029);
        remote.Send(CAN + CAN);
        EXPECT_EQ(End(x), -4);
    }
}

TEST_F(XYModemWireTest, ExistingFilesAreNeverOverwritten) {
    sktest::WriteFile(dir.File("x.bin"), "old");
    {
        TSkXModem x(nullptr);
        StartXReceiver(x, XModem1K, dir.File("x.bin"));
        remote.Take(1);
        remote.Send(Block(1, "new", 1024, true));
        remote.Take(1);
        remote.Send(EOT);
        remote.Take(1);
        EXPECT_EQ(End(x), 0);
        ASSERT_EQ(fileInfos.size(), 1u);
        EXPECT_EQ(fileInfos[0].first, dir.File("x-1.bin"));
        EXPECT_EQ(sktest::ReadFile(dir.File("x-1.bin")).substr(0, 3), "new");
    }
    exitCode.reset();
    {
        TSkYModem y(nullptr);
        StartYReceiver(y, dir.Path().string());
        EXPECT_EQ(remote.Take(1), "C");
        RemoteSendsYFile(Header("x.bin", "3"), Block(1, "yyy", 128, true));
        RemoteEndsYBatch();
        EXPECT_EQ(End(y), 0);
        EXPECT_EQ(sktest::ReadFile(dir.File("x-2.bin")), "yyy");
        ASSERT_EQ(y.Files()->Count(), 1);
        EXPECT_EQ(y.Files()->Strings(0), dir.File("x-2.bin")) << "the name actually used";
    }
    EXPECT_EQ(sktest::ReadFile(dir.File("x.bin")), "old");
}

TEST_F(XYModemWireTest, YModemFileEndingBeforeItsAnnouncedSizeIsNoSuccess) {
    TSkYModem y(nullptr);
    StartYReceiver(y, dir.Path().string());
    remote.Take(1);
    remote.Send(Header("short.bin", "5000"));
    remote.Take(2);
    remote.Send(Block(1, sktest::RandomBytes(1024, 9), 1024, true));
    remote.Take(1);
    remote.Send(EOT);
    EXPECT_EQ(remote.Take(2), CAN + CAN);
    EXPECT_EQ(End(y), -5);
    EXPECT_EQ(y.Files()->Count(), 0);
    EXPECT_EQ(fs::file_size(dir.File("short.bin")), 1024u) << "what arrived is kept";
}

TEST_F(XYModemWireTest, YModemEmptyFileIsStoredEmpty) {
    TSkYModem y(nullptr);
    StartYReceiver(y, dir.Path().string());
    EXPECT_EQ(remote.Take(1), "C");
    // A sender may send one block of padding for an empty file.
    RemoteSendsYFile(Header("empty", "0"), Block(1, "", 1024, true));
    RemoteEndsYBatch();
    EXPECT_EQ(End(y), 0);
    EXPECT_TRUE(fs::exists(dir.File("empty")));
    EXPECT_EQ(fs::file_size(dir.File("empty")), 0u);
}

// A complete file takes the time and mode of its header (mode less the umask, never set-user-ID,
// set-group-ID or sticky); a header without them leaves the file as created. A header whose
// name leaves no room for them carries none.
TEST_F(XYModemWireTest, YModemCarriesTheFilesTimeAndMode) {
    const sktest::ScopedUmask umask(022);
    const long long kTime = 1420122617;
    TSkYModem y(nullptr);
    StartYReceiver(y, dir.Path().string());
    EXPECT_EQ(remote.Take(1), "C");
    RemoteSendsYFile(Header("run.sh", "3 012451254771 106775"), Block(1, "abc", 1024, true));
    EXPECT_EQ(remote.Take(1), "C");
    RemoteSendsYFile(Header("plain", "3"), Block(1, "abc", 1024, true));
    RemoteEndsYBatch();
    EXPECT_EQ(End(y), 0);
    EXPECT_EQ(sktest::TimeAndMode(dir.File("run.sh")), (sktest::FileTimeAndMode{kTime, 0755}));
    EXPECT_EQ(sktest::TimeAndMode(dir.File("plain")).mode, 0644u);
    EXPECT_GT(sktest::TimeAndMode(dir.File("plain")).mtime, kTime);
}

// A name that fills the header block leaves out the time and mode rather than cut them.
TEST_F(XYModemWireTest, YModemHeaderLeavesOutATimeAndModeThatDoNotFit) {
    const long long kTime = 1420122617;
    const std::string longName(110, 'n');
    sktest::WriteFile(dir.File(longName), "x");
    sktest::SetTimeAndMode(dir.File(longName), {kTime, 0644});
    TSkYModem sender(nullptr);
    Attach(sender);
    sender.Files()->Add(dir.File(longName));
    sender.Execute();
    remote.Send("C");
    EXPECT_EQ(remote.Take(133), Header(longName, "1"));
    remote.Send(CAN + CAN);
    End(sender);
}

// "ünïcødé_файл.txt" in UTF-8.
const std::string kUnicodeName =
    "\xc3\xbc"
    "n\xc3\xaf"
    "c\xc3\xb8"
    "d\xc3\xa9_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt";

TEST(XYModemNames, ReceivedNamesBecomeOnePlainFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.txt", "report.txt"},
        {"../../x", "x"},
        {"/etc/x", "x"},
        {"a/../../x", "x"},
        {"C:\\dir\\x", "x"},
        {"c:x", "x"},
        {"..", "unnamed"},
        {".", "unnamed"},
        {"", "unnamed"},
        {"dir/", "unnamed"},
        {"a\x01"
         "b\x1f\x7f",
         "a_b__"},
        {"\n", "_"},
        // Well-formed UTF-8 is kept as it is.
        {kUnicodeName, kUnicodeName},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Any other byte is its character in code page 1252, stored as UTF-8.
        {"caf\xe9", "caf\xc3\xa9"},
        {"\x80\x9f", "\xe2\x82\xac\xc5\xb8"},              // the euro sign and Y with diaeresis
        {"caf\xe9 \xc3\xbc", "caf\xc3\xa9 \xc3\xbc"},      // 1252 and UTF-8 in one name
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                  // an overlong form is no UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},  // nor is a surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4_\xe2\x82\xac\xe2\x82\xac"},  // nor past U+10FFFF
        {"\xc3", "\xc3\x83"},                                       // a sequence cut short
        // Control characters of either range, and the bytes 1252 leaves undefined, are "_".
        {"a\xc2\x85"
         "b\x81\x8d",
         "a_b__"},
    };
    for (const auto& [raw, safe] : cases)
        EXPECT_EQ(SafeReceivedName(raw), safe) << raw;
}

// A name longer than the file system takes is cut at a character boundary, its extension kept;
// a unique variant of it is cut further to make room for its number.
TEST(XYModemNames, NamesTooLongForTheFileSystemAreShortened) {
    const std::string e = "\xc3\xa9";  // two bytes
    const std::pair<std::pair<std::string, std::size_t>, std::string> cases[] = {
        {{"abc.txt", 7}, "abc.txt"},
        {{"abcd.txt", 7}, "abc.txt"},
        {{"abc.txt", 5}, "a.txt"},
        {{e + e + e + ".txt", 8}, e + e + ".txt"},
        {{e + e + e + ".txt", 7}, e + ".txt"},
        {{"a." + std::string(40, 'x'), 10}, "a." + std::string(8, 'x')},  // no extension kept
        {{"abcdef", 4}, "abcd"},
        {{".abcdef", 4}, ".abc"},
    };
    for (const auto& [input, shortened] : cases)
        EXPECT_EQ(ShortenFileName(input.first, input.second), shortened)
            << input.first << " to " << input.second;

    sktest::TempDir dir("skcomm-names");
    const std::string folder = dir.Path().string() + "/";
    const std::size_t limit = FileNameLimit(folder);
    const std::string name = std::string(limit + 50, 'a') + ".txt";
    const std::string fitted = ReceivedFilePath(folder, name, false);
    EXPECT_EQ(fitted, folder + std::string(limit - 4, 'a') + ".txt");
    sktest::WriteFile(fitted, "first");
    const std::string second = ReceivedFilePath(folder, name, true);
    EXPECT_EQ(second, folder + std::string(limit - 6, 'a') + "-1.txt");
    sktest::WriteFile(second, "second");
    EXPECT_EQ(sktest::ReadFile(second), "second") << "a name the file system takes";
    EXPECT_EQ(ReceivedFilePath(folder, name, true),
              folder + std::string(limit - 6, 'a') + "-2.txt");
}

// The sender's header carries the name's own UTF-8 bytes; a receiver keeps them, and shortens
// a name that, in UTF-8, is too long for its file system (here: bytes of code page 1252 that
// take three bytes each).
TEST_F(XYModemWireTest, YModemNamesTravelAsUtf8AndLongOnesAreShortened) {
    const std::string name = "\xc3\xbc\xe2\x82\xac_\xd1\x84.txt";
    sktest::WriteFile(dir.File(name), "abc");
    {
        TSkYModem y(nullptr);
        Attach(y);
        y.Files()->Add(dir.File(name));
        y.Execute();
        remote.Send("C");
        EXPECT_EQ(remote.Take(133), Header(name, "3" + StampFields(dir.File(name))));
        y.Cancel();
        EXPECT_EQ(End(y), -3);
        EXPECT_EQ(remote.TakeFor(100ms), CAN + CAN);
    }
    exitCode.reset();
    fs::create_directory(dir.File("in"));
    TSkYModem y(nullptr);
    StartYReceiver(y, dir.File("in"));
    EXPECT_EQ(remote.Take(1), "C");
    const std::string euros(100, '\x80');
    RemoteSendsYFile(Header(euros + ".bin", "2"), Block(1, "ok", 128, true));
    EXPECT_EQ(remote.Take(1), "C");
    RemoteSendsYFile(Header(name, "2"), Block(1, "ok", 128, true));
    RemoteEndsYBatch();
    EXPECT_EQ(End(y), 0);
    const std::size_t limit = FileNameLimit(dir.File("in"));
    std::string fitted;
    while (fitted.size() + 3 + 4 <= limit)
        fitted += "\xe2\x82\xac";
    ASSERT_EQ(y.Files()->Count(), 2);
    EXPECT_EQ(y.Files()->Strings(0), dir.File("in/" + fitted + ".bin"));
    EXPECT_EQ(y.Files()->Strings(1), dir.File("in/" + name));
    EXPECT_EQ(sktest::ReadFile(dir.Path() / "in" / (fitted + ".bin")), "ok");
}

TEST_F(XYModemWireTest, HostileYModemNamesStayInsideTheTargetFolder) {
    const fs::path target = dir.Path() / "in";
    fs::create_directory(target);
    TSkYModem y(nullptr);
    StartYReceiver(y, target.string());
    const std::vector<std::string> names = {"../../x", "/etc/x", "a/../../x", "..",
                                            "a\x07"
                                            "b"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(remote.Take(1), "C");
        RemoteSendsYFile(Header(name, ""), Block(1, "ok", 128, true));
    }
    RemoteEndsYBatch();
    EXPECT_EQ(End(y), 0);
    ASSERT_EQ(y.Files()->Count(), 5);
    for (int i = 0; i < 5; ++i) {
        const fs::path stored = y.Files()->Strings(i);
        EXPECT_EQ(stored.parent_path(), target) << stored;
        // No size in the header: the block is stored whole and the size reported unknown.
        EXPECT_EQ(sktest::ReadFile(stored), "ok" + std::string(126, '\0'));
        EXPECT_EQ(fileInfos[static_cast<std::size_t>(i)],
                  (std::pair<std::string, int>{stored.string(), INT32_MAX}));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "nothing beside the target folder";
    EXPECT_TRUE(fs::exists(target / "x") && fs::exists(target / "x-1") &&
                fs::exists(target / "x-2") && fs::exists(target / "unnamed") &&
                fs::exists(target / "a_b"));
}

// --- our sender to our receiver over pseudo-terminals ------------------------------------------

class XYModemPtyTest : public ::testing::Test {
  protected:
    XYModemPtyTest() {
        sendPort.SetDeviceName(link.PathA());
        recvPort.SetDeviceName(link.PathB());
        sendPort.Open();
        recvPort.Open();
    }
    void TearDown() override {
        sendPort.Close();
        recvPort.Close();
    }

    // The bytes the receiver has written so far (XMODEM's in.bin, YMODEM's folder in/).
    std::uintmax_t ReceivedBytes() const {
        std::error_code ec;
        std::uintmax_t total = 0;
        const fs::path file = dir.Path() / "in.bin";
        if (fs::is_regular_file(file, ec))
            total += fs::file_size(file, ec);
        const fs::path folder = dir.Path() / "in";
        if (fs::is_directory(folder, ec)) {
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                if (entry.is_regular_file(ec))
                    total += entry.file_size(ec);
            }
        }
        return total;
    }

    // Runs `tx` (sending) against `rx` (receiving) until both have ended, or until the receiver
    // has written nothing for `limit` (a stall: a long transfer on a loaded machine may take
    // minutes, and the time it takes is not what is tested); returns their exit codes.
    std::pair<std::optional<int>, std::optional<int>> Run(TSkXYModem& tx, TSkXYModem& rx,
                                                          std::chrono::seconds limit) {
        std::pair<std::optional<int>, std::optional<int>> codes;
        tx.SetComm(&sendPort);
        rx.SetComm(&recvPort);
        tx.SetMode(tmUpload);
        rx.SetMode(tmDownload);
        tx.SetTimeout(5000);
        rx.SetTimeout(5000);
        tx.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { codes.first = code; });
        rx.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { codes.second = code; });
        // The sender first: the XMODEM receiver calls only once.
        tx.Execute();
        rx.Execute();
        const auto ended = [&] { return !tx.IsActive() && !rx.IsActive(); };
        std::uintmax_t received = ReceivedBytes();
        auto stalledAt = std::chrono::steady_clock::now() + limit;
        while (!sktest::PumpUntil(ended, 1s)) {
            const std::uintmax_t now = ReceivedBytes();
            if (now != received) {
                received = now;
                stalledAt = std::chrono::steady_clock::now() + limit;
            } else if (std::chrono::steady_clock::now() >= stalledAt) {
                break;
            }
        }
        tx.Cancel();
        rx.Cancel();
        sktest::PumpUntil([&] { return !tx.IsActive() && !rx.IsActive(); }, 5s);
        return codes;
    }

    // XMODEM from our sender to our receiver: the received file is the sent one padded to whole
    // blocks.
    void XModemFile(TSkXProtocol protocol, const std::string& data, std::chrono::seconds limit) {
        sktest::WriteFile(dir.File("out.bin"), data);
        TSkXModem tx(nullptr), rx(nullptr);
        tx.SetFileName(dir.File("out.bin"));
        rx.SetFileName(dir.File("in.bin"));
        rx.SetProtocol(protocol);
        tx.SetProtocol(protocol);
        const auto codes = Run(tx, rx, limit);
        EXPECT_EQ(codes.first, 0);
        EXPECT_EQ(codes.second, 0);
        const std::size_t block = protocol == XModem ? 128 : 1024;
        std::string padded = data;
        padded.resize((data.size() + block - 1) / block * block, '\0');
        EXPECT_TRUE(sktest::ReadFile(dir.File("in.bin")) == padded) << "the file arrived intact";
    }

    // A YMODEM batch from our sender to our receiver: every file arrives byte for byte.
    void YModemBatch(TSkYProtocol protocol, const std::vector<std::string>& contents,
                     std::chrono::seconds limit) {
        fs::create_directory(dir.Path() / "in");
        TSkYModem tx(nullptr), rx(nullptr);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string name = dir.File("f" + std::to_string(i));
            sktest::WriteFile(name, contents[i]);
            tx.Files()->Add(name);
        }
        rx.SetTargetFolder(dir.File("in"));
        tx.SetProtocol(protocol);
        rx.SetProtocol(protocol);
        const auto codes = Run(tx, rx, limit);
        EXPECT_EQ(codes.first, 0);
        EXPECT_EQ(codes.second, 0);
        ASSERT_EQ(rx.Files()->Count(), static_cast<int>(contents.size()));
        for (std::size_t i = 0; i < contents.size(); ++i) {
            EXPECT_EQ(rx.Files()->Strings(static_cast<int>(i)),
                      dir.File("in/f" + std::to_string(i)));
            EXPECT_TRUE(sktest::ReadFile(dir.Path() / "in" / ("f" + std::to_string(i))) ==
                        contents[i])
                << "file " << i << " arrived intact";
        }
    }

    sktest::PtyLink link;
    TSkComm sendPort{nullptr};
    TSkComm recvPort{nullptr};
    sktest::TempDir dir{"skcomm-xy-pty"};
};

TEST_F(XYModemPtyTest, EveryXModemVariant) {
    for (const TSkXProtocol protocol : {XModem, XModem1K, XModemG}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        XModemFile(protocol, sktest::RandomBytes(70000, 10 + protocol), 20s);
        fs::remove(dir.File("in.bin"));
    }
}

TEST_F(XYModemPtyTest, EveryYModemVariantWithABatchOfThree) {
    const std::vector<std::string> batch = {"", sktest::RandomBytes(4096, 20),
                                            sktest::RandomBytes(300 * 1024, 21)};
    for (const TSkYProtocol protocol : {YModem, YModemG}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        YModemBatch(protocol, batch, 20s);
        fs::remove_all(dir.Path() / "in");
    }
}

// The long ones: 64 MiB over an unthrottled link, streamed and acknowledged block by block
// (4 MiB under the sanitizers). XMODEM-1K waits for an answer to each of its 65536 blocks, which
// takes 40 s and more on a loaded machine: the test only fails when the transfer stalls.
constexpr std::size_t LongSize = sktest::kSanitizedBuild ? 4u << 20 : 64u << 20;
constexpr auto LongLimit = 30s;

TEST_F(XYModemPtyTest, Long64MiBByYModemG) {
    YModemBatch(YModemG, {sktest::RandomBytes(LongSize, 30)}, LongLimit);
}

TEST_F(XYModemPtyTest, Long64MiBByXModem1K) {
    XModemFile(XModem1K, sktest::RandomBytes(LongSize, 31), LongLimit);
}

}  // namespace
}  // namespace skcomm
