// ZMODEM sending and receiving. A scripted remote on a virtual null-modem cable plays the other
// side frame by frame where the dialogue matters; our sender then meets our receiver on the
// cable for batches, resume, unique names and cancelling.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/SkComm.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/TempFiles.h"
#include "transfer/SkZmodem.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The far side of the cable, driven by the test on the main thread with the framing of a worker
// that is never started: it reads what arrives at its port (running the main thread's work
// while it waits) and writes through that port.
class Remote : public TSkZModemThread {
  public:
    Remote(TSkProtocol* owner, TSkComm& port) : TSkZModemThread(owner), port_(port) {}

    std::int32_t ReadChar() override {
        if (pos_ == pending_.size()) {
            pending_.clear();
            pos_ = 0;
            sktest::PumpUntil([&] {
                pending_ += port_.ReadText();
                return !pending_.empty();
            });
            if (pending_.empty())
                throw ReadTimedOut{};
        }
        return static_cast<std::uint8_t>(pending_[pos_++]);
    }
    bool ZCharReceived() override {
        pending_ += port_.ReadText();
        return pos_ < pending_.size();
    }
    std::int32_t ZPeekChar() override {
        return ZCharReceived() ? static_cast<std::uint8_t>(pending_[pos_]) : -1;
    }

    // The next `count` raw bytes (fewer when the line stays silent).
    std::string Take(std::size_t count) {
        std::string got;
        try {
            while (got.size() < count)
                got += static_cast<char>(ReadChar());
        } catch (const ReadTimedOut&) {
        }
        return got;
    }
    // What arrives within `span`.
    std::string TakeFor(std::chrono::milliseconds span) {
        sktest::PumpFor(span);
        pending_ += port_.ReadText();
        std::string rest = pending_.substr(pos_);
        pending_.clear();
        pos_ = 0;
        return rest;
    }
    // The next header's type, its data in `hdr`.
    std::int32_t Header(zHdrType& hdr) { return ReadHeader(hdr); }
    std::int32_t Header() {
        zHdrType hdr{};
        return ReadHeader(hdr);
    }
    // The next header, which must be `type`; returns its data as a number.
    std::uint32_t Expect(std::uint8_t type) {
        zHdrType hdr{};
        EXPECT_EQ(ReadHeader(hdr), type);
        return LongintFromHeader(hdr);
    }
    // The next subpacket: its bytes and its end (GOTCRCE...), ZERROR or ZTIMEOUT.
    std::pair<std::string, std::int32_t> Subpacket() {
        zBufType buf{};
        std::int32_t count = 0;
        const std::int32_t end = ReadData(buf, ZBufSize, count);
        return {std::string(buf, buf + count), end};
    }
    void Hex(std::uint8_t type, std::uint32_t value = 0) {
        zHdrType hdr{};
        LongintToHeader(value, hdr);
        WriteHexHeader(type, hdr);
    }
    void Hex(std::uint8_t type, const zHdrType& hdr) { WriteHexHeader(type, hdr); }
    void Binary(std::uint8_t type, std::uint32_t value = 0) {
        zHdrType hdr{};
        LongintToHeader(value, hdr);
        WriteBinaryHeader(type, hdr);
    }
    void Binary(std::uint8_t type, const zHdrType& hdr) { WriteBinaryHeader(type, hdr); }
    void Data(const std::string& bytes, std::uint8_t end) {
        zBufType buf{};
        std::copy(bytes.begin(), bytes.end(), buf);
        WriteData(buf, static_cast<std::int32_t>(bytes.size()), end);
    }
    void Raw(const std::string& bytes) {
        WriteBuf(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    // The whole ZFILE announcement with `info` (name, NUL, size...), ZF0 = `flag`.
    void AnnounceFile(const std::string& info, std::uint8_t flag = ZCRESUM) {
        Binary(ZFILE, zHdrType{0, 0, 0, flag});
        Data(info, ZCRCW);
    }
    void SetCrc32(bool value) { FUseCRC32 = value; }

  protected:
    void Upload() override {}
    void Download() override {}

  private:
    TSkComm& port_;
    std::string pending_;
    std::size_t pos_ = 0;
};

// The CRC-32 of `bytes` from 0xFFFFFFFF, bit by bit and not complemented, apart from the
// library's table.
std::uint32_t RawCrc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

struct Progress {
    std::vector<std::pair<std::string, int>> infos, before;
    // OnFileError: name, code and reason.
    std::vector<std::string> fileErrors;
    std::vector<int> bytes;
    std::vector<int> errors;
    std::optional<int> exitCode;
};

// Records the events of `z` into `p`.
void Record(TSkZModem& z, Progress& p) {
    z.SetOnFileInfo([&p](skfw::TObject*, const std::string& name, std::int32_t size) {
        p.infos.emplace_back(name, size);
    });
    z.SetOnBeforeFileRead([&p](skfw::TObject*, const std::string& name, std::int32_t size) {
        p.before.emplace_back(name, size);
    });
    z.SetOnFileProgress([&p](skfw::TObject*, std::int32_t count) { p.bytes.push_back(count); });
    z.SetOnError(
        [&p](skfw::TObject*, std::int32_t code, std::int32_t) { p.errors.push_back(code); });
    z.SetOnTransferEnd([&p](skfw::TObject*, std::int32_t code) { p.exitCode = code; });
    z.SetOnFileError([&p](skfw::TObject*, const std::string& name, std::int32_t code,
                          const std::string& reason) {
        p.fileErrors.push_back(name + " " + std::to_string(code) + " " + reason);
    });
}

std::vector<std::string> FilesOf(const TSkZModem& z) {
    std::vector<std::string> out;
    for (int i = 0; i < z.Files()->Count(); ++i)
        out.push_back(z.Files()->Strings(i));
    return out;
}

// --- module functions -------------------------------------------------------------------------

TEST(ZmodemModuleTest, DatesAndNames) {
    EXPECT_DOUBLE_EQ(GMTtoPACKT(0), 32400.0 / 86400.0);
    EXPECT_DOUBLE_EQ(GMTtoPACKT(1420070400), (1420070400.0 + 32400.0) / 86400.0);
    EXPECT_DOUBLE_EQ(Zfromunixdate("12451107000"), GMTtoPACKT(1420070400));
    // No check that a character is a digit: "8" counts 8, ":" counts 10.
    EXPECT_DOUBLE_EQ(Zfromunixdate("18"), GMTtoPACKT(16));
    EXPECT_DOUBLE_EQ(Zfromunixdate("1:"), GMTtoPACKT(18));
    EXPECT_DOUBLE_EQ(Zfromunixdate(""), GMTtoPACKT(0));

    struct Case {
        std::u16string text;
        std::uint16_t codePage;
        std::string result;
    } const cases[] = {
        {u"", 0, ""},
        {u"plain.txt", 0, "plain.txt"},
        {u"caf\u00e9 \u20ac", 0, "caf\xc3\xa9 \xe2\x82\xac"},
        {u"caf\u00e9 \u20ac", 65001, "caf\xc3\xa9 \xe2\x82\xac"},
        {u"caf\u00e9 \u20ac \u0416", 1252, "caf\xe9 \x80 ?"},
        {u"caf\u00e9 \u20ac \u0416", 28591, "caf\xe9 ? ?"},
        {u"\U0001F600", 0, "\xf0\x9f\x98\x80"},
        {u"\U0001F600", 1252, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(WideStringToString(c.text, c.codePage), c.result);
    }
}

// --- scripted remote ------------------------------------------------------------------------

class ZmodemWireTest : public ::testing::Test {
  protected:
    ZmodemWireTest() {
        comm.SetDeviceName("ZW-A");
        peer.SetDeviceName("ZW-B");
        peer.SetMonitorEvents({});
        peer.SetSyncThreads(false);
        comm.Open();
        peer.Open();
        remoteOwner.SetComm(&peer);
        z.SetComm(&comm);
        z.SetTimeout(3000);
        Record(z, progress);
    }
    void TearDown() override {
        z.Cancel();
        sktest::PumpUntil([&] { return !z.IsActive(); });
        comm.Close();
        peer.Close();
    }

    // Starts our sender of `files`.
    void StartSender(const std::vector<std::string>& files) {
        for (const std::string& f : files)
            z.Files()->Add(f);
        z.SetMode(tmUpload);
        z.Execute();
    }
    // Starts our receiver into `folder`.
    void StartReceiver(const std::string& folder) {
        z.SetMode(tmDownload);
        z.SetTargetFolder(folder);
        z.Execute();
    }
    // The remote's start of a download from our sender: "rz" CR and ZRQINIT, answered by a
    // ZRINIT with the buffer size `bufSize` and 32-bit CRC.
    void RemoteAnswersStart(std::uint16_t bufSize = 0) {
        EXPECT_EQ(remote.Take(3), "rz\r");
        EXPECT_EQ(remote.Header(), ZRQINIT);
        remote.Hex(ZRINIT, zHdrType{static_cast<std::uint8_t>(bufSize & 0xFF),
                                    static_cast<std::uint8_t>(bufSize >> 8), 0, 0x23});
    }
    // The announcement of the next file by our sender: its information block.
    std::string RemoteTakesAnnouncement() {
        zHdrType hdr{};
        EXPECT_EQ(remote.Header(hdr), ZFILE);
        EXPECT_EQ(hdr[ZF0], ZCRESUM);
        const auto [info, end] = remote.Subpacket();
        EXPECT_EQ(end, GOTCRCW);
        EXPECT_EQ(info.size(), 1024u);
        return info;
    }
    // The closing exchange with our sender.
    void RemoteCloses() {
        EXPECT_EQ(remote.Header(), ZFIN);
        remote.Hex(ZFIN);
        EXPECT_EQ(remote.Take(2), "OO");
    }
    // The data subpackets up to the ZCRCE or ZCRCW that ends a frame: their sizes and ends.
    std::vector<std::pair<std::size_t, std::int32_t>> RemoteTakesFrame(std::string& data) {
        std::vector<std::pair<std::size_t, std::int32_t>> subpackets;
        for (;;) {
            const auto [bytes, end] = remote.Subpacket();
            subpackets.emplace_back(bytes.size(), end);
            data += bytes;
            if (end != GOTCRCG)
                return subpackets;
        }
    }
    // The remote asks for the announced file from its start and takes it in one frame up to the
    // ZEOF at its end, which must give `size`; returns the data.
    std::string RemoteTakesWholeFile(std::uint32_t size) {
        remote.Binary(ZRPOS, 0);
        EXPECT_EQ(remote.Expect(ZDATA), 0u);
        std::string data;
        RemoteTakesFrame(data);
        EXPECT_EQ(remote.Expect(ZEOF), size);
        return data;
    }
    // Our receiver's answer to the start: its ZRINIT (more than one when the remote is slow).
    void RemoteSeesZRINIT() {
        zHdrType hdr{};
        EXPECT_EQ(remote.Header(hdr), ZRINIT);
        EXPECT_EQ(std::vector<int>(hdr, hdr + 4), (std::vector<int>{0, 0, 0, 0x23}));
    }
    // The remote's closing exchange with our receiver.
    void RemoteEndsBatch() {
        remote.Hex(ZFIN);
        EXPECT_EQ(remote.Header(), ZFIN);
        remote.Raw("OO");
    }
    // One file sent to our receiver from position `from`, in subpackets of 1024 bytes.
    void RemoteSendsData(const std::string& data, std::uint32_t from) {
        remote.Binary(ZDATA, from);
        for (std::size_t at = from; at < data.size() || at == from; at += 1024) {
            const std::string piece = data.substr(at, 1024);
            remote.Data(piece, at + 1024 >= data.size() ? ZCRCE : ZCRCG);
        }
        remote.Binary(ZEOF, static_cast<std::uint32_t>(data.size()));
    }
    std::optional<int> End(std::chrono::seconds limit = 10s) {
        sktest::PumpUntil([&] { return !z.IsActive(); }, limit);
        return progress.exitCode;
    }

    skos::VirtualNullModem cable{"ZW-A", "ZW-B"};
    TSkComm comm{nullptr};
    TSkComm peer{nullptr};
    TSkZModem remoteOwner{nullptr};
    Remote remote{&remoteOwner, peer};
    TSkZModem z{nullptr};
    Progress progress;
    sktest::TempDir dir{"skcomm-zw"};
};

TEST_F(ZmodemWireTest, SenderSubpacketsFollowTheReceiverBufferSize) {
    struct Case {
        std::size_t fileSize;
        std::uint16_t bufSize;
        std::vector<std::pair<std::size_t, std::int32_t>> subpackets;
    } const cases[] = {
        {3000, 0, {{1024, GOTCRCG}, {1024, GOTCRCG}, {952, GOTCRCE}}},
        {3000,
         512,
         {{512, GOTCRCG},
          {512, GOTCRCG},
          {512, GOTCRCG},
          {512, GOTCRCG},
          {512, GOTCRCG},
          {440, GOTCRCE}}},
        {3000, 2048, {{1024, GOTCRCG}, {1024, GOTCRCG}, {952, GOTCRCE}}},
        {0, 0, {{0, GOTCRCE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileSize) + "/" + std::to_string(c.bufSize));
        const std::string content = sktest::RandomBytes(c.fileSize, 7);
        const std::string path = dir.File("Data.BIN");
        sktest::WriteFile(path, content);
        // 2015-01-01 14:30:17 UTC; the set-user-ID bit is not passed on.
        sktest::SetTimeAndMode(path, {1420122617, 04640});
        progress = Progress();
        z.Files()->Clear();
        StartSender({path});
        RemoteAnswersStart(c.bufSize);
        // The name lower-cased, the size, the time in octal to the second and the mode.
        const std::string info = RemoteTakesAnnouncement();
        const std::string text =
            "data.bin" + std::string(1, '\0') + std::to_string(c.fileSize) + " 012451254771 100640";
        EXPECT_EQ(info.substr(0, text.size()), text);
        EXPECT_EQ(info.find_first_not_of('\0', text.size()), std::string::npos);
        remote.Binary(ZRPOS, 0);
        EXPECT_EQ(remote.Expect(ZDATA), 0u);
        std::string data;
        EXPECT_EQ(RemoteTakesFrame(data), c.subpackets);
        EXPECT_TRUE(data == content);
        EXPECT_EQ(remote.Expect(ZEOF), c.fileSize);
        remote.Hex(ZRINIT, zHdrType{0, 0, 0, 0x23});
        RemoteCloses();
        EXPECT_EQ(End(), 0);
        EXPECT_EQ(progress.infos,
                  (std::vector<std::pair<std::string, int>>{{path, static_cast<int>(c.fileSize)}}));
        EXPECT_EQ(progress.bytes.back(), static_cast<int>(c.fileSize));
        EXPECT_TRUE(progress.errors.empty());
    }
}

TEST_F(ZmodemWireTest, SenderRepositionsOnZrposAfterZeof) {
    const std::string content = sktest::RandomBytes(5000, 8);
    sktest::WriteFile(dir.File("f"), content);
    StartSender({dir.File("f")});
    RemoteAnswersStart();
    RemoteTakesAnnouncement();
    RemoteTakesWholeFile(5000);
    // The receiver wants the data again from 2048: the first subpacket asks for an answer and
    // ends the frame, then a new frame streams the rest.
    remote.Binary(ZRPOS, 2048);
    EXPECT_EQ(remote.Expect(ZDATA), 2048u);
    std::string again;
    EXPECT_EQ(RemoteTakesFrame(again),
              (std::vector<std::pair<std::size_t, std::int32_t>>{{1024, GOTCRCW}}));
    remote.Hex(ZACK, 3072);
    EXPECT_EQ(remote.Expect(ZDATA), 3072u);
    EXPECT_EQ(RemoteTakesFrame(again),
              (std::vector<std::pair<std::size_t, std::int32_t>>{{1024, GOTCRCG}, {904, GOTCRCE}}));
    EXPECT_TRUE(again == content.substr(2048));
    EXPECT_EQ(remote.Expect(ZEOF), 5000u);
    remote.Hex(ZRINIT, zHdrType{0, 0, 0, 0x23});
    RemoteCloses();
    EXPECT_EQ(End(), 0);
}

TEST_F(ZmodemWireTest, SenderTakesAZrinitWhileItWaitsAsTheEndOfTheFile) {
    const std::string content = sktest::RandomBytes(3000, 12);
    sktest::WriteFile(dir.File("f"), content);
    StartSender({dir.File("f")});
    RemoteAnswersStart();
    RemoteTakesAnnouncement();
    std::string data = RemoteTakesWholeFile(3000);
    // A request the receiver made before the data came, late on the line: the sender restarts
    // and waits for its answer, but the receiver already has the file and waits for the next.
    remote.Binary(ZRPOS, 2048);
    EXPECT_EQ(remote.Expect(ZDATA), 2048u);
    RemoteTakesFrame(data);
    remote.Hex(ZRINIT, zHdrType{0, 0, 0, 0x23});
    RemoteCloses();
    EXPECT_EQ(End(), 0);
    EXPECT_TRUE(progress.errors.empty());
}

// A receiver that holds part of a file asks for the CRC of that many bytes of the sender's
// file; 0, or a count past the end, asks for the whole file.
TEST_F(ZmodemWireTest, SenderAnswersAFileCrcRequestOverTheCountGiven) {
    const std::string content = sktest::RandomBytes(3000, 13);
    sktest::WriteFile(dir.File("f"), content);
    StartSender({dir.File("f")});
    RemoteAnswersStart();
    RemoteTakesAnnouncement();
    for (const std::uint32_t count : {1000u, 1u, 1024u, 3000u, 0u, 5000u}) {
        SCOPED_TRACE(count);
        remote.Hex(ZCRC, count);
        const std::size_t covered =
            count == 0 ? content.size() : std::min<std::size_t>(count, 3000);
        EXPECT_EQ(remote.Expect(ZCRC), RawCrc32(content.substr(0, covered)));
    }
    EXPECT_TRUE(RemoteTakesWholeFile(3000) == content) << "the position is set by ZRPOS";
    remote.Hex(ZRINIT, zHdrType{0, 0, 0, 0x23});
    RemoteCloses();
    EXPECT_EQ(End(), 0);
}

// An entry that names no file, or a folder, is passed over and reported with the reason.
TEST_F(ZmodemWireTest, SenderPassesOverMissingFilesAndStopsOnZskip) {
    for (const char* name : {"a", "b", "c"})
        sktest::WriteFile(dir.File(name), "content");
    fs::create_directory(dir.File("folder"));
    StartSender(
        {dir.File("none"), dir.File("folder"), dir.File("a"), dir.File("b"), dir.File("c")});
    RemoteAnswersStart();
    const std::string info = RemoteTakesAnnouncement();
    EXPECT_EQ(info.substr(0, 2), std::string("a\0", 2));
    remote.Hex(ZSKIP);
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(progress.fileErrors,
              (std::vector<std::string>{dir.File("none") + " -12 No such file or directory",
                                        dir.File("folder") + " -12 Is a directory"}));
    EXPECT_EQ(progress.infos.size(), 1u) << "no other file is announced";
    EXPECT_EQ(remote.TakeFor(300ms), "") << "nothing follows the skip";
}

TEST_F(ZmodemWireTest, SenderRepeatsItsZfinWhenTheReceiverStillWaits) {
    StartSender({});
    RemoteAnswersStart();
    // The ZFIN was lost: the receiver, after its wait, announces itself again.
    EXPECT_EQ(remote.Header(), ZFIN);
    remote.Hex(ZRINIT, zHdrType{0, 0, 0, 0x23});
    RemoteCloses();
    EXPECT_EQ(End(), 0);
    EXPECT_TRUE(progress.errors.empty());
}

TEST_F(ZmodemWireTest, ErrorLimitTellsTheRemoteSide) {
    z.SetMaxErrors(2);
    StartReceiver(dir.Path().string());
    RemoteSeesZRINIT();
    const std::string garbled =
        "**\x18"
        "B0100000023be51\r\n";
    remote.Raw(garbled + garbled);
    EXPECT_EQ(End(), tcTooManyErrors);
    EXPECT_NE(remote.TakeFor(200ms).find(std::string(8, '\x18')), std::string::npos)
        << "the cancel sequence went out";
}

TEST_F(ZmodemWireTest, SenderRepeatsALostFrameAfterATimeoutWithUnlimitedErrors) {
    sktest::WriteFile(dir.File("f"), "abc");
    z.SetMaxErrors(0);
    z.SetTimeout(300);
    StartSender({dir.File("f")});
    RemoteAnswersStart();
    // The first announcement is lost on the line: after its wait the sender repeats it.
    RemoteTakesAnnouncement();
    RemoteTakesAnnouncement();
    EXPECT_EQ(RemoteTakesWholeFile(3), "abc");
    // The answer to ZEOF is lost too: ZEOF comes again.
    EXPECT_EQ(remote.Expect(ZEOF), 3u);
    remote.Hex(ZRINIT, zHdrType{0, 0, 0, 0x23});
    RemoteCloses();
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(progress.errors, (std::vector<int>{tcTimeout, tcTimeout}));
}

TEST_F(ZmodemWireTest, ReceiverConfinesNamesAndNeverOverwrites) {
    const fs::path target = dir.Path() / "in";
    fs::create_directory(target);
    sktest::WriteFile(target / "exists.txt", "old");
    StartReceiver(target.string());
    RemoteSeesZRINIT();
    remote.SetCrc32(true);
    struct Case {
        std::string sent;
        std::uint8_t flag;
        std::string before, stored;
    } const cases[] = {
        {"../../evil.txt", ZCRESUM, "evil.txt", "evil.txt"},
        {"/etc/passwd", ZCRESUM, "passwd", "passwd"},
        {"C:\\dir\\win.txt", ZCRESUM, "win.txt", "win.txt"},
        {"..", ZCRESUM, "unnamed", "unnamed"},
        // Without the resume flag an existing file is left alone: a new name is taken.
        {"exists.txt", 0, "exists.txt", "exists-1.txt"},
        {"evil.txt", 0, "evil.txt", "evil-1.txt"},
    };
    std::vector<std::string> stored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        remote.AnnounceFile(c.sent + std::string(1, '\0') + "5 14000000000 100644", c.flag);
        EXPECT_EQ(remote.Expect(ZRPOS), 0u);
        RemoteSendsData("12345", 0);
        RemoteSeesZRINIT();
        stored.push_back((target / c.stored).string());
    }
    RemoteEndsBatch();
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(FilesOf(z), stored);
    ASSERT_EQ(progress.before.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(progress.before[i].first, (target / cases[i].before).string());
        EXPECT_EQ(progress.infos[i].first, stored[i]);
        EXPECT_EQ(progress.infos[i].second, 5);
        EXPECT_EQ(sktest::ReadFile(stored[i]), "12345");
    }
    EXPECT_EQ(sktest::ReadFile(target / "exists.txt"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "nothing beside the target folder";
}

// A complete file takes the time and mode of its information block: the time to the second,
// the permission bits of a regular file less the umask, never set-user-ID, set-group-ID or
// sticky. A field that is missing, 0, not octal or not a regular file's is not applied.
TEST_F(ZmodemWireTest, ReceiverAppliesTheSendersTimeAndMode) {
    const sktest::ScopedUmask umask(027);
    const long long kTime = 1420122617;  // 2015-01-01 14:30:17 UTC
    struct Case {
        const char* name;
        const char* fields;  // after the size
        std::optional<long long> mtime;
        unsigned mode;
    } const cases[] = {
        {"exec.sh", " 012451254771 100755", kTime, 0750},
        {"setuid", " 012451254771 106755", kTime, 0750},
        {"sticky", " 12451254771 101777", kTime, 0750},
        {"bare", "", std::nullopt, 0640},
        {"folder", " 012451254771 40755", kTime, 0640},
        {"untyped", " 012451254771 755", kTime, 0640},
        {"zero", " 0 100600", std::nullopt, 0600},
        {"not-octal", " 1420122619 100644", std::nullopt, 0640},
    };
    const fs::path target = dir.Path() / "in";
    fs::create_directory(target);
    StartReceiver(target.string());
    RemoteSeesZRINIT();
    remote.SetCrc32(true);
    for (const Case& c : cases) {
        remote.AnnounceFile(c.name + std::string(1, '\0') + "5" + c.fields, 0);
        EXPECT_EQ(remote.Expect(ZRPOS), 0u);
        RemoteSendsData("12345", 0);
        RemoteSeesZRINIT();
    }
    RemoteEndsBatch();
    EXPECT_EQ(End(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sktest::FileTimeAndMode got = sktest::TimeAndMode(target / c.name);
        EXPECT_EQ(got.mode, c.mode) << got;
        if (c.mtime)
            EXPECT_EQ(got.mtime, *c.mtime);
        else
            EXPECT_GT(got.mtime, kTime) << "the time of the receipt stays";
    }
}

// A file of the announced name is resumed only when it is the start of the announced file:
// the receiver asks for the CRC of as many bytes as it holds, takes the answer in either form
// (lrzsz's sender complements it, ours does not), and otherwise keeps the file and gives the
// new one a name of its own, also when the sender does not answer.
TEST_F(ZmodemWireTest, ReceiverResumesOnlyAFileThatIsTheStartOfTheAnnouncedOne) {
    const std::string content = sktest::RandomBytes(3000, 14);
    struct Case {
        const char* name;
        std::string held;
        // How the remote answers the request for the CRC of `held.size()` bytes.
        std::function<void(Remote&, std::uint32_t crc)> answer;
        bool resumed;
    };
    const std::vector<Case> cases = {
        {"our form", content.substr(0, 1000),
         [](Remote& r, std::uint32_t crc) { r.Hex(ZCRC, crc); }, true},
        {"lrzsz's form", content.substr(0, 2048),
         [](Remote& r, std::uint32_t crc) { r.Binary(ZCRC, ~crc); }, true},
        {"complete copy", content, [](Remote& r, std::uint32_t crc) { r.Hex(ZCRC, ~crc); }, true},
        {"stale zeros", std::string(1000, '\0'),
         [&](Remote& r, std::uint32_t) { r.Hex(ZCRC, RawCrc32(content.substr(0, 1000))); }, false},
        {"stale, lrzsz's form", std::string(1000, '\0'),
         [&](Remote& r, std::uint32_t) { r.Hex(ZCRC, ~RawCrc32(content.substr(0, 1000))); }, false},
        // A sender that passes over the request and announces the file again, twice.
        {"no answer", content.substr(0, 1000),
         [](Remote& r, std::uint32_t) {
             r.AnnounceFile("f" + std::string(1, '\0') + "3000");
             EXPECT_EQ(r.Expect(ZCRC), 1000u) << "asked once more";
             r.AnnounceFile("f" + std::string(1, '\0') + "3000");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress = Progress();
        fs::remove_all(dir.File("in"));
        fs::create_directory(dir.File("in"));
        sktest::WriteFile(dir.File("in/f"), c.held);
        StartReceiver(dir.File("in"));
        RemoteSeesZRINIT();
        remote.SetCrc32(true);
        remote.AnnounceFile("f" + std::string(1, '\0') + "3000");
        EXPECT_EQ(remote.Expect(ZCRC), c.held.size());
        c.answer(remote, RawCrc32(c.held));
        const std::uint32_t from = c.resumed ? static_cast<std::uint32_t>(c.held.size()) : 0;
        EXPECT_EQ(remote.Expect(ZRPOS), from);
        RemoteSendsData(content, from);
        RemoteSeesZRINIT();
        RemoteEndsBatch();
        EXPECT_EQ(End(), 0);
        const std::string stored = dir.File(c.resumed ? "in/f" : "in/f-1");
        EXPECT_EQ(FilesOf(z), std::vector<std::string>{stored});
        EXPECT_TRUE(sktest::ReadFile(stored) == content);
        EXPECT_TRUE(sktest::ReadFile(dir.File("in/f")) == (c.resumed ? content : c.held));
    }
}

TEST_F(ZmodemWireTest, ReceiverNamesAFileItCannotCreateWithTheReason) {
    StartReceiver(dir.File("gone"));
    RemoteSeesZRINIT();
    remote.AnnounceFile("f" + std::string(1, '\0') + "3");
    EXPECT_NE(remote.TakeFor(1500ms).find(std::string(8, '\x18')), std::string::npos)
        << "the cancel sequence went out";
    EXPECT_EQ(End(), tcFileCreateError);
    EXPECT_EQ(progress.fileErrors,
              std::vector<std::string>{dir.File("gone/f") + " -11 No such file or directory"});
}

// A name too long for the target folder's file system is shortened, its extension kept, and
// made unique when a file has the shortened name; the batch goes on.
TEST_F(ZmodemWireTest, ReceiverShortensANameTooLongForTheFileSystem) {
    const std::size_t limit = FileNameLimit(dir.Path().string());
    const std::string name = std::string(limit + 100, 'n') + ".txt";
    const std::string fitted = std::string(limit - 4, 'n') + ".txt";
    sktest::WriteFile(dir.Path() / fitted, "held");
    StartReceiver(dir.Path().string());
    RemoteSeesZRINIT();
    remote.SetCrc32(true);
    remote.AnnounceFile(name + std::string(1, '\0') + "2", 0);
    EXPECT_EQ(remote.Expect(ZRPOS), 0u);
    RemoteSendsData("ok", 0);
    RemoteSeesZRINIT();
    RemoteEndsBatch();
    EXPECT_EQ(End(), 0);
    const std::string stored = dir.File(std::string(limit - 6, 'n') + "-1.txt");
    EXPECT_EQ(FilesOf(z), std::vector<std::string>{stored});
    EXPECT_EQ(sktest::ReadFile(stored), "ok");
    EXPECT_EQ(sktest::ReadFile(dir.Path() / fitted), "held");
    ASSERT_EQ(progress.before.size(), 1u);
    EXPECT_EQ(progress.before[0].first, dir.File(fitted));
}

TEST_F(ZmodemWireTest, ReceiverAnswersACommandWithoutRunningIt) {
    const fs::path marker = dir.Path() / "ran";
    StartReceiver(dir.Path().string());
    RemoteSeesZRINIT();
    // The free space of the target folder's file system, at most what 32 bits hold.
    remote.Hex(ZFREECNT);
    const std::uint64_t reported = remote.Expect(ZACK);
    const std::uintmax_t free = fs::space(dir.Path()).available;
    if (free >= 0xFFFFFFFFu)
        EXPECT_EQ(reported, 0xFFFFFFFFu);
    else
        EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(free), 64.0 * 1024 * 1024);
    remote.Binary(ZCOMMAND);
    remote.Data("touch " + marker.string() + std::string(1, '\0'), ZCRCW);
    EXPECT_EQ(remote.Header(), ZCOMPL);
    RemoteEndsBatch();
    EXPECT_EQ(End(), 0);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(FilesOf(z).empty());
}

TEST_F(ZmodemWireTest, ReceiverStoresOnlyDataForItsPosition) {
    // Letters only: the receiver looks for a header inside data it passes over, and random
    // bytes could hold the start of one.
    std::string content(3000, 'a');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i * 7 % 26);
    StartReceiver(dir.Path().string());
    RemoteSeesZRINIT();
    remote.SetCrc32(true);
    remote.AnnounceFile("f" + std::string(1, '\0') + "3000");
    EXPECT_EQ(remote.Expect(ZRPOS), 0u);
    remote.Binary(ZDATA, 0);
    remote.Data(content.substr(0, 1024), ZCRCG);
    // A subpacket damaged on the line: counted, and the data asked for again from 1024.
    remote.Raw("garbage\x18h\x01\x02\x03\x04");
    EXPECT_EQ(remote.Expect(ZRPOS), 1024u);
    // Data meant for another position is not stored.
    remote.Binary(ZDATA, 2048);
    remote.Data(content.substr(2048), ZCRCE);
    EXPECT_EQ(remote.Expect(ZRPOS), 1024u);
    // Nor is an end of file believed before the data has come.
    remote.Binary(ZEOF, 3000);
    EXPECT_EQ(remote.Expect(ZRPOS), 1024u);
    RemoteSendsData(content, 1024);
    RemoteSeesZRINIT();
    RemoteEndsBatch();
    EXPECT_EQ(End(), 0);
    EXPECT_TRUE(sktest::ReadFile(dir.File("f")) == content);
    EXPECT_EQ(progress.errors, (std::vector<int>{tcBadBlock, tcBadHeader}));
}

TEST_F(ZmodemWireTest, ReceiverAcknowledgesWithItsPositionAndReadsOnAfterZcrcq) {
    StartReceiver(dir.Path().string());
    RemoteSeesZRINIT();
    remote.AnnounceFile("f" + std::string(1, '\0') + "9");
    EXPECT_EQ(remote.Expect(ZRPOS), 0u);
    remote.Binary(ZDATA, 0);
    remote.Data("abc", ZCRCQ);
    EXPECT_EQ(remote.Expect(ZACK), 3u);
    // ZCRCQ keeps the frame open: the next subpacket needs no header.
    remote.Data("def", ZCRCW);
    EXPECT_EQ(remote.Expect(ZACK), 6u);
    // ZCRCW ended it: what follows is data again only after a ZDATA header.
    remote.Binary(ZDATA, 6);
    remote.Data("ghi", ZCRCE);
    remote.Binary(ZEOF, 9);
    RemoteSeesZRINIT();
    RemoteEndsBatch();
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(sktest::ReadFile(dir.File("f")), "abcdefghi");
    EXPECT_TRUE(progress.errors.empty());
}

TEST_F(ZmodemWireTest, ReceiverRepeatsItsPositionAfterATimeoutWithUnlimitedErrors) {
    z.SetMaxErrors(0);
    z.SetTimeout(300);
    StartReceiver(dir.Path().string());
    RemoteSeesZRINIT();
    remote.AnnounceFile("f" + std::string(1, '\0') + "2");
    // The position is lost on the line: the receiver gives it again after its wait.
    EXPECT_EQ(remote.Expect(ZRPOS), 0u);
    EXPECT_EQ(remote.Expect(ZRPOS), 0u);
    RemoteSendsData("ok", 0);
    RemoteSeesZRINIT();
    RemoteEndsBatch();
    EXPECT_EQ(End(), 0);
    EXPECT_EQ(sktest::ReadFile(dir.File("f")), "ok");
    EXPECT_FALSE(progress.errors.empty());
}

TEST_F(ZmodemWireTest, ReceiverEndsWellWhenTheSenderLeavesWithoutItsOO) {
    // The sender's closing "OO" lost on the line, or garbled; then the sender is gone.
    struct Case {
        const char* name;
        std::string closing;
        std::vector<int> errors;
    } const cases[] = {{"lost", "", {}}, {"garbled", "O\x4e", {tcProtocolError, tcTimeout}}};
    z.SetTimeout(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress = Progress();
        StartReceiver(dir.Path().string());
        RemoteSeesZRINIT();
        remote.Hex(ZFIN);
        EXPECT_EQ(remote.Header(), ZFIN);
        remote.Raw(c.closing);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(End(30s), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 9s) << "it waited for the OO first";
        EXPECT_EQ(progress.errors, c.errors);
    }
}

// --- our sender to our receiver ----------------------------------------------------------------

class ZmodemLinkTest : public ::testing::Test {
  protected:
    ZmodemLinkTest() {
        sendPort.SetDeviceName("ZL-A");
        recvPort.SetDeviceName("ZL-B");
        sendPort.Open();
        recvPort.Open();
        tx.SetComm(&sendPort);
        rx.SetComm(&recvPort);
        tx.SetMode(tmUpload);
        rx.SetMode(tmDownload);
        tx.SetTimeout(5000);
        rx.SetTimeout(5000);
        Record(tx, txp);
        Record(rx, rxp);
        fs::create_directory(in);
        rx.SetTargetFolder(in.string());
    }
    void TearDown() override {
        tx.Cancel();
        rx.Cancel();
        sktest::PumpUntil([&] { return !tx.IsActive() && !rx.IsActive(); });
        sendPort.Close();
        recvPort.Close();
    }

    // Writes the files to send; returns their paths.
    std::vector<std::string> Prepare(
        const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> paths;
        for (const auto& [name, content] : files) {
            sktest::WriteFile(out / name, content);
            paths.push_back((out / name).string());
            tx.Files()->Add(paths.back());
        }
        return paths;
    }
    void Run(const std::function<bool()>& stop = {}) {
        rx.Execute();
        tx.Execute();
        sktest::PumpUntil(
            [&] {
                if (stop && stop())
                    return true;
                return !tx.IsActive() && !rx.IsActive();
            },
            20s);
    }

    sktest::TempDir dir{"skcomm-zl"};
    const fs::path out = dir.Path() / "out";
    const fs::path in = dir.Path() / "in";
    skos::VirtualNullModem cable{"ZL-A", "ZL-B"};
    TSkComm sendPort{nullptr};
    TSkComm recvPort{nullptr};
    TSkZModem tx{nullptr};
    TSkZModem rx{nullptr};
    Progress txp, rxp;
};

TEST_F(ZmodemLinkTest, BatchArrivesIntactInOrder) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty", ""},
        {"small", sktest::RandomBytes(3000, 1)},
        {"large", sktest::RandomBytes(700 * 1024 + 5, 2)}};
    Prepare(files);
    tx.Files()->Insert(1, (out / "missing").string());
    tx.Files()->Add((out / "missing-last").string());
    Run();
    EXPECT_EQ(txp.exitCode, 0);
    EXPECT_EQ(rxp.exitCode, 0);
    std::vector<std::string> expected;
    for (const auto& [name, content] : files) {
        expected.push_back((in / name).string());
        EXPECT_TRUE(sktest::ReadFile(in / name) == content) << name;
    }
    EXPECT_EQ(FilesOf(rx), expected);
    ASSERT_EQ(rxp.infos.size(), 3u);
    EXPECT_EQ(rxp.infos[2], (std::pair<std::string, int>{expected[2], 700 * 1024 + 5}));
    EXPECT_TRUE(txp.errors.empty());
    EXPECT_TRUE(rxp.errors.empty());
}

TEST_F(ZmodemLinkTest, ResumeSendsOnlyTheRestAndLeavesACompleteCopyAlone) {
    const std::string partial = sktest::RandomBytes(5000, 3);
    const std::string complete = sktest::RandomBytes(2500, 4);
    const std::string longer = sktest::RandomBytes(1000, 5);
    const std::string stale = sktest::RandomBytes(1500, 8);
    Prepare({{"partial", partial}, {"complete", complete}, {"longer", longer}, {"stale", stale}});
    sktest::WriteFile(in / "partial", partial.substr(0, 1500));
    sktest::WriteFile(in / "complete", complete);
    // A file longer than the one announced cannot be its start, nor can a shorter one with
    // other bytes: each is kept, and the new one gets its own name.
    const std::string other = sktest::RandomBytes(1800, 6);
    sktest::WriteFile(in / "longer", other);
    sktest::WriteFile(in / "stale", std::string(1000, '\0'));
    Run();
    EXPECT_EQ(txp.exitCode, 0);
    EXPECT_EQ(rxp.exitCode, 0);
    EXPECT_TRUE(sktest::ReadFile(in / "partial") == partial);
    EXPECT_TRUE(sktest::ReadFile(in / "complete") == complete);
    EXPECT_TRUE(sktest::ReadFile(in / "longer") == other);
    EXPECT_TRUE(sktest::ReadFile(in / "longer-1") == longer);
    EXPECT_EQ(sktest::ReadFile(in / "stale"), std::string(1000, '\0'));
    EXPECT_TRUE(sktest::ReadFile(in / "stale-1") == stale);
    EXPECT_EQ(FilesOf(rx),
              (std::vector<std::string>{(in / "partial").string(), (in / "complete").string(),
                                        (in / "longer-1").string(), (in / "stale-1").string()}));
    // The sender read the partial file from 1500 on, sent nothing of the complete one and all
    // of the stale one: its progress after each subpacket is the file position.
    EXPECT_EQ(txp.bytes, (std::vector<int>{2524, 3548, 4572, 5000, 2500, 1000, 1024, 1500}));
}

TEST_F(ZmodemLinkTest, CancelOnEitherSideEndsBothPromptly) {
    Prepare({{"big", sktest::RandomBytes(8 << 20, 7)}});
    for (const bool senderCancels : {true, false}) {
        SCOPED_TRACE(senderCancels ? "sender cancels" : "receiver cancels");
        txp = Progress();
        rxp = Progress();
        fs::remove_all(in);
        fs::create_directory(in);
        TSkZModem& canceller = senderCancels ? tx : rx;
        const auto start = std::chrono::steady_clock::now();
        bool cancelled = false;
        Run([&] {
            if (!cancelled && rxp.bytes.size() >= 3) {
                cancelled = true;
                canceller.Cancel();
            }
            return false;
        });
        EXPECT_TRUE(cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        EXPECT_EQ((senderCancels ? txp : rxp).exitCode, tcCancelled);
        EXPECT_EQ((senderCancels ? rxp : txp).exitCode, tcRemoteCancelled);
    }
}

}  // namespace
}  // namespace skcomm
