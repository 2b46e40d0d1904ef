// The message capture and the string watch: streams cut into blocks at every place, caret
// notation and byte 0, handlers that fail or edit the watched strings, and delivery from a comm
// component on either thread.
#include "components/SkSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/Application.h"
#include "framework/Strings.h"
#include "support/CommPair.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

using Events = std::vector<std::string>;

void Feed(TSkCommComponent& component, const std::string& block) {
    component.DataChanged(block.data(), static_cast<std::int32_t>(block.size()));
}

enum class Kind { Capture, Watch };

struct StreamCase {
    const char* name;
    Kind kind;
    // Capture: the start and finish markers; Watch: the watched lines (first) and "case" for
    // CaseSensitive (second).
    std::string first;
    std::string second;
    int maxMsgLen;
    std::string stream;
    Events expected;  // Capture: the messages; Watch: the indexes
};

// A new component set up for the case, fed the stream in the given blocks; what it reported.
Events RunStream(const StreamCase& c, const std::vector<std::string>& blocks) {
    Events got;
    if (c.kind == Kind::Capture) {
        TSkCapture capture(nullptr);
        capture.SetDataStart(c.first);
        capture.SetDataFinish(c.second);
        capture.SetMaxMsgLen(c.maxMsgLen);
        capture.SetOnMessage([&](skfw::TObject*, const std::string& data) { got.push_back(data); });
        for (const std::string& block : blocks)
            Feed(capture, block);
    } else {
        TSkWaitMessage watch(nullptr);
        watch.Strings()->SetText(c.first);
        watch.SetCaseSensitive(c.second == "case");
        watch.SetOnMessage(
            [&](skfw::TObject*, std::int32_t index) { got.push_back(std::to_string(index)); });
        for (const std::string& block : blocks)
            Feed(watch, block);
    }
    return got;
}

using std::string_literals::operator""s;

const std::vector<StreamCase> kStreamCases = {
    // The capture.
    {"STX and ETX", Kind::Capture, "^B", "^C", 999, "\x02HI\x03\x02XY\x03", {"HI", "XY"}},
    {"two-character finish",
     Kind::Capture,
     "^B",
     "^M^J",
     999,
     "\x02"
     "AB\r\n",
     {"AB"}},
    {"a long message keeps its end",
     Kind::Capture,
     "^B",
     "^C",
     3,
     "\x02"
     "abcdef\x03",
     {"def"}},
    {"both markers empty: never a message", Kind::Capture, "", "", 999, "one\rtwo\x03", {}},
    {"no start marker", Kind::Capture, "", "^M", 999, "ONE\rTWO\r", {"ONE", "TWO"}},
    {"no start marker, CR LF lines", Kind::Capture, "", "^M", 999, "a\r\nb\r", {"a", "\nb"}},
    {"a byte 0 is a space",
     Kind::Capture,
     "^B",
     "^C",
     999,
     "\x02"
     "A\0B\x03"s,
     {"A B"}},
    {"a start marker inside a message is data",
     Kind::Capture,
     "<<",
     ">>",
     999,
     "x<<a<<b>>y",
     {"a<<b"}},
    {"a partial finish marker is data", Kind::Capture, "[", "END", 999, "[xENxEND", {"xENx"}},
    {"an overlapping start marker", Kind::Capture, "ab", ".", 999, "aabX.", {"X"}},
    {"lower-case caret letters", Kind::Capture, "^b", "^c", 999, "\x02q\x03", {"q"}},
    {"a negative length counts as 0",
     Kind::Capture,
     "^B",
     "^C",
     -5,
     "\x02"
     "abc\x03\x02\x03",
     {"", ""}},
    {"nothing before the start marker",
     Kind::Capture,
     "^B",
     "^C",
     999,
     "noise\x03\x02ok\x03",
     {"ok"}},
    // The string watch.
    {"case-insensitive by default", Kind::Watch, "OK\nERROR", "", 0, "xxokERROR", {"0", "1"}},
    {"case-sensitive", Kind::Watch, "OK\nERROR", "case", 0, "ok Error OK", {"0"}},
    {"overlapping occurrences", Kind::Watch, "aa", "", 0, "aaa", {"0", "0"}},
    {"strings ending together, in index order",
     Kind::Watch,
     "ABC\nBC\nC",
     "",
     0,
     "xABC",
     {"0", "1", "2"}},
    {"an empty line never matches", Kind::Watch, "\nx", "", 0, "x", {"1"}},
    {"caret notation", Kind::Watch, "^M^J\n^m", "", 0, "a\r\nb", {"1", "0"}},
    {"a space matches a byte 0", Kind::Watch, "a b", "", 0, "a\0b"s, {"0"}},
    {"only ASCII letters ignore case",
     Kind::Watch,
     "\xe9t\xe9",
     "",
     0,
     "\xc9T\xc9 \xe9T\xe9",
     {"0"}},
    {"a string once is reported once", Kind::Watch, "CONNECT", "", 0, "CONNECT 9600\r\n", {"0"}},
};

class StreamSplits : public ::testing::TestWithParam<StreamCase> {};

// The state lives between blocks: a stream cut into two or three blocks anywhere gives what the
// whole stream gives in one block.
TEST_P(StreamSplits, EveryCutGivesTheSameResult) {
    const StreamCase& c = GetParam();
    const std::string& s = c.stream;
    ASSERT_EQ(RunStream(c, {s}), c.expected);
    for (std::size_t i = 0; i <= s.size(); ++i) {
        EXPECT_EQ(RunStream(c, {s.substr(0, i), s.substr(i)}), c.expected) << "cut at " << i;
        for (std::size_t j = i; j <= s.size(); ++j) {
            EXPECT_EQ(RunStream(c, {s.substr(0, i), s.substr(i, j - i), s.substr(j)}), c.expected)
                << "cuts at " << i << " and " << j;
        }
    }
    // And one character at a time.
    std::vector<std::string> singles;
    for (const char ch : s)
        singles.emplace_back(1, ch);
    EXPECT_EQ(RunStream(c, singles), c.expected);
}

std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info) {
    std::string name;
    for (const char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(CaptureAndWatch, StreamSplits, ::testing::ValuesIn(kStreamCases),
                         CaseName);

TEST(TSkCapture, Defaults) {
    TSkCapture capture(nullptr);
    EXPECT_EQ(capture.MaxMsgLen(), 999);
    EXPECT_EQ(capture.DataStart(), "");
    EXPECT_EQ(capture.DataFinish(), "");
    EXPECT_TRUE(capture.GetActive());
}

TEST(TSkCapture, ResetDropsAPartMessageAndMarkerChangesKeepTheState) {
    TSkCapture capture(nullptr);
    Events got;
    capture.SetOnMessage([&](skfw::TObject*, const std::string& data) { got.push_back(data); });
    capture.SetDataStart("^B");
    capture.SetDataFinish("^C");
    Feed(capture,
         "\x02"
         "abc");
    capture.Reset();
    Feed(capture, "def\x03");
    EXPECT_TRUE(got.empty());
    // A new finish marker set while capturing ends the message that is being collected.
    Feed(capture,
         "\x02"
         "ab");
    capture.SetDataFinish("!");
    Feed(capture, "c!");
    EXPECT_EQ(got, Events{"abc"});
}

TEST(TSkCapture, AFailingHandlerIsReportedAndCapturingGoesOn) {
    sktest::ExceptionCapture exceptions;
    TSkCapture capture(nullptr);
    capture.SetDataStart("^B");
    capture.SetDataFinish("^C");
    Events got;
    capture.SetOnMessage([&](skfw::TObject* sender, const std::string& data) {
        EXPECT_EQ(sender, &capture);
        got.push_back(data);
        if (data == "A")
            throw std::runtime_error("handler failed");
    });
    Feed(capture,
         "\x02"
         "A\x03\x02"
         "B\x03");
    EXPECT_EQ(got, (Events{"A", "B"}));
    EXPECT_EQ(exceptions.Messages(), Events{"handler failed"});
    ASSERT_EQ(exceptions.Senders().size(), 1u);
    EXPECT_EQ(exceptions.Senders()[0], &capture);
}

TEST(TSkWaitMessage, Defaults) {
    TSkWaitMessage watch(nullptr);
    EXPECT_FALSE(watch.CaseSensitive());
    EXPECT_EQ(watch.Strings()->Count(), 0);
    EXPECT_TRUE(watch.GetActive());
    Feed(watch, "anything");  // nothing to watch: nothing happens
}

// A failing handler is not caught: the rest of the block is not examined. The string it failed
// for is found again in later blocks, as often as it occurs there and no more.
TEST(TSkWaitMessage, AFailingHandlerEndsTheBlockAndLaterOccurrencesAreFound) {
    struct Case {
        const char* name;
        const char* lines;
        std::vector<std::string> blocks;  // the first event of the first block raises
        Events expected;
    };
    const std::vector<Case> cases = {
        {"one character", "a", {"aaa", "a", "xa"}, {"0", "0", "0"}},
        {"a longer string", "OK", {"xx OK", "xx OK yy", "OK"}, {"0", "0", "0"}},
        {"case-blind", "ok", {"OK", "Ok!", "oK"}, {"0", "0", "0"}},
        // The failing character completed the window: a character that does not complete it
        // again finds nothing.
        {"no false match after", "ab", {"ab", "b", "ab"}, {"0", "0"}},
        {"two strings", "RING\nOK", {"OK RING", "RING OK"}, {"1", "0", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSkWaitMessage watch(nullptr);
        watch.Strings()->SetText(c.lines);
        Events got;
        watch.SetOnMessage([&](skfw::TObject*, std::int32_t index) {
            got.push_back(std::to_string(index));
            if (got.size() == 1)
                throw std::runtime_error("handler failed");
        });
        EXPECT_THROW(Feed(watch, c.blocks[0]), std::runtime_error);
        for (std::size_t i = 1; i < c.blocks.size(); ++i)
            Feed(watch, c.blocks[i]);
        EXPECT_EQ(got, c.expected);
    }
}

// Every change of Strings, in place or by assignment, starts all windows again.
TEST(TSkWaitMessage, ChangingStringsEmptiesTheWindows) {
    TSkWaitMessage watch(nullptr);
    Events got;
    watch.SetOnMessage(
        [&](skfw::TObject*, std::int32_t index) { got.push_back(std::to_string(index)); });
    watch.Strings()->SetText("OK\nERROR");
    Feed(watch, "ERR");
    watch.Strings()->Add("BUSY");  // edited in place
    Feed(watch, "OR");
    EXPECT_TRUE(got.empty());

    Feed(watch, "ERR");
    skfw::TStringList other;
    other.SetText("NO CARRIER\nERROR");
    watch.SetStrings(&other);
    EXPECT_EQ(watch.Strings()->Text(), other.Text());
    Feed(watch, "OR");
    EXPECT_TRUE(got.empty());
    Feed(watch, "ERROR");
    EXPECT_EQ(got, Events{"1"});

    // Toggling the case rule keeps the windows.
    watch.SetCaseSensitive(true);
    Feed(watch, "ERR");
    watch.SetCaseSensitive(false);
    Feed(watch, "or");
    EXPECT_EQ(got, (Events{"1", "1"}));

    // The end of loading from a form starts them again too.
    Feed(watch, "ERR");
    watch.BeginLoading();
    watch.EndLoading();
    Feed(watch, "OR");
    EXPECT_EQ(got, (Events{"1", "1"}));
}

// A handler that edits Strings ends the examination of that character; the next characters are
// compared with the new lines from empty windows.
TEST(TSkWaitMessage, AHandlerEditingStrings) {
    struct Case {
        const char* name;
        const char* lines;
        std::function<void(skfw::TStrings&)> edit;  // run at the first event
        const char* stream;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"clears the list", "a\na\na", [](skfw::TStrings& s) { s.Clear(); }, "aaa", {"0"}},
        {"deletes a later line",
         "ab\nb",
         [](skfw::TStrings& s) { s.Delete(1); },
         "abab",
         {"0", "0"}},
        {"adds lines",
         "x",
         [](skfw::TStrings& s) { s.SetText("q\nr\nxy\nx"); },
         "xxyx",
         {"0", "3", "2", "3"}},
        {"replaces the list with a longer one",
         "b\nb",
         [](skfw::TStrings& s) { s.SetText("1\n2\n3\n4\n5\nbb"); },
         "bbb",
         {"0", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSkWaitMessage watch(nullptr);
        watch.Strings()->SetText(c.lines);
        Events got;
        bool edited = false;
        watch.SetOnMessage([&](skfw::TObject*, std::int32_t index) {
            got.push_back(std::to_string(index));
            if (!edited) {
                edited = true;
                c.edit(*watch.Strings());
            }
        });
        Feed(watch, c.stream);
        EXPECT_EQ(got, c.expected);
    }
}

// Both components on one comm component, fed by the other end of a virtual null-modem.
TEST_F(CommPairTest, CaptureAndWatchOnAComm) {
    Events captured;
    Events watched;
    TSkCapture capture(nullptr);
    capture.SetDataStart("^B");
    capture.SetDataFinish("^C");
    capture.SetOnMessage(
        [&](skfw::TObject*, const std::string& data) { captured.push_back(data); });
    TSkWaitMessage watch(nullptr);
    watch.Strings()->SetText("RING\nok");
    watch.SetOnMessage(
        [&](skfw::TObject*, std::int32_t index) { watched.push_back(std::to_string(index)); });
    capture.SetComm(&comm);
    watch.SetComm(&comm);
    peer.Open();
    comm.Open();
    ASSERT_TRUE(
        peer.WriteText("\x02"
                       "HI\x03"
                       "RI"));
    ASSERT_TRUE(
        peer.WriteText("NG\x02"
                       "X\0Y\x03 OK"s));
    EXPECT_TRUE(sktest::PumpUntil([&] { return captured.size() >= 2 && watched.size() >= 2; }));
    EXPECT_EQ(captured, (Events{"HI", "X Y"}));
    EXPECT_EQ(watched, (Events{"0", "1"}));
    comm.Close();
}

// Over a port the exception of a failing handler reaches the application's handler through the
// comm component's hand-off; the string is reported again when it comes in a later block.
TEST_F(CommPairTest, AWatchedStringIsFoundAgainAfterAFailingHandler) {
    sktest::ExceptionCapture exceptions;
    TSkWaitMessage watch(nullptr);
    watch.Strings()->SetText("OK");
    Events got;
    watch.SetOnMessage([&](skfw::TObject*, std::int32_t index) {
        got.push_back(std::to_string(index));
        if (got.size() == 1)
            throw std::runtime_error("handler failed");
    });
    watch.SetComm(&comm);
    peer.Open();
    comm.Open();
    ASSERT_TRUE(peer.WriteText("xx OK"));
    ASSERT_TRUE(sktest::PumpUntil([&] { return !got.empty(); }));
    ASSERT_TRUE(peer.WriteText("xx OK"));
    EXPECT_TRUE(sktest::PumpUntil([&] { return got.size() >= 2; }));
    EXPECT_EQ(got, (Events{"0", "0"}));
    EXPECT_EQ(exceptions.Messages(), Events{"handler failed"});
    comm.Close();
}

// With SyncThreads false the blocks come on the event thread; the events still come on the main
// thread, when it runs its pending work.
TEST_F(CommPairTest, CaptureAndWatchReportOnTheMainThreadWhenDeliveredOffIt) {
    std::vector<std::thread::id> threads;
    Events got;
    TSkCapture capture(nullptr);
    capture.SetDataFinish("^M");
    capture.SetOnMessage([&](skfw::TObject*, const std::string& data) {
        got.push_back("capture " + data);
        threads.push_back(std::this_thread::get_id());
    });
    TSkWaitMessage watch(nullptr);
    watch.Strings()->SetText("LO");
    watch.SetOnMessage([&](skfw::TObject*, std::int32_t index) {
        got.push_back("watch " + std::to_string(index));
        threads.push_back(std::this_thread::get_id());
    });
    capture.SetComm(&comm);
    watch.SetComm(&comm);
    std::atomic<bool> dispatched{false};
    std::atomic<bool> offMain{false};
    comm.SetOnRxBuf([&](skfw::TObject*, PSkData, std::int32_t) {
        offMain = !skfw::Application().IsMainThread();
        dispatched = true;
    });
    comm.SetSyncThreads(false);
    peer.Open();
    comm.Open();
    ASSERT_TRUE(peer.WriteText("HELLO\r"));
    ASSERT_TRUE(sktest::WaitUntil([&] { return dispatched.load(); }));
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(got.empty()) << "reported only when the main thread runs its work";
    EXPECT_TRUE(skfw::Application().ProcessMessagesUntil([&] { return got.size() >= 2; }, 5000));
    comm.Close();
    // Each component keeps the order of its own work; which reports first depends on how the
    // bytes were cut into blocks.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Events{"capture HELLO", "watch 0"}));
    for (const std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace skcomm
