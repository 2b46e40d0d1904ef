// ZMODEM interoperability with lrzsz (sz, rz) over pseudo-terminals: our component at one end of
// a pair, sz or rz at the other, every file compared byte for byte. sz often loses its closing
// "OO" when it exits on a pseudo-terminal; our receiver then ends well once its 10 s wait for it
// has passed, so runs from sz allow for that wait. The batches run with lrzsz on a terminal, as
// on a serial line; the tests of resume, names and cancel put lrzsz on a socket line (see
// LrzszLine), where its last bytes always arrive, so they do not wait for lost ones.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/LrzszTransfer.h"
#include "support/TempFiles.h"
#include "transfer/SkZmodem.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Our receiver waits 10 s for the "OO" that sz may have lost; a little more than that.
constexpr std::chrono::milliseconds kAfterSz = 13s;
// How soon a cancelled side must have stopped.
constexpr auto kPrompt = 5s;

struct BatchCase {
    const char* name;
    std::vector<sktest::BatchFile> files;
};

std::vector<BatchCase> Batches() {
    return {
        {"SingleFile", {{"single.bin", sktest::RandomBytes(100 * 1024 + 77, 40)}}},
        {"BatchOfThree", sktest::MakeBatch()},
        {"TenMiB", {{"ten.bin", sktest::RandomBytes(10u << 20, 41)}}},
    };
}

std::string BatchName(const ::testing::TestParamInfo<BatchCase>& info) {
    return info.param.name;
}

class ZmodemLrzsz : public sktest::LrzszTransferTest {
  protected:
    // A component set up for `mode`, on the pair, with the short waits.
    void Prepare(skcomm::TSkZModem& z, skcomm::TSkTransferMode mode) {
        Attach(z);
        z.SetMode(mode);
        if (mode == skcomm::tmDownload)
            z.SetTargetFolder(ours_.Path().string());
    }

    // Every file of the batch is in `folder` as it was sent; lrzsz may still be writing the
    // last one out.
    static void ExpectArrived(const fs::path& folder, const std::vector<sktest::BatchFile>& files,
                              const std::string& log) {
        for (const sktest::BatchFile& f : files) {
            const fs::path path = folder / f.name;
            sktest::WaitUntil([&] { return sktest::ReadFile(path).size() == f.data.size(); }, 2s);
            const std::string got = sktest::ReadFile(path);
            EXPECT_EQ(got.size(), f.data.size()) << f.name << "\n" << log;
            EXPECT_TRUE(got == f.data) << f.name << " arrived changed";
        }
    }
};

class ZmodemLrzszBatch : public ZmodemLrzsz, public ::testing::WithParamInterface<BatchCase> {};

// sz sends to our receiver: every file arrives under its own name, in the order sent.
TEST_P(ZmodemLrzszBatch, SzToOurReceiver) {
    const std::vector<sktest::BatchFile>& files = GetParam().files;
    std::vector<std::string> args;
    for (const sktest::BatchFile& f : files) {
        sktest::WriteFile(theirs_.Path() / f.name, f.data);
        args.push_back(f.name);
    }
    skcomm::TSkZModem z(nullptr);
    Prepare(z, skcomm::tmDownload);
    sktest::LrzszProcess sz = Start("sz", args);
    const sktest::LrzszOutcome o = Run(z, sz, 60s, kAfterSz);
    EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
    ASSERT_EQ(z.Files()->Count(), static_cast<int>(files.size())) << o.details;
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(z.Files()->Strings(static_cast<int>(i)), ours_.File(files[i].name));
    ExpectArrived(ours_.Path(), files, sz.Log());
}

// Our sender to rz: rz answers our ZFIN before it waits for our "OO", so our side always
// completes.
TEST_P(ZmodemLrzszBatch, OurSenderToRz) {
    const std::vector<sktest::BatchFile>& files = GetParam().files;
    skcomm::TSkZModem z(nullptr);
    Prepare(z, skcomm::tmUpload);
    for (const sktest::BatchFile& f : files) {
        sktest::WriteFile(ours_.Path() / f.name, f.data);
        z.Files()->Add(ours_.File(f.name));
    }
    sktest::LrzszProcess rz = Start("rz", {});
    const sktest::LrzszOutcome o = Run(z, rz);
    EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
    ExpectArrived(theirs_.Path(), files, rz.Log());
}

INSTANTIATE_TEST_SUITE_P(Batches, ZmodemLrzszBatch, ::testing::ValuesIn(Batches()), BatchName);

// Resume: the receiver already holds a file of that name. rz resumes whatever it holds, from
// its length rounded down to whole KiB (so the held lengths are whole KiB); its bytes differ
// from the sender's, so the result shows which part was sent. Our receiver asks sz -r for the
// CRC of the part it holds and resumes only the start of the sender's file; a stale file of
// that name is kept, and the file arrives whole under a new name.
struct ResumeCase {
    const char* name;
    bool toRz;         // our sender to rz; otherwise sz -r to our receiver
    std::size_t held;  // bytes the receiver holds
    bool start;        // they are the start of the sender's file (else other bytes)
};

std::string ResumeName(const ::testing::TestParamInfo<ResumeCase>& info) {
    return info.param.name;
}

class ZmodemLrzszResume : public ZmodemLrzsz, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ZmodemLrzszResume, TheReceiverGetsOnlyWhatItLacks) {
    const ResumeCase& c = GetParam();
    constexpr std::size_t kSize = 300 * 1024;
    const std::string data = sktest::RandomBytes(kSize, 50);
    const std::string held = c.start ? data.substr(0, c.held) : sktest::RandomBytes(c.held, 51);
    const sktest::TempDir& sender = c.toRz ? ours_ : theirs_;
    const sktest::TempDir& receiver = c.toRz ? theirs_ : ours_;
    sktest::WriteFile(sender.Path() / "resumed.bin", data);
    sktest::WriteFile(receiver.Path() / "resumed.bin", held);
    skcomm::TSkZModem z(nullptr);
    Prepare(z, c.toRz ? skcomm::tmUpload : skcomm::tmDownload);
    std::size_t files = 1;
    if (c.toRz) {
        z.Files()->Add(ours_.File("resumed.bin"));
        sktest::LrzszProcess rz = Start("rz", {});
        const sktest::LrzszOutcome o = Run(z, rz);
        EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
        ExpectArrived(theirs_.Path(), {{"resumed.bin", held + data.substr(held.size())}}, rz.Log());
    } else {
        sktest::LrzszProcess sz = Start("sz", {"-r", "resumed.bin"}, sktest::LrzszLine::Socket);
        const sktest::LrzszOutcome o = Run(z, sz, 60s, kAfterSz);
        EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
        const std::string stored = c.start ? "resumed.bin" : "resumed-1.bin";
        ASSERT_EQ(z.Files()->Count(), 1);
        EXPECT_EQ(z.Files()->Strings(0), ours_.File(stored));
        ExpectArrived(ours_.Path(), {{stored, data}}, sz.Log());
        if (!c.start) {
            EXPECT_TRUE(sktest::ReadFile(ours_.Path() / "resumed.bin") == held)
                << "the stale file is kept";
            files = 2;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(receiver.Path()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(files));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZmodemLrzszResume,
                         ::testing::Values(ResumeCase{"SzFirstPart", false, 100 * 1024, true},
                                           ResumeCase{"SzWholeFile", false, 300 * 1024, true},
                                           ResumeCase{"SzStalePart", false, 100 * 1024, false},
                                           ResumeCase{"SzStaleOddLength", false, 1000, false},
                                           ResumeCase{"RzFirstPart", true, 100 * 1024, false},
                                           ResumeCase{"RzWholeFile", true, 300 * 1024, false}),
                         ResumeName);

// Cancel in the middle of a file too large to be done by then. Either our side cancels (our exit
// -3, and lrzsz stops), or lrzsz is stopped by a signal, sends its cancel sequence and exits (our
// exit -4). On a pseudo-terminal lrzsz's flush at its exit discards that sequence whenever our
// side has not read it yet, which is nearly always while data are queued.
struct CancelCase {
    const char* name;
    bool toRz;        // our sender to rz; otherwise sz to our receiver
    bool oursCancel;  // our Cancel; otherwise lrzsz gets SIGTERM
};

std::string CancelName(const ::testing::TestParamInfo<CancelCase>& info) {
    return info.param.name;
}

class ZmodemLrzszCancel : public ZmodemLrzsz, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ZmodemLrzszCancel, BothSidesStopPromptly) {
    using Clock = std::chrono::steady_clock;
    const CancelCase& c = GetParam();
    // Large enough that the transfer is still running when the cancel comes, at any speed.
    const std::string data = sktest::RandomBytes(16u << 20, 60);
    skcomm::TSkZModem z(nullptr);
    Prepare(z, c.toRz ? skcomm::tmUpload : skcomm::tmDownload);
    std::optional<sktest::LrzszProcess> peer;
    if (c.toRz) {
        sktest::WriteFile(ours_.Path() / "big.bin", data);
        z.Files()->Add(ours_.File("big.bin"));
        peer.emplace("rz", std::vector<std::string>{}, pty_.MasterFd(), theirs_.Path().string(),
                     sktest::LrzszLine::Socket);
    } else {
        sktest::WriteFile(theirs_.Path() / "big.bin", data);
        peer.emplace("sz", std::vector<std::string>{"big.bin"}, pty_.MasterFd(),
                     theirs_.Path().string(), sktest::LrzszLine::Socket);
    }
    std::optional<Clock::time_point> cancelled;
    z.SetOnFileProgress([&](skfw::TObject*, std::int32_t count) {
        if (cancelled || count < 256 * 1024)
            return;
        cancelled = Clock::now();
        if (c.oursCancel)
            z.Cancel();
        else
            peer->Signal(SIGTERM);
    });
    std::optional<std::int32_t> code;
    z.SetOnTransferEnd([&](skfw::TObject*, std::int32_t exitCode) { code = exitCode; });
    z.Execute();
    sktest::PumpUntil([&] { return code.has_value(); }, 60s);
    ASSERT_TRUE(cancelled) << "the transfer ended before the cancel: " << Errors() << "\n"
                           << peer->Log();
    ASSERT_TRUE(code) << Errors() << "\n" << peer->Log();
    EXPECT_EQ(*code, c.oursCancel ? skcomm::tcCancelled : skcomm::tcRemoteCancelled)
        << Errors() << "\n"
        << peer->Log();
    EXPECT_LT(Clock::now() - *cancelled, kPrompt) << "our side ended promptly";
    EXPECT_TRUE(peer->WaitForExit(kPrompt)) << "lrzsz stopped promptly\n" << peer->Log();
    EXPECT_FALSE(peer->ExitedCleanly()) << peer->Log();
    z.SetOnFileProgress(nullptr);
    z.SetOnTransferEnd(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZmodemLrzszCancel,
                         ::testing::Values(CancelCase{"OurReceiverCancelsSz", false, true},
                                           CancelCase{"OurSenderCancelsRz", true, true},
                                           CancelCase{"SzCancelsOurReceiver", false, false},
                                           CancelCase{"RzCancelsOurSender", true, false}),
                         CancelName);

// sz sends a name's bytes as the file system has them: a UTF-8 name arrives as it is.
TEST_F(ZmodemLrzsz, AUtf8NameFromSzArrivesAsItIs) {
    const std::string name =
        "\xc3\xbc"
        "n\xc3\xaf"
        "c\xc3\xb8"
        "d\xc3\xa9_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt";  // "ünïcødé_файл.txt"
    sktest::WriteFile(theirs_.Path() / name, "unicode");
    skcomm::TSkZModem z(nullptr);
    Prepare(z, skcomm::tmDownload);
    sktest::LrzszProcess sz = Start("sz", {name}, sktest::LrzszLine::Socket);
    const sktest::LrzszOutcome o = Run(z, sz, 60s, kAfterSz);
    EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
    ASSERT_EQ(z.Files()->Count(), 1);
    EXPECT_EQ(z.Files()->Strings(0), ours_.File(name));
    EXPECT_EQ(sktest::ReadFile(ours_.Path() / name), "unicode");
}

// sz -f sends the path as given; our receiver keeps only its last part, inside the target folder.
TEST_F(ZmodemLrzsz, HostileNamesFromSzStayInTheTargetFolder) {
    const fs::path sent = theirs_.Path() / "outside.txt";
    sktest::WriteFile(sent, "must stay inside");
    fs::create_directory(theirs_.Path() / "sub");
    fs::create_directory(ours_.Path() / "in");
    skcomm::TSkZModem z(nullptr);
    Prepare(z, skcomm::tmDownload);
    z.SetTargetFolder((ours_.Path() / "in").string());
    sktest::LrzszProcess sz("sz", {"-f", "../outside.txt", sent.string()}, pty_.MasterFd(),
                            (theirs_.Path() / "sub").string(), sktest::LrzszLine::Socket);
    const sktest::LrzszOutcome o = Run(z, sz, 60s, kAfterSz);
    EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
    ASSERT_EQ(z.Files()->Count(), 2) << o.details;
    for (int i = 0; i < 2; ++i) {
        const fs::path stored = z.Files()->Strings(i);
        EXPECT_EQ(stored.parent_path(), ours_.Path() / "in") << stored;
        EXPECT_EQ(sktest::ReadFile(stored), "must stay inside") << stored;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(ours_.Path()), fs::directory_iterator()), 1)
        << "nothing beside the target folder";
}

}  // namespace
