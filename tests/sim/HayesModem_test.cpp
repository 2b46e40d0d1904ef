// The simulated modem's core, driven through fake lines: command parsing, echo, dialling,
// data mode and escape, rings and answer, DTR and the numbers file.
#include "sim/HayesModem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "support/TempFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the modem drove towards the computer.
class FakeComputer {
  public:
    // The callbacks keep a pointer to this object, so it must outlive the modem they are given to.
    // They lock because the modem may call them from another thread than the test's.
    sksim::HayesModemLines Lines() {
        return {[this](const std::string& bytes) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    output_ += bytes;
                    changed_.notify_all();
                },
                [this](bool on) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    carrier_.push_back(on);
                    changed_.notify_all();
                },
                [this] {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++rings_;
                    changed_.notify_all();
                }};
    }

    // Waits until the output holds `text` after what earlier calls consumed; returns the output
    // up to and including it, and consumes that ("" after 5 s without it).
    std::string WaitFor(const std::string& text, milliseconds timeout = milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::size_t at = std::string::npos;
        // The whole of the unconsumed output is searched on each change, so a text that arrives in
        // several pieces is still found.
        changed_.wait_for(lock, timeout, [&] {
            at = output_.find(text);
            return at != std::string::npos;
        });
        // After a timeout the output is left as it was, so a later call can still see it.
        if (at == std::string::npos)
            return "";
        // Whatever came before `text` is returned with it. Comparing the result with an exact
        // string therefore also proves that nothing unexpected was sent first.
        std::string got = output_.substr(0, at + text.size());
        output_.erase(0, at + text.size());
        return got;
    }
    // Everything not yet consumed, taken.
    std::string Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string got;
        got.swap(output_);
        return got;
    }
    // The history of changes since the start, not the present state: {true, false} is one call
    // that came up and ended.
    std::vector<bool> Carrier() {
        std::lock_guard<std::mutex> lock(mutex_);
        return carrier_;
    }
    // Waits until the carrier line has changed `n` times.
    bool WaitCarrierChanges(std::size_t n) {
        // Counts from the creation of this object, not from the call, so changes that have already
        // happened satisfy it at once.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, milliseconds(5000), [&] { return carrier_.size() >= n; });
    }
    int Rings() {
        std::lock_guard<std::mutex> lock(mutex_);
        return rings_;
    }
    // Like the carrier changes, `n` is a total: after two earlier rings, waiting for one more
    // takes 3.
    bool WaitRings(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, milliseconds(5000), [&] { return rings_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::vector<bool> carrier_;
    int rings_ = 0;
};

// A far party that records what it is told.
class RecordingParty final : public sksim::FarParty {
  public:
    // Shared between the test and the party, because the modem takes ownership of the party itself
    // and the test needs another way to see what it recorded.
    struct Record {
        std::mutex mutex;
        std::string received;
        int connected = 0;
        int disconnected = 0;
        std::function<void(const std::string&)> toCaller;
    };
    explicit RecordingParty(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    void Connected(std::function<void(const std::string&)> toCaller) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->connected;
        // Kept so that the test can speak as the far party by calling it.
        r_->toCaller = std::move(toCaller);
    }
    void Received(const std::string& bytes) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        r_->received += bytes;
    }
    void Disconnected() override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->disconnected;
    }

  private:
    std::shared_ptr<Record> r_;
};

// 5551234 connects after 50 ms.
sksim::HayesModemOptions FastOptions() {
    sksim::HayesModemOptions options;
    options.numbers = {{"5551234", "CONNECT 115200", 50}};
    return options;
}

class HayesModemTest : public ::testing::Test {
  protected:
    void Start(sksim::HayesModemOptions options = FastOptions(),
               std::unique_ptr<sksim::FarParty> far = sksim::MakeEchoParty()) {
        // The modem gets callbacks into `computer_`, so output and carrier history would carry
        // over if a test started a second one.
        modem_ = std::make_unique<sksim::HayesModem>(std::move(options), computer_.Lines(),
                                                     std::move(far));
    }
    // Sends `command` and returns the output up to the first result line that follows.
    std::string Command(const std::string& command, const std::string& until = "OK\r\n") {
        // While echo is on, the returned text begins with the command itself. Output left over
        // from before is included too.
        modem_->ComputerSent(command);
        return computer_.WaitFor(until);
    }
    // Leaves the modem in data mode with echo off and its output consumed. The ASSERTs return only
    // from this helper, so a test must check HasFatalFailure() before it goes on.
    void Connect() {
        modem_->ComputerSent("ATE0\r");
        // Echo is still on while ATE0 is being typed, so this one command does come back.
        ASSERT_EQ(computer_.WaitFor("OK\r\n"), "ATE0\r\r\nOK\r\n");
        modem_->ComputerSent("ATDT5551234\r");
        ASSERT_EQ(computer_.WaitFor("CONNECT 115200\r\n"), "\r\nCONNECT 115200\r\n");
        ASSERT_TRUE(modem_->DataMode());
    }

    // Declared before `modem_` so that it is destroyed after it; the modem's callbacks point here.
    FakeComputer computer_;
    std::unique_ptr<sksim::HayesModem> modem_;
};

TEST_F(HayesModemTest, EchoesTypedCharactersAndFramesResultsWithCrLf) {
    Start();
    EXPECT_TRUE(modem_->Echo());
    modem_->ComputerSent("A");
    EXPECT_EQ(computer_.WaitFor("A"), "A");  // echoed as it arrives, before the line ends
    modem_->ComputerSent("T\r");
    // The first \r is the echo of the typed one; the result then brings its own \r\n before and
    // after OK.
    EXPECT_EQ(computer_.WaitFor("OK\r\n"), "T\r\r\nOK\r\n");

    EXPECT_EQ(Command("ATE0\r"), "ATE0\r\r\nOK\r\n");
    EXPECT_FALSE(modem_->Echo());
    EXPECT_EQ(Command("AT\r"), "\r\nOK\r\n");
    // Echo was off while this line was typed, so ATE1 itself is not echoed; only the next line is.
    EXPECT_EQ(Command("ATE1\r"), "\r\nOK\r\n");
    EXPECT_EQ(Command("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(HayesModemTest, CommandLinesAnswerAsAModemDoes) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // Several commands may share a line and give one result, with or without spaces. S7=45S7? sets
    // a register and reads it back as three digits, 045, before the OK. An unknown command, a
    // value out of range or a missing argument gives ERROR.
    const Case cases[] = {
        {"AT\r", "\r\nOK\r\n"},
        {"at\r", "\r\nOK\r\n"},
        {"ATZE1M1\r", "\r\nOK\r\n"},
        {"ATE0V1\r", "\r\nOK\r\n"},
        {"AT L2 Q0 X4 B0 &F &C1 &D2 S0=0\r", "\r\nOK\r\n"},
        {"ATS7=45S7?\r", "\r\n045\r\n\r\nOK\r\n"},
        {"~~~ATH0\r", "\r\nOK\r\n"},  // junk before AT is ignored
        {"A\nT\r", "\r\nOK\r\n"},     // line feeds are ignored
        {"AX\bT\r", "\r\nOK\r\n"},    // backspace takes back a character
        {"ATJ\r", "\r\nERROR\r\n"},
        {"ATE2\r", "\r\nERROR\r\n"},
        {"AT&Z\r", "\r\nERROR\r\n"},
        {"ATS\r", "\r\nERROR\r\n"},
        {"ATD\r", "\r\nERROR\r\n"},
        {"ATA\r", "\r\nNO CARRIER\r\n"},  // no call is ringing
        {"ATO\r", "\r\nNO CARRIER\r\n"},  // no call to go back to
    };
    for (const Case& c : cases) {
        // A fresh modem each time: echo on, so the line comes back as typed before the answer.
        FakeComputer computer;
        sksim::HayesModem modem({}, computer.Lines());
        modem.ComputerSent(c.line);
        // The echo is the raw input, with the junk, line feed or backspace still in it, even where
        // the parser drops them: AX\bT comes back unchanged but is answered as AT.
        EXPECT_EQ(computer.WaitFor(c.answer), std::string(c.line) + c.answer)
            << ::testing::PrintToString(std::string(c.line));
    }
    // A line without AT is ignored: nothing but its echo is sent.
    Start();
    modem_->ComputerSent("ATE0\r");
    computer_.WaitFor("OK\r\n");
    modem_->ComputerSent("hello\r");
    modem_->ComputerSent("AT\r");
    // Echo is off, so an ERROR or any other reply to "hello" would stand before this OK and break
    // the match.
    EXPECT_EQ(computer_.WaitFor("OK\r\n"), "\r\nOK\r\n");
}

TEST_F(HayesModemTest, KeepsTheCommandLinesAsTyped) {
    Start();
    // Three command lines in one call. The line feed and the empty line between them leave no
    // entry in the log, while the junk before ATH0 and the mixed case of AtZ are kept.
    modem_->ComputerSent("ATE0\r\n\r+++~~~ATH0\rAtZ\r");
    // One OK for each of the three lines, so all have been carried out before the log is read.
    computer_.WaitFor("OK\r\n");
    computer_.WaitFor("OK\r\n");
    computer_.WaitFor("OK\r\n");
    EXPECT_EQ(modem_->CommandLog(), (std::vector<std::string>{"ATE0", "+++~~~ATH0", "AtZ"}));
    EXPECT_TRUE(modem_->Echo());  // ATZ restored the default
}

TEST_F(HayesModemTest, EachDialResultComesAfterItsDelay) {
    struct Case {
        const char* dial;
        const char* result;
        unsigned delayMs;
        bool online;
    };
    // Numbers are compared by their digits, in the table as well as in the command: "(555) 2000"
    // finds "555 2000". The T or P after ATD, lower case and a closing semicolon make no
    // difference to the match.
    const Case cases[] = {
        {"ATDT555-1234\r", "CONNECT 9600", 150, true},
        {"ATD (555) 2000\r", "BUSY", 100, false},
        {"ATDP5553000\r", "NO CARRIER", 100, false},
        {"atdt5554000\r", "NO DIALTONE", 50, false},
        {"ATDT5555000;\r", "VOICE", 50, false},
        {"ATDT9999\r", "NO CARRIER", 1000, false},  // not in the table
    };
    sksim::HayesModemOptions options;
    options.numbers = {{"5551234", "CONNECT 9600", 150},
                       {"555 2000", "BUSY", 100},
                       {"555-3000", "NO CARRIER", 100},
                       {"5554000", "NO DIALTONE", 50},
                       {"5555000", "VOICE", 50}};
    Start(options);
    modem_->ComputerSent("ATE0\r");
    computer_.WaitFor("OK\r\n");
    for (const Case& c : cases) {
        // Taken before the command is sent, so the measured time can only be longer than the
        // modem's delay. Only the lower bound is checked, which a slow machine cannot break.
        const auto start = Clock::now();
        modem_->ComputerSent(c.dial);
        const std::string want = std::string("\r\n") + c.result + "\r\n";
        EXPECT_EQ(computer_.WaitFor(want), want) << c.dial;
        EXPECT_GE(Clock::now() - start, milliseconds(c.delayMs)) << c.dial;
        EXPECT_EQ(modem_->OnLine(), c.online) << c.dial;
        if (c.online) {
            // The call must end before the next dial, which would otherwise go to the far party as
            // data. The escape and the hang-up each give an OK.
            modem_->ComputerSent("+++ATH\r");
            EXPECT_EQ(computer_.WaitFor("\r\nOK\r\n\r\nOK\r\n"), "\r\nOK\r\n\r\nOK\r\n");
        }
    }
    // Only the one CONNECT raised the carrier; the failed dials never touched it.
    EXPECT_EQ(computer_.Carrier(), (std::vector<bool>{true, false}));
}

TEST_F(HayesModemTest, WithoutATableEveryNumberConnectsAfterOneSecond) {
    Start(sksim::HayesModemOptions{});
    const auto start = Clock::now();
    modem_->ComputerSent("ATDT5551234\r");
    // The echoed line ends in \r alone, so the first \r\n is the one that opens the result. This
    // wait thus lasts until the call connects, and the next one finds only the rest.
    EXPECT_EQ(computer_.WaitFor("\r\n"), "ATDT5551234\r\r\n");
    EXPECT_EQ(computer_.WaitFor("CONNECT 115200\r\n"), "CONNECT 115200\r\n");
    EXPECT_GE(Clock::now() - start, milliseconds(1000));
    EXPECT_TRUE(modem_->OnLine());
    EXPECT_TRUE(modem_->DataMode());
    EXPECT_EQ(computer_.Carrier(), (std::vector<bool>{true}));
}

TEST_F(HayesModemTest, ANumberThatNeverAnswersIsAbortedByAnyCharacter) {
    sksim::HayesModemOptions options;
    // An empty result stands for a number that gives no answer at all, so the dial stays pending
    // until something ends it.
    options.numbers = {{"5550000", "", 0}};
    Start(options);
    modem_->ComputerSent("ATE0\rATDT5550000\r\n");  // the line feed does not abort
    computer_.WaitFor("OK\r\n");
    // 300 ms without a line end shows that neither a result nor an abort message has come.
    EXPECT_EQ(computer_.WaitFor("\r\n", milliseconds(300)), "");
    modem_->ComputerSent("x");
    EXPECT_EQ(computer_.WaitFor("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem_->OnLine());
    EXPECT_EQ(Command("AT\r"), "\r\nOK\r\n");  // the abort key is not part of the next line
    // The call never connected, so the carrier did not move even once.
    EXPECT_TRUE(computer_.Carrier().empty());
}

TEST_F(HayesModemTest, DataModePassesBytesToTheFarPartyUntilTheEscape) {
    auto record = std::make_shared<RecordingParty::Record>();
    Start(FastOptions(), std::make_unique<RecordingParty>(record));
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    // ATH\r passes as plain data here. The two pluses are split over two calls and followed by x,
    // so they do not make an escape and must reach the far party as well.
    modem_->ComputerSent("ATH\rdata+");
    modem_->ComputerSent("+x");
    {
        // Held only inside this block: Received() takes the same mutex, so keeping it would block
        // the modem's next delivery to the party.
        std::lock_guard<std::mutex> lock(record->mutex);
        EXPECT_EQ(record->connected, 1);
        EXPECT_EQ(record->received, "ATH\rdata++x");  // commands mean nothing in data mode
        ASSERT_TRUE(record->toCaller) << "the far party was told of the call";
        record->toCaller("from far");
    }
    EXPECT_EQ(computer_.WaitFor("from far"), "from far");
    EXPECT_TRUE(modem_->DataMode());

    // +++ escapes at once; the call stays up; far-party bytes wait for ATO.
    modem_->ComputerSent("+++");
    EXPECT_EQ(computer_.WaitFor("OK\r\n"), "\r\nOK\r\n");
    EXPECT_TRUE(modem_->OnLine());
    EXPECT_FALSE(modem_->DataMode());
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->toCaller("held");
    }
    // The exact match proves that "held" was not let through in command mode.
    EXPECT_EQ(Command("AT\r"), "\r\nOK\r\n");
    // ATO reports the connection first and only then releases the bytes that waited.
    EXPECT_EQ(Command("ATO\r", "held"), "\r\nCONNECT 115200\r\nheld");
    EXPECT_TRUE(modem_->DataMode());

    // The modem component's default hang-up, sent with no pauses.
    modem_->ComputerSent("+++~~~ATH0\r");
    EXPECT_EQ(computer_.WaitFor("\r\nOK\r\n\r\nOK\r\n"), "\r\nOK\r\n\r\nOK\r\n");
    EXPECT_FALSE(modem_->OnLine());
    EXPECT_EQ(computer_.Carrier(), (std::vector<bool>{true, false}));
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_EQ(record->disconnected, 1);
    // The six pluses are the two escapes. The command lines typed after them, AT, ATO and ~~~ATH0,
    // never reached the party.
    EXPECT_EQ(record->received, "ATH\rdata++x++++++");  // the escapes pass too
}

TEST_F(HayesModemTest, TheEchoPartySendsDataBack) {
    Start();
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    // Connect() turned the modem's own echo off, so this "ping" can only have come back from the
    // far party.
    modem_->ComputerSent("ping");
    EXPECT_EQ(computer_.WaitFor("ping"), "ping");
}

TEST_F(HayesModemTest, DtrDropHangsUpSilentlyAndAFarHangupSaysNoCarrier) {
    Start();
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    modem_->ComputerDtr(false);
    EXPECT_FALSE(modem_->OnLine());
    // Another thread may be performing the modem's actions: the line changes soon after.
    EXPECT_TRUE(computer_.WaitCarrierChanges(2));
    EXPECT_EQ(computer_.Carrier(), (std::vector<bool>{true, false}));
    modem_->ComputerDtr(true);
    EXPECT_EQ(Command("AT\r"), "\r\nOK\r\n");  // in command mode, and nothing came before OK

    // With DTR on again a new call can be dialled, and this one is ended from the other side.
    modem_->ComputerSent("ATD5551234\r");
    EXPECT_EQ(computer_.WaitFor("CONNECT 115200\r\n"), "\r\nCONNECT 115200\r\n");
    modem_->RemoteHangup();
    EXPECT_EQ(computer_.WaitFor("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem_->OnLine());
    // The history still holds the first call, so two calls give four changes.
    EXPECT_EQ(computer_.Carrier(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(HayesModemTest, DtrDropCancelsADialAndAHalfTypedLine) {
    Start();
    // The dial result is due after 50 ms, so DTR has to drop within that time for the test to
    // cancel it. The 300 ms wait below is long enough for a result that was not cancelled to show
    // up.
    modem_->ComputerSent("ATE0\rATDT5551234\r");
    computer_.WaitFor("OK\r\n");
    modem_->ComputerDtr(false);
    modem_->ComputerDtr(true);
    EXPECT_EQ(computer_.WaitFor("\r\n", milliseconds(300)), "");  // the dial result never came
    // J is not a valid command. If the half line survived the drop, the next one would be read as
    // ATJAT and answered with ERROR.
    modem_->ComputerSent("ATJ");
    modem_->ComputerDtr(false);
    modem_->ComputerDtr(true);
    EXPECT_EQ(Command("AT\r"), "\r\nOK\r\n");
}

TEST_F(HayesModemTest, AnIncomingCallRingsUntilAnswered) {
    sksim::HayesModemOptions options;
    options.ringIntervalMs = 100;
    options.answerDelayMs = 50;
    Start(options);
    modem_->ComputerSent("ATE0\r");
    computer_.WaitFor("OK\r\n");
    modem_->IncomingCall();
    ASSERT_TRUE(computer_.WaitRings(2));
    EXPECT_EQ(computer_.WaitFor("RING\r\n"), "\r\nRING\r\n");
    EXPECT_EQ(computer_.WaitFor("RING\r\n"), "\r\nRING\r\n");
    modem_->ComputerSent("ATA\r");
    // Another RING may have been sent before ATA took effect, and it would stand before the
    // CONNECT. So only the opening \r\n is compared, which both have; a timeout gives "" and
    // fails.
    EXPECT_EQ(computer_.WaitFor("CONNECT 115200\r\n").substr(0, 2), "\r\n");
    EXPECT_TRUE(modem_->DataMode());
    EXPECT_EQ(computer_.Carrier(), (std::vector<bool>{true}));
    const int rings = computer_.Rings();
    // Three ring intervals of 100 ms pass here, so a caller still ringing would be noticed in the
    // text and in the count.
    EXPECT_EQ(computer_.WaitFor("RING", milliseconds(300)), "");  // ringing stopped
    EXPECT_EQ(computer_.Rings(), rings);
}

TEST_F(HayesModemTest, ACallerGivesUpAfterMaxRingsOrWhenTheCallEnds) {
    sksim::HayesModemOptions options;
    options.ringIntervalMs = 50;
    Start(options);
    modem_->ComputerSent("ATE0\r");
    computer_.WaitFor("OK\r\n");
    modem_->IncomingCall(2);
    ASSERT_TRUE(computer_.WaitRings(2));
    // The caller gave up one interval after the last ring: nothing to answer any more.
    EXPECT_EQ(computer_.WaitFor("never", milliseconds(300)), "");
    EXPECT_EQ(computer_.Rings(), 2);
    EXPECT_EQ(computer_.Take(), "\r\nRING\r\n\r\nRING\r\n");
    EXPECT_EQ(Command("ATA\r", "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");

    modem_->IncomingCall();
    // The count still includes the two rings of the first call, so 3 means one ring of this one.
    ASSERT_TRUE(computer_.WaitRings(3));
    modem_->EndIncomingCall();
    // Drops the RING text of the ended call, so the answer to ATA can be compared exactly.
    computer_.Take();
    EXPECT_EQ(Command("ATA\r", "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(computer_.Carrier().empty());
}

TEST(LoadNumbers, ReadsAGoodFile) {
    sktest::TempDir dir;
    const std::string path = dir.File("numbers");
    // Besides the plain form this covers a comment, an empty line, a \r\n ending, leading spaces,
    // lower-case results and a missing delay. Eight lines, two of them skipped, give six entries.
    sktest::WriteFile(path,
                      "# test numbers\n"
                      "\n"
                      "555-1234 CONNECT 9600\n"
                      "5552000 busy 250\r\n"
                      "  5553000 NO CARRIER 10\n"
                      "5554000 no dialtone\n"
                      "5555000 VOICE 0\n"
                      "5556000 none\n");
    const auto entries = sksim::LoadNumbers(path);
    // Must hold before the loop, which uses the index of each entry to look into the six of
    // `want`.
    ASSERT_EQ(entries.size(), 6u);
    struct Want {
        const char* number;
        const char* result;
        unsigned delayMs;
    };
    // Numbers lose their dashes and results come out in capitals. The 9600 after CONNECT is the
    // speed and not a delay, so that entry gets the default of 1000 ms. "none" becomes the empty
    // result, a number that never answers.
    const Want want[] = {{"5551234", "CONNECT 9600", 1000}, {"5552000", "BUSY", 250},
                         {"5553000", "NO CARRIER", 10},     {"5554000", "NO DIALTONE", 1000},
                         {"5555000", "VOICE", 0},           {"5556000", "", 1000}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].number, want[i].number) << i;
        EXPECT_EQ(entries[i].result, want[i].result) << i;
        EXPECT_EQ(entries[i].delayMs, want[i].delayMs) << i;
    }
}

TEST(LoadNumbers, NamesTheFileAndLineOfABadLine) {
    sktest::TempDir dir;
    const std::string path = dir.File("numbers");
    // In order: an unknown result, CONNECT without a speed, NO with a wrong second word, a delay
    // that is not a number, a field too many, and no result at all.
    const char* bad[] = {"5551234 RINGING",   "5551234 CONNECT",    "5551234 NO ANSWER",
                         "5551234 BUSY soon", "5551234 BUSY 10 20", "5551234"};
    for (const char* line : bad) {
        sktest::WriteFile(path, std::string("5550000 BUSY\n") + line + "\n");
        try {
            sksim::LoadNumbers(path);
            ADD_FAILURE() << "accepted " << line;
        } catch (const std::runtime_error& e) {
            // rfind with position 0 tests whether the message starts with this text; what follows
            // it is left open.
            EXPECT_EQ(std::string(e.what()).rfind(path + ":2: cannot read \"" + line + "\"", 0), 0u)
                << e.what();
        }
    }
    EXPECT_THROW(sksim::LoadNumbers(dir.File("missing")), std::runtime_error);
}

}  // namespace
