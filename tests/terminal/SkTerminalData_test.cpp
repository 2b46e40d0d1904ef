// The terminal as a client of a comm component, end to end on a virtual null-modem: received
// bytes through each emulation onto the screen, typed keys (driven through the control's key
// events) to the other end, local echo, the capture file and its errors, the order in which a
// block is handled, and the removal notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/TempFiles.h"
#include "support/widgets/TerminalTest.h"
#include "terminal/SkANSIEmulation.h"

namespace {

using namespace skcomm;
using sktest::PumpUntil;

// Logs what the terminal hands it.
class RecordingEmulation : public ISkTerminalEmulation {
  public:
    // Keeps a reference to the caller's log, so the vector has to outlive the emulation; the tests
    // declare it first. The key handlers leave the key as it is, so logging changes nothing in
    // what follows.
    RecordingEmulation(skfw::TComponent* owner, std::vector<std::string>& log)
        : ISkTerminalEmulation(owner), log_(log) {}
    void DataArrived(PSkData data, std::int32_t count) override {
        log_.push_back("emulation:" + std::string(data, static_cast<std::size_t>(count)));
    }
    void KeyDown(std::uint16_t& key, skfw::TShiftState) override {
        log_.push_back("down:" + std::to_string(key));
    }
    void KeyPress(char16_t& key) override {
        log_.push_back("press:" + std::to_string(static_cast<int>(key)));
    }
    void KeyUp(std::uint16_t& key, skfw::TShiftState) override {
        log_.push_back("up:" + std::to_string(key));
    }

  private:
    std::vector<std::string>& log_;
};

// Joins two comm components by a virtual null-modem: the one the terminal is a client of, and
// peer_, which plays the far end. The tests attach the terminal themselves, so a test can also
// feed it blocks by calling DataChanged directly, with no port involved.
class SkTerminalDataTest : public sktest::TerminalTest {
  protected:
    // The peer gets an empty set of monitor events and no handler of its own. What arrives there
    // waits until PeerReceives fetches it with ReadText, so a test decides when the bytes are
    // consumed.
    void SetUp() override {
        TerminalTest::SetUp();
        comm_ = std::make_unique<TSkComm>(nullptr);
        comm_->SetDeviceName("TERM-A");
        peer_.SetDeviceName("TERM-B");
        peer_.SetMonitorEvents({});
        peer_.SetSyncThreads(false);
        peer_.Open();
        comm_->Open();
    }
    void TearDown() override {
        // The pointer is empty once DestroyComm has run, so it is checked first. Both ports are
        // closed before the base class takes the window and terminal down, which stops deliveries
        // during the teardown.
        if (comm_)
            comm_->Close();
        peer_.Close();
        TerminalTest::TearDown();
    }
    TSkComm& Comm() { return *comm_; }
    void DestroyComm() { comm_.reset(); }

    // The peer's bytes until `count` have come (5 s at most, the main thread's work run
    // meanwhile: the terminal writes on it).
    std::string PeerReceives(std::size_t count) {
        // Text may come in pieces, so each poll appends to what is there. Bytes read here are gone
        // from the port: the next call starts with the byte after them. When the time runs out the
        // partial text is returned and the caller's comparison fails, showing what did arrive.
        // More than `count` bytes can come back too, which exposes bytes that should not have been
        // sent.
        std::string got;
        PumpUntil([&] {
            got += peer_.ReadText();
            return got.size() >= count;
        });
        return got;
    }
    // Sends from the far end and waits until the terminal has been handed `count` bytes.
    void FarEndSends(const std::string& bytes) {
        std::size_t seen = 0;
        const TDataReceivedEvent previous = T().OnDataReceived();
        // Counts the bytes through the terminal's own event and passes each block on to the
        // handler that was installed before, so a test's handler keeps working while this one is
        // in place.
        T().SetOnDataReceived([&](skfw::TObject* sender, PSkData data, std::int32_t count) {
            seen += static_cast<std::size_t>(count);
            if (previous)
                previous(sender, data, count);
        });
        peer_.WriteText(bytes);
        EXPECT_TRUE(PumpUntil([&] { return seen >= bytes.size(); }))
            << seen << " of " << bytes.size() << " bytes came";
        // The counting handler refers to locals of this function, so it has to be taken off before
        // the return, also when the wait has failed.
        T().SetOnDataReceived(previous);
    }
    // Reads a row cell by cell; row 0 is the bottom one. On a blank row find_last_not_of gives
    // npos, and npos + 1 wraps to 0, so the result is an empty string.
    std::string Row(int y) {
        std::string row;
        for (int x = 0; x < T().Columns(); ++x)
            row += static_cast<char>(T().GetCharacter(x, y));
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }
    // Keys typed into the focused terminal.
    void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(T().Widget(), key, modifiers);
    }
    void Focus() {
        // The window has to be active before the terminal can hold the keyboard focus, and the
        // events are run so that the focus change has taken effect when it is checked.
        ActivateWindow();
        T().SetFocus();
        ProcessEvents();
        ASSERT_TRUE(T().Focused());
    }

    // Declared before both components, so the cable is constructed before they are and destroyed
    // after them. comm_, declared last, goes first.
    skos::VirtualNullModem cable_{"TERM-A", "TERM-B"};
    TSkComm peer_{nullptr};
    sktest::TempDir dir_{"skcomm-terminal-data"};

  private:
    std::unique_ptr<TSkComm> comm_;
};

TEST_F(SkTerminalDataTest, BytesFromTheFarEndAppearThroughEachEmulation) {
    T().SetComm(&Comm());
    {
        TSkTTYEmulation tty(nullptr);
        T().SetEmulation(&tty);
        // CR LF makes one line step, which lifts "plain" to row 1. The escape sequence is plain
        // text to this emulation, so row 0 holds eight characters: ESC, [, 3, 1, m and the word.
        FarEndSends("plain\r\n\x1b[31mred");
        EXPECT_EQ(Row(1), "plain");
        EXPECT_EQ(Row(0), "\x1b[31mred");
        T().SetEmulation(nullptr);
    }
    T().ClearAll();
    // The first half left the caret behind its eight characters on row 0; the second half has to
    // start from column 0 again to compare the same columns.
    T().GotoXY(0, 0);
    TSkANSIEmulation ansi(nullptr);
    T().SetEmulation(&ansi);
    // "red" takes columns 0 to 2 in red, ESC [m goes back to the terminal's colours, and the erase
    // sequence is dropped without clearing "plain" or "red". The "!" therefore lands in column 3
    // in white.
    FarEndSends("plain\r\n\x1b[31mred\x1b[m\x1b[2J!");
    EXPECT_EQ(Row(1), "plain");
    EXPECT_EQ(Row(0), "red!");
    EXPECT_EQ(T().GetCharacterColor(0, 0), skfw::clRed);
    EXPECT_EQ(T().GetCharacterColor(3, 0), skfw::clWhite);
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, TypedKeysReachTheFarEndEnterAsCrLf) {
    T().SetComm(&Comm());
    Focus();
    TSkTTYEmulation tty(nullptr);
    TSkANSIEmulation ansi(nullptr);
    // Both emulations translate keys alike, so one loop serves them. The second pass also needs
    // the far end's buffer to be empty, which the exact comparison in the first pass has made sure
    // of.
    for (ISkTerminalEmulation* emulation :
         {static_cast<ISkTerminalEmulation*>(&tty), static_cast<ISkTerminalEmulation*>(&ansi)}) {
        T().SetEmulation(emulation);
        Type(Qt::Key_A);
        QTest::keyClick(T().Widget(), 'B', Qt::ShiftModifier);
        Type(Qt::Key_Return);
        Type(Qt::Key_1);
        // Four keys give five bytes, because Enter is sent as CR and LF. The order shows that the
        // pair stays between "aB" and "1".
        EXPECT_EQ(PeerReceives(5), "aB\r\n1");
        // Nothing is echoed unless asked.
        EXPECT_EQ(Row(0), "");
    }
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, LocalEchoInItsColourAndAnOnKeyPressThatSwallowsTheKey) {
    T().SetComm(&Comm());
    Focus();
    TSkTTYEmulation tty(nullptr);
    T().SetEmulation(&tty);
    T().SetLocalEcho(true);
    T().SetLocalEchoColor(skfw::clYellow);
    // A background other than the default shows that an echoed character takes its foreground from
    // the echo colour and its background from the terminal.
    T().SetColor(skfw::clNavy);
    Type(Qt::Key_A);
    EXPECT_EQ(PeerReceives(1), "a");
    EXPECT_EQ(T().GetCharacter(0, 0), 'a');
    EXPECT_EQ(T().GetCharacterColor(0, 0), skfw::clYellow);
    EXPECT_EQ(T().GetCharacterBackground(0, 0), skfw::clNavy);
    // An echoed Enter makes a line step.
    Type(Qt::Key_Return);
    EXPECT_EQ(PeerReceives(2), "\r\n");
    EXPECT_EQ(Row(1), "a");
    // A handler that sets the key to 0: neither echoed nor sent (the next key is the first
    // byte that arrives).
    T().SetOnKeyPress([](skfw::TObject*, char16_t& key) {
        if (key == u'x')
            key = 0;
    });
    // X is zeroed by the handler and Y passes. Had X been sent, it would have arrived ahead of
    // "y"; had it been echoed, row 0 would read "xy".
    Type(Qt::Key_X);
    Type(Qt::Key_Y);
    EXPECT_EQ(PeerReceives(1), "y");
    EXPECT_EQ(Row(0), "y");
    // A handler that changes the key: the new one is echoed and sent.
    T().SetOnKeyPress([](skfw::TObject*, char16_t& key) { key = u'z'; });
    // The handler turns "q" into "z" before the echo and the sending, so both ends see "z". It
    // follows the "y" already on the row, giving "yz".
    Type(Qt::Key_Q);
    EXPECT_EQ(PeerReceives(1), "z");
    EXPECT_EQ(Row(0), "yz");
    T().SetOnKeyPress({});
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, WithoutAnEmulationDataIsReportedButNotShownAndKeysGoNowhere) {
    T().SetComm(&Comm());
    // Local echo is on to show that it too depends on an emulation: the key typed further down
    // leaves the row blank.
    T().SetLocalEcho(true);
    std::string reported;
    T().SetOnDataReceived([&](skfw::TObject* sender, PSkData data, std::int32_t count) {
        EXPECT_EQ(sender, &T());
        reported.append(data, static_cast<std::size_t>(count));
    });
    FarEndSends("hello");
    EXPECT_EQ(reported, "hello");
    EXPECT_EQ(Row(0), "");
    Focus();
    Type(Qt::Key_A);
    EXPECT_EQ(Row(0), "");
    // Then with an emulation the next key is the first the far end receives.
    TSkTTYEmulation tty(nullptr);
    T().SetEmulation(&tty);
    Type(Qt::Key_B);
    // This is also the check on the "a" typed before the emulation was set. Had it been sent, it
    // would still be waiting in the peer's buffer and would come out before "b".
    EXPECT_EQ(PeerReceives(1), "b");
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, EachBlockIsCapturedThenReportedThenHandedToTheEmulation) {
    std::vector<std::string> log;
    RecordingEmulation emulation(nullptr, log);
    const std::string file = dir_.File("order.cap");
    T().SetComm(&Comm());
    T().SetEmulation(&emulation);
    T().SetCaptureFile(file);
    T().SetCapture(true);
    // Reading the file inside the event shows that the block has been written through to the file
    // by then, not merely put in a buffer that is emptied when capture ends.
    T().SetOnDataReceived([&](skfw::TObject*, PSkData data, std::int32_t count) {
        // The block is in the file already.
        log.push_back("event:" + std::string(data, static_cast<std::size_t>(count)) +
                      " file:" + sktest::ReadFile(file));
    });
    // Called directly instead of sending through the cable: the block stays whole and is handled
    // before the call returns, so the log can be compared at once.
    T().DataChanged("AB", 2);
    EXPECT_EQ(log, (std::vector<std::string>{"event:AB file:AB", "emulation:AB"}));
    T().SetCapture(false);
    T().SetOnDataReceived({});
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, TheCaptureFileIsAppendedToOrTruncated) {
    T().SetComm(&Comm());
    TSkANSIEmulation ansi(nullptr);
    T().SetEmulation(&ansi);
    const std::string file = dir_.File("session.cap");
    const std::string old(100, 'o');
    const std::string received = "\x1b[31mten\r\n";  // ten bytes, kept as received
    ASSERT_EQ(received.size(), 10u);
    struct Case {
        bool append;
        std::string expected;
    } cases[] = {{true, old + received}, {false, received}};
    for (const Case& c : cases) {
        // Each case starts from the same 100 bytes, since the case before has changed the file.
        // Appending ten bytes gives 110; truncating leaves the ten alone.
        sktest::WriteFile(file, old);
        T().SetCaptureAppend(c.append);
        T().SetCaptureFile(file);
        T().SetCapture(true);
        FarEndSends(received);
        // Capture is turned off before the file is read, so the comparison sees the finished file.
        T().SetCapture(false);
        EXPECT_EQ(sktest::ReadFile(file), c.expected) << (c.append ? "appended" : "truncated");
    }
    // Typed and echoed characters are not captured.
    T().SetCaptureAppend(false);
    // The truncating case left ten bytes in this file. Finding it empty at the end therefore shows
    // two things: starting without append discards the old content, and the typed "k" was not
    // written although it was sent and echoed.
    T().SetCapture(true);
    T().SetLocalEcho(true);
    Focus();
    Type(Qt::Key_K);
    EXPECT_EQ(PeerReceives(1), "k");
    T().SetCapture(false);
    EXPECT_EQ(sktest::ReadFile(file), "");
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, CaptureErrorsNameTheFileAndTheReason) {
    std::vector<std::string> log;
    RecordingEmulation emulation(nullptr, log);
    T().SetEmulation(&emulation);
    T().SetOnDataReceived([&](skfw::TObject*, PSkData, std::int32_t) { log.push_back("event"); });
    // Returns the message of the exception that DataChanged lets through, or an empty string when
    // the block went through without one, which matches none of the expected messages.
    const auto failure = [&](const std::string& block) -> std::string {
        try {
            T().DataChanged(block.data(), static_cast<std::int32_t>(block.size()));
        } catch (const skfw::EInOutError& e) {
            return e.Message();
        }
        return "";
    };
    const std::string missing = dir_.File("no-such-folder/x.cap");
    // The table covers each stage at which capture can fail: no name at all, creating the file,
    // opening an existing one for append, and writing. Append does not create a missing file,
    // hence "open" instead of "create" in its message. /dev/full can be opened, but each write to
    // it fails for lack of space.
    struct Case {
        const char* name;
        std::string file;
        bool append;
        std::string message;
    } cases[] = {
        {"no file name", "", false,
         "Cannot write to the capture file: Capture is on and no CaptureFile is named"},
        {"a folder that does not exist", missing, false,
         "Cannot create capture file \"" + missing + "\": No such file or directory"},
        {"appending to a file that does not exist", dir_.File("new.cap"), true,
         "Cannot open capture file \"" + dir_.File("new.cap") + "\": No such file or directory"},
        {"a full device", "/dev/full", false,
         "Cannot write to capture file \"/dev/full\": No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T().SetCaptureAppend(c.append);
        T().SetCaptureFile(c.file);
        T().SetCapture(true);  // raises nothing at once
        EXPECT_EQ(failure("ab"), c.message);
        EXPECT_EQ(failure("cd"), c.message);  // capture stays on: the next block fails alike
        // The capture comes first in the handling of a block, so its exception stops both later
        // steps: neither the event nor the emulation has logged anything after two failed blocks.
        EXPECT_TRUE(log.empty()) << "a block whose capture failed went on";
        T().SetCapture(false);
        T().DataChanged("ok", 2);  // capture off: the blocks go on again
        EXPECT_EQ(log, (std::vector<std::string>{"event", "emulation:ok"}));
        log.clear();
    }
    T().SetOnDataReceived({});
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, ACaptureErrorFromTheComponentsDeliveryReachesTheExceptionHandler) {
    // Has to exist before the bytes are sent: the exception is raised while the component delivers
    // them, with no call of the test's on the stack that could catch it.
    sktest::ExceptionCapture errors;
    T().SetComm(&Comm());
    TSkTTYEmulation tty(nullptr);
    T().SetEmulation(&tty);
    T().SetCapture(true);  // no CaptureFile
    peer_.WriteText("lost?");
    // FarEndSends cannot be used for this block. It counts bytes through the data event, which is
    // not raised when the capture fails, so the wait is for the error message.
    EXPECT_TRUE(PumpUntil([&] { return !errors.Messages().empty(); }));
    EXPECT_EQ(errors.Messages().front(),
              "Cannot write to the capture file: Capture is on and no CaptureFile is named");
    EXPECT_EQ(Row(0), "");  // not shown
    T().SetCapture(false);
    // The failed block is lost and not delivered again: "shown" begins at column 0. The component
    // goes on delivering after the exception.
    FarEndSends("shown");
    EXPECT_EQ(Row(0), "shown");
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, ChangingTheFileWhileCapturingFailsAtOnceAndKeepsTheOldName) {
    const std::string first = dir_.File("first.cap");
    const std::string bad = dir_.File("missing/second.cap");
    T().SetCaptureFile(first);
    T().SetCapture(true);
    T().DataChanged("1", 1);
    const std::string expected =
        "Cannot create capture file \"" + bad + "\": No such file or directory";
    EXPECT_EQ(sktest::ErrorOf<skfw::EInOutError>([&] { T().SetCaptureFile(bad); }), expected);
    EXPECT_EQ(T().CaptureFile(), first);
    EXPECT_TRUE(T().Capture());
    // CaptureFile still names the first file, yet the next block fails with the error of the bad
    // one. The block is not written to the first file either, which holds just "1" at the end.
    EXPECT_EQ(sktest::ErrorOf<skfw::EInOutError>([&] { T().DataChanged("2", 1); }), expected);
    // A good name opens that file at once.
    const std::string second = dir_.File("second.cap");
    // A successful change while capture is on needs no switching off and on; the next block goes
    // to the new file.
    T().SetCaptureFile(second);
    T().DataChanged("3", 1);
    T().SetCapture(false);
    EXPECT_EQ(sktest::ReadFile(first), "1");
    EXPECT_EQ(sktest::ReadFile(second), "3");
}

TEST_F(SkTerminalDataTest, DestroyingTheTerminalClosesItsCaptureFileWithEverythingInIt) {
    const std::string file = dir_.File("kept.cap");
    T().SetComm(&Comm());
    T().SetCaptureFile(file);
    T().SetCapture(true);
    FarEndSends(std::string(1500, 'k'));
    // Counts this process's descriptors that point to the file, by following the links in
    // /proc/self/fd. An entry can vanish during the walk, so the error is taken as a code: the
    // path is then empty and does not match.
    const auto openOnFile = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ignored;
            if (std::filesystem::read_symlink(entry.path(), ignored) == file)
                ++n;
        }
        return n;
    };
    EXPECT_EQ(openOnFile(), 1);
    // Capture is still on here, so closing the file and keeping all 1500 bytes is up to the
    // terminal's destructor, which also takes the terminal off the component's client list.
    DestroyTerminal();
    EXPECT_EQ(openOnFile(), 0);
    EXPECT_EQ(sktest::ReadFile(file), std::string(1500, 'k'));
    EXPECT_EQ(Comm().ClientCount(), 0);
}

TEST_F(SkTerminalDataTest, RemovalNotificationsClearTheReferencesBothWays) {
    // Emulation and comm component owned by the same owner as the terminal's, destroyed first.
    skfw::TComponent owner(nullptr);
    auto* emulation = skfw::TComponent::CreateOwned<TSkANSIEmulation>(&owner);
    auto* comm = skfw::TComponent::CreateOwned<TSkComm>(&owner);
    T().SetEmulation(emulation);
    T().SetComm(comm);
    EXPECT_EQ(emulation->Terminal(), &T());
    EXPECT_EQ(comm->ClientCount(), 1);
    delete emulation;
    EXPECT_EQ(T().Emulation(), nullptr);
    delete comm;
    EXPECT_EQ(T().Comm(), nullptr);
    // With no comm component the write calls report failure through their results, false or a
    // count of 0, and raise nothing.
    EXPECT_FALSE(T().WriteChar('x'));
    EXPECT_EQ(T().WriteBuf("x", 1), 0);
    EXPECT_FALSE(T().WriteText("x"));

    // A comm component without an owner in common is also forgotten.
    T().SetComm(&Comm());
    {
        TSkComm other(nullptr);
        // Assigning another component first takes the terminal off the old one, so it is a client
        // of one component at a time. `other` is destroyed at the end of this scope while still
        // assigned.
        T().SetComm(&other);
        EXPECT_EQ(Comm().ClientCount(), 0);
        EXPECT_EQ(other.ClientCount(), 1);
    }
    EXPECT_EQ(T().Comm(), nullptr);

    // The terminal destroyed: the emulation has no terminal and the comm component no client;
    // later blocks change nothing but the emulation's state.
    TSkTTYEmulation tty(nullptr);
    T().SetEmulation(&tty);
    T().SetComm(&Comm());
    DestroyTerminal();
    EXPECT_EQ(tty.Terminal(), nullptr);
    EXPECT_EQ(Comm().ClientCount(), 0);
    tty.DataArrived("after", 5);
}

TEST_F(SkTerminalDataTest, AnEmulationServesTheTerminalItWasAssignedToLast) {
    TSkANSIEmulation ansi(nullptr);
    auto second = std::make_unique<TSkTerminal>(nullptr);
    second->SetParentWidget(&Window());
    T().SetEmulation(&ansi);
    // The emulation now points to the second terminal, but the first keeps its own reference to
    // it. Both terminals pass their blocks to the same emulation, which draws on the last one.
    second->SetEmulation(&ansi);
    EXPECT_EQ(ansi.Terminal(), second.get());
    T().DataChanged("to the second", 13);  // the first terminal still hands its data on
    EXPECT_EQ(Row(0), "");
    EXPECT_EQ(second->GetCharacter(0, 0), 't');
    // The emulation does not fall back to the first terminal. The first still refers to it, so its
    // next block reaches an emulation that has nowhere to draw.
    second.reset();
    EXPECT_EQ(ansi.Terminal(), nullptr);
    EXPECT_EQ(T().Emulation(), &ansi);
    T().DataChanged("x", 1);  // no terminal to draw on: nothing happens
    EXPECT_EQ(Row(0), "");
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalDataTest, KeyEventsReachTheEmulationUnlessAHandlerSwallowsThem) {
    std::vector<std::string> log;
    RecordingEmulation emulation(nullptr, log);
    T().SetEmulation(&emulation);
    Focus();
    OtherWidget();
    Type(Qt::Key_A);
    // Down and up carry the key code, 65 for the A key; press carries the character, 97 for the
    // lower-case letter, since Shift is not held.
    EXPECT_EQ(log, (std::vector<std::string>{"down:65", "press:97", "up:65"}));
    log.clear();
    // Tab moves the focus on, unless WantAllKeys (its release may still come here).
    Type(Qt::Key_Tab);
    EXPECT_TRUE(log.empty() || log == std::vector<std::string>{"up:9"});
    log.clear();
    T().SetFocus();
    T().SetWantAllKeys(true);
    Type(Qt::Key_Tab);
    EXPECT_EQ(log, (std::vector<std::string>{"down:9", "press:9", "up:9"}));
    log.clear();
    T().SetOnKeyDown([](skfw::TObject*, std::uint16_t& key, skfw::TShiftState) { key = 0; });
    T().SetOnKeyUp([](skfw::TObject*, std::uint16_t& key, skfw::TShiftState) { key = 0; });
    Type(Qt::Key_A);
    // Zeroing the key in the down handler keeps it from the emulation's KeyDown but does not
    // suppress the character: KeyPress still gets 97. Down and up are swallowed independently of
    // it.
    EXPECT_EQ(log, (std::vector<std::string>{"press:97"}));
    T().SetOnKeyDown({});
    T().SetOnKeyUp({});
    T().SetEmulation(nullptr);
}

}  // namespace
