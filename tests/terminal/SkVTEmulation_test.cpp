// The VT emulation through a terminal, as tables: received blocks in, the screen, its colours,
// the caret and the scroll-back out; the answers to the remote's queries and the keys' sequences
// as they reach the far end of a virtual null-modem; and hostile streams.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/widgets/TerminalTest.h"
#include "terminal/SkVTEmulation.h"
#include "terminal/VtColors.h"

namespace {

using namespace skcomm;
using skcomm::vt::RgbColor;

// Puts a fresh VT emulation on a terminal control, hands it bytes as received blocks, and compares
// the resulting cells, colours, caret and scroll-back with tables. Screen() sets up each starting
// state, Receive() delivers one block per call, and Row() and Rows() read back what the terminal
// holds. The port fixture adds a virtual cable, so that answers and key sequences are read at its
// other end. The last test times long malformed streams against plain text and then checks that
// the screen still works. In both fixtures the emulation must be detached from the terminal before
// it is destroyed.
constexpr TColor kFontColour = 0xC0C0C0;
// TColor holds red in its lowest byte, so this is red 0x10, green 0x20, blue 0x30. Neither default
// equals a palette colour the tests expect, so a cell in a default colour cannot pass for a
// coloured one.
constexpr TColor kBackground = 0x302010;

// Owns the emulation that the terminal only points to. The terminal itself comes from the base
// fixture and serves all cases of a table, so a test calls Screen() before each case that needs a
// clean start.
class SkVTEmulationTest : public sktest::TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        T().Font()->SetColor(kFontColour);
        T().SetColor(kBackground);
    }
    // The order matters: the terminal lets go of the emulation, then the emulation is destroyed,
    // and only then does the base fixture tear down.
    void TearDown() override {
        T().SetEmulation(nullptr);
        emulation_.reset();
        TerminalTest::TearDown();
    }
    // A small screen with a fresh emulation attached.
    void Screen(int columns, int rows) {
        // Must come first: the assignment to emulation_ below destroys the old emulation, and the
        // terminal would be left pointing to it.
        T().SetEmulation(nullptr);
        T().SetColumns(columns);
        T().SetRows(rows);
        // Cells and caret belong to the terminal and outlast an emulation, so they are reset here.
        // Modes, tab stops, the scroll region and the pen start anew with the new emulation.
        T().ClearAll();
        T().GotoXY(0, 0);
        emulation_ = std::make_unique<TSkVTEmulation>(nullptr);
        T().SetEmulation(emulation_.get());
    }
    // One call is one received block. To cut an escape sequence or a character between blocks, a
    // test calls this twice.
    void Receive(const std::string& block) {
        T().DataChanged(block.data(), static_cast<std::int32_t>(block.size()));
    }
    // Row y (from the bottom; scroll-back rows above the screen), trailing spaces cut.
    std::string Row(int y) {
        std::string row;
        for (int x = 0; x < T().Columns(); ++x)
            row += static_cast<char>(T().GetCharacter(x, y));
        // In a row of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so a
        // blank row comes back as an empty string.
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }
    // The screen's rows, top first.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        // The terminal counts rows from the bottom, so on 4 rows this reads y = 3, 2, 1, 0.
        for (int y = T().Rows() - 1; y >= 0; --y)
            rows.push_back(Row(y));
        return rows;
    }
    // Valid only after Screen() has run; before that there is no emulation to refer to.
    TSkVTEmulation& E() { return *emulation_; }

  private:
    std::unique_ptr<TSkVTEmulation> emulation_;
};

// Blank rows at the end of `rows` may be left out. The caret counts from 0, with y from the
// bottom: caretY 3 is the top row of the 4.
struct ScreenCase {
    const char* name;
    std::vector<std::string> blocks;
    std::vector<std::string> rows;  // top first, on a 10 × 4 screen
    int caretX;
    int caretY;
};

TEST_F(SkVTEmulationTest, CursorEraseScrollInsertDeleteTabsAndText) {
    // Remote positions count from 1 at the top left, caret positions from 0 at the bottom left. In
    // the addressing case ESC [2;3H puts A at x 2, y 2, and ESC [10;20H stops at the last cell, x
    // 9, y 0. Literals are split after \x1b where a hex digit follows, as in ESC 7, because a hex
    // escape takes in every hex digit after it.
    const ScreenCase cases[] = {
        {"CR and LF each do their own part", {"ab\r\ncd\ref\n"}, {"ab", "ef", "", ""}, 2, 1},
        {"a full row waits to wrap until the next character",
         {"0123456789"},
         {"0123456789", "", "", ""},
         9,
         3},
        {"and wraps with it", {"0123456789", "X"}, {"0123456789", "X", "", ""}, 1, 2},
        {"cursor addressing counts from 1 at the top left; moves stop at the edges",
         {"\x1b[2;3HA\x1b[10;20HB\x1b[H\x1b[5DC\x1b[2BD"},
         {"C", "  A", " D", "         B"},
         2,
         1},
        {"erase in line: to the end, to the start, all",
         {"abcdefghij\r\nabcdefghij\r\nabcdefghij\x1b[1;5H\x1b[K\x1b[2;5H\x1b[1K\x1b[3;5H\x1b[2K"},
         {"abcd", "     fghij", "", ""},
         4,
         1},
        {"erase in display below and above the cursor",
         {"aaaa\r\nbbbb\r\ncccc\r\ndddd\x1b[2;3H\x1b[J"},
         {"aaaa", "bb", "", ""},
         2,
         2},
        {"", {"aaaa\r\nbbbb\r\ncccc\r\ndddd\x1b[3;2H\x1b[1J"}, {"", "", "  cc", "dddd"}, 1, 1},
        {"insert and delete characters shift the rest of the row",
         {"abcdef\x1b[1;2H\x1b[2@XY\x1b[1;7H\x1b[2P"},
         {"aXYbcd", "", "", ""},
         6,
         3},
        {"erase characters leaves the rest in place", {"abcdef\x1b[1;2H\x1b[3X"}, {"a   ef"}, 1, 3},
        {"insert and delete lines",
         {"1\r\n2\r\n3\r\n4\x1b[2;1H\x1b[L\x1b[4;1H\x1b[2M"},
         {"1", "", "2", ""},
         0,
         0},
        {"a scroll region scrolls alone; outside it nothing moves",
         {"top\x1b[4;1Hbottom\x1b[2;3r\x1b[3;1Hx\r\ny\r\nz"},
         {"top", "y", "z", "bottom"},
         1,
         1},
        {"a reverse index at the region's top scrolls it down",
         {"1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1bMnew"},
         {"1", "new", "2", "4"},
         3,
         2},
        {"tab stops every 8 columns, set and cleared",
         {"\ta\r\x1b[3g\x1b[1;4H\x1bH\r\tb\r\n\tc"},
         {"   b    a", "   c", "", ""},
         4,
         2},
        {"the saved cursor comes back",
         {"ab\x1b"
          "7\x1b[3;5Hx\x1b"
          "8c"},
         {"abc", "", "    x"},
         3,
         3},
        {"auto-wrap off: the last column is overwritten",
         {"\x1b[?7l0123456789XY"},
         {"012345678Y"},
         9,
         3},
        {"insert mode pushes the row's rest right", {"abc\r\x1b[4hXY\x1b[4lZ"}, {"XYZbc"}, 3, 3},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new emulation for each case, so that a scroll region, cleared tab stops or auto-wrap
        // switched off cannot leak into the next one.
        Screen(10, 4);
        for (const std::string& block : c.blocks)
            Receive(block);
        std::vector<std::string> expected = c.rows;
        // Fills the rows a case leaves out with empty strings, so the comparison still covers the
        // whole screen and stray text lower down fails.
        expected.resize(4);
        EXPECT_EQ(Rows(), expected);
        // After ten characters on ten columns the caret is still at x 9, not at 10 or on the next
        // row: the wrap waits for the eleventh character.
        EXPECT_EQ(T().CaretX(), c.caretX);
        EXPECT_EQ(T().CaretY(), c.caretY);
    }
}

// The blocks are UTF-8 or single-byte text, but `cells` holds one byte per screen cell, so the
// three bytes of a euro sign are expected as the single byte 0x80.
struct TextCase {
    const char* name;
    std::vector<std::string> blocks;
    std::string cells;  // the top row's bytes (code page 1252)
};

TEST_F(SkVTEmulationTest, TextBecomesCodePage1252Cells) {
    // A byte that may begin a UTF-8 character is held until the next bytes decide. C3 then A9 in
    // the next block makes the one cell E9, while E9 followed by a space is no UTF-8 and stands
    // for itself. In the wide case the character shows '?' in its first cell and a blank in its
    // second, so X lands in the third. ESC ( 0 turns l, q, k and x into line drawing until ESC (
    // B, after which q is a letter again.
    const TextCase cases[] = {
        {"UTF-8 in the code page", {"caf\xc3\xa9 \xe2\x82\xac \xc3\x9f"}, "caf\xe9 \x80 \xdf"},
        {"a character cut between blocks", {"caf\xc3", "\xa9!"}, "caf\xe9!"},
        {"a character of three bytes cut twice", {"\xe2", "\x82", "\xac"}, "\x80"},
        {"Latin-1 bytes that are not UTF-8 are their code page characters",
         {"caf\xe9 na\xefve \xb0"},
         "caf\xe9 na\xefve \xb0"},
        {"a Latin-1 byte at the end of a block, decided by the next",
         {"caf\xe9", " ok"},
         "caf\xe9 ok"},
        {"code page 1252's own row 0x80 to 0x9F, and its undefined bytes",
         {"\x80\x93\x81"},
         "\x80\x93?"},
        {"a base letter and a combining mark the code page has as one letter",
         {"e\xcc\x81 A\xcc\x8a s\xcc\x8c"},
         "\xe9 \xc5 \x9a"},
        {"characters the code page lacks show a replacement",
         {"\xd0\xb6 \xce\xbb \xf0\x9f\x98\x80"},
         "? ? ?"},
        {"a wide character takes two cells", {"\xe4\xb8\xadX"}, "? X"},
        {"line drawing, blocks and arrows as ASCII stand-ins",
         {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xe2\x94\x82\xe2\x96\x88\xe2\x86\x92"},
         "+-+|#>"},
        {"the line-drawing character set", {"\x1b(0lqkx\x1b(Bq"}, "+-+|q"},
        {"an escape cut between blocks", {"a\x1b", "[1;3Hb"}, "a b"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen(20, 3);
        // The blocks go in one by one; joined together, the cases about cuts would test nothing.
        for (const std::string& block : c.blocks)
            Receive(block);
        // Row 2 is the top one of three. Row() cuts trailing spaces, so a case cannot show blanks
        // written at the end of its text.
        EXPECT_EQ(Row(2), c.cells);
    }
}

struct ColourCase {
    const char* name;
    std::string block;  // the first character it writes is checked
    TColor fg;
    TColor bg;
};

TEST_F(SkVTEmulationTest, ColoursMapExactlyIntoTheCells) {
    // Index 208 lies in the 6 × 6 × 6 cube that starts at 16: 192 = 5 × 36 + 2 × 6 + 0, and the
    // levels 5, 2, 0 are 255, 135, 0. Index 244 is in the grey ramp from 232: 8 + 10 × 12 = 128.
    // Bold adds 8 to one of the first eight text colours, so red 1 becomes 9, but it leaves the
    // default colour alone.
    const ColourCase cases[] = {
        {"the defaults are the terminal's font colour and Color", "x", kFontColour, kBackground},
        {"red", "\x1b[31mx", RgbColor(0xCD, 0, 0), kBackground},
        {"bold red is bright red", "\x1b[1;31mx", RgbColor(0xFF, 0, 0), kBackground},
        {"bold before the colour as well", "\x1b[1m\x1b[34mx", RgbColor(0x5C, 0x5C, 0xFF),
         kBackground},
        {"bold with the default colour stays the default", "\x1b[1mx", kFontColour, kBackground},
        {"bright colours 90 to 97 and 100 to 107", "\x1b[92;103mx", RgbColor(0, 0xFF, 0),
         RgbColor(0xFF, 0xFF, 0)},
        {"the eight backgrounds", "\x1b[47mx", kFontColour, RgbColor(0xE5, 0xE5, 0xE5)},
        {"the colour cube", "\x1b[38;5;208mx", RgbColor(255, 135, 0), kBackground},
        {"the grey ramp", "\x1b[48;5;244mx", kFontColour, RgbColor(128, 128, 128)},
        {"24-bit colour", "\x1b[38;2;1;2;3;48;2;250;128;7mx", RgbColor(1, 2, 3),
         RgbColor(250, 128, 7)},
        {"reverse video exchanges the two", "\x1b[31;44;7mx", RgbColor(0, 0, 0xEE),
         RgbColor(0xCD, 0, 0)},
        {"reverse video of the defaults", "\x1b[7mx", kBackground, kFontColour},
        {"27 ends reverse video, 39 and 49 give the defaults back", "\x1b[31;44;7;27;39;49mx",
         kFontColour, kBackground},
        {"0 and an empty rendition reset everything", "\x1b[1;31;42;7m\x1b[mx", kFontColour,
         kBackground},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen(10, 3);
        Receive(c.block);
        // Checked before the colours: if any part of the sequence were printed as text, the first
        // cell would hold something other than the x.
        EXPECT_EQ(T().GetCharacter(0, 2), 'x');
        EXPECT_EQ(T().GetCharacterColor(0, 2), c.fg);
        EXPECT_EQ(T().GetCharacterBackground(0, 2), c.bg);
    }
}

TEST_F(SkVTEmulationTest, ErasingFillsWithThePensBackground) {
    Screen(10, 3);
    // The blue pen erases only the top row. The cursor then goes to the second row, and the red
    // pen erases from there to the end of the screen, which makes rows y 1 and 0 red.
    Receive("abc\x1b[44m\x1b[2K\x1b[2;1H\x1b[41m\x1b[J");
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(T().GetCharacter(x, 2), ' ');
        EXPECT_EQ(T().GetCharacterBackground(x, 2), RgbColor(0, 0, 0xEE)) << x;
        EXPECT_EQ(T().GetCharacterBackground(x, 0), RgbColor(0xCD, 0, 0)) << x;
    }
    // A line feed at the bottom scrolls in a row of the pen's background as well.
    Receive("\x1b[3;1H\x1b[42m\n");
    // The scroll moves the red bottom row up to y 1 and brings in a green one at y 0. Checking
    // both shows that only the new row takes the pen's colour.
    EXPECT_EQ(T().GetCharacterBackground(5, 0), RgbColor(0, 0xCD, 0));
    EXPECT_EQ(T().GetCharacterBackground(5, 1), RgbColor(0xCD, 0, 0));
}

TEST_F(SkVTEmulationTest, TheScrollBackGetsExactlyTheRowsThatLeaveTheTopOfTheScreen) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> screen;      // top first
        std::vector<std::string> scrollBack;  // the newest first (rows 4, 5, ...)
    };
    // In the first case seven lines on four rows push out 1, 2 and 3, and the newest, 3, lies
    // directly above the screen. With a region of rows 1 to 3, five lines push out a and b while
    // the status row stays where it is. The '~' that ends each list is a marker set before the
    // stream.
    const Case cases[] = {
        {"lines scrolling up the whole screen",
         "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7",
         {"4", "5", "6", "7"},
         {"3", "2", "1", "~"}},
        {"a region from the top row: a status row below it stays",
         "\x1b[4;1Hstatus\x1b[1;3r\x1b[1;1Ha\r\nb\r\nc\r\nd\r\ne",
         {"c", "d", "e", "status"},
         {"b", "a", "~"}},
        {"a region below the top row pushes nothing",
         "top\x1b[2;4r\x1b[2;1Ha\r\nb\r\nc\r\nd\r\ne",
         {"top", "c", "d", "e"},
         {"~"}},
        {"an erase of the screen pushes nothing", "1\r\n2\x1b[2J", {"", "", "", ""}, {"~"}},
        {"the alternate screen's rows never go there",
         "1\r\n2\r\n3\r\n4\r\n5\x1b[?1049h\x1b[2J\x1b[H"
         "a\r\nb\r\nc\r\nd\r\ne\r\nf\x1b[?1049l",
         {"2", "3", "4", "5"},
         {"1", "~"}},
        {"a scroll by the whole height pushes every row",
         "1\r\n2\r\n3\r\n4\x1b[4S",
         {"", "", "", ""},
         {"4", "3", "2", "1", "~"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen(10, 4);
        // Marks every scroll-back row before the stream comes. Pushed rows move the marks up, so
        // finding '~' right after the expected rows proves that nothing more was pushed.
        for (int y = T().Rows(); y < T().Rows() + T().ScrollBackRows(); ++y)
            T().SetBufferChar(0, y, '~');
        Receive(c.stream);
        EXPECT_EQ(Rows(), c.screen);
        // Row() reads on past the screen: on 4 rows, y 4 is the row that left last, y 5 the one
        // before it.
        for (std::size_t k = 0; k < c.scrollBack.size(); ++k)
            EXPECT_EQ(Row(T().Rows() + static_cast<int>(k)), c.scrollBack[k]) << "row " << k + 4;
    }
}

TEST_F(SkVTEmulationTest, TheAlternateScreenGivesTheMainScreenBackWithItsColours) {
    Screen(10, 4);
    // The main screen gets a coloured word and a plain one, and the cursor is left behind "plain",
    // at x 5 on the second row, when the switch saves it.
    Receive("\x1b[31mred\x1b[m\r\nplain\x1b[?1049h");
    EXPECT_TRUE(E().AlternateScreen());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"", "", "", ""}));  // erased for the program
    Receive("\x1b[44mfull\x1b[2;2Hscreen\x1b[?1049l");
    EXPECT_FALSE(E().AlternateScreen());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"red", "plain", "", ""}));
    // The alternate screen was erased and written with a blue pen, so a red letter on the default
    // background shows that the colours came back with the text.
    EXPECT_EQ(T().GetCharacterColor(0, 3), RgbColor(0xCD, 0, 0));
    EXPECT_EQ(T().GetCharacterBackground(0, 3), kBackground);
    // The cursor saved on the way in is back too.
    EXPECT_EQ(T().CaretX(), 5);
    EXPECT_EQ(T().CaretY(), 2);
}

TEST_F(SkVTEmulationTest, TheCaretHidesWhileTheRemoteHidesItsCursor) {
    Screen(10, 4);
    // An underline is set on purpose, so that the checks below can tell giving back the user's own
    // caret from setting some fixed type.
    T().SetCursorType(crsUnderline);
    Receive("\x1b[?25lredrawn");
    EXPECT_EQ(T().CursorType(), crsNone);
    Receive("\x1b[?25h");
    EXPECT_EQ(T().CursorType(), crsUnderline);
    Receive("\x1b[?25l\x1b[?25h");  // hidden and shown within one block: nothing changes
    EXPECT_EQ(T().CursorType(), crsUnderline);
    // An emulation that goes while the remote hides the cursor gives the caret back.
    Receive("\x1b[?25l");
    EXPECT_EQ(T().CursorType(), crsNone);
    // Screen() detaches and destroys the emulation that hid the caret, then attaches one that has
    // received nothing.
    Screen(10, 4);
    EXPECT_EQ(T().CursorType(), crsUnderline);
}

TEST_F(SkVTEmulationTest, FollowsTheTerminalsSizeAndIgnoresDataWithoutATerminal) {
    Screen(10, 4);
    Receive("a");
    // The size changes after the emulation has already worked at 10 × 4. With the old size ESC
    // [6;12H would stop at column 10; with the new one z lands at x 11 in the bottom row.
    T().SetRows(6);
    T().SetColumns(12);
    Receive("\x1b[6;12Hz");
    EXPECT_EQ(T().GetCharacter(11, 0), 'z');

    TSkVTEmulation alone(nullptr);
    // Nine bytes: a cursor position query, which would call for an answer, and then text. With no
    // terminal attached there is neither a screen to write to nor a port to answer on.
    alone.DataArrived("\x1b[6n text", 9);
    char16_t key = u'x';
    alone.KeyPress(key);
    std::uint16_t up = skfw::vk::VK_UP;
    alone.KeyDown(up, 0);
    // The terminal still has its own emulation, so its row must show nothing of what the detached
    // one was given: eleven blanks and the z.
    EXPECT_EQ(Row(0), "           z");
}

// --- answers and keys, at the far end of a null-modem ----------------------------------------

class SkVTEmulationPortTest : public SkVTEmulationTest {
  protected:
    void SetUp() override {
        SkVTEmulationTest::SetUp();
        comm_.SetDeviceName("VT-A");
        peer_.SetDeviceName("VT-B");
        // The far end needs no events: FarEndGets() asks it for its text again and again.
        peer_.SetMonitorEvents({});
        peer_.SetSyncThreads(false);
        peer_.Open();
        comm_.Open();
        // The port is open and attached before any data comes in, so an answer has somewhere to
        // go. The 80 × 25 screen set next is large enough for the positions that the queries use.
        T().SetComm(&comm_);
        Screen(80, 25);
    }
    void TearDown() override {
        // The terminal lets go of the port first, while comm_ is still open. As members of this
        // derived fixture, both ports are destroyed before anything the base fixtures own.
        T().SetComm(nullptr);
        comm_.Close();
        peer_.Close();
        SkVTEmulationTest::TearDown();
    }
    // What reaches the far end until `expected`'s length has come (5 s at most).
    std::string FarEndGets(std::size_t count) {
        std::string got;
        sktest::PumpUntil([&] {
            // An answer may arrive in pieces, so each pass adds what has come. On a timeout the
            // partial text is returned, and the caller's comparison shows what is missing.
            got += peer_.ReadText();
            return got.size() >= count;
        });
        // Nothing more follows.
        sktest::PumpFor(std::chrono::milliseconds(20));
        // Takes in surplus bytes, so that an answer that is too long fails as well. With a count
        // of 0 the wait above ends at once, and this is what proves that nothing was sent.
        got += peer_.ReadText();
        return got;
    }

  private:
    // Declared before the ports and so destroyed after them: the cable is there for as long as
    // either port exists.
    skos::VirtualNullModem cable_{"VT-A", "VT-B"};
    TSkComm comm_{nullptr};
    TSkComm peer_{nullptr};
};

TEST_F(SkVTEmulationPortTest, AnswersTheRemotesQueries) {
    struct Case {
        const char* query;
        const char* answer;
    };
    // The cases share one screen, so those that ask for the position set it first. In the last one
    // x fills cell 80 of row 25, and the answer is still 25;80 because the wrap is only pending.
    const Case cases[] = {
        {"\x1b[c", "\x1b[?1;2c"},                // primary device attributes
        {"\x1b[>c", "\x1b[>0;100;0c"},           // secondary device attributes
        {"\x1b[5n", "\x1b[0n"},                  // status: in order
        {"\x1b[12;34H\x1b[6n", "\x1b[12;34R"},   // cursor position, from 1 at the top left
        {"\x1b[25;80Hx\x1b[6n", "\x1b[25;80R"},  // a full row: the cursor waits at its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Receive(c.query);
        EXPECT_EQ(FarEndGets(std::string(c.answer).size()), c.answer);
    }
}

TEST_F(SkVTEmulationPortTest, KeysSendXtermsSequences) {
    using namespace skfw::vk;
    struct Case {
        std::uint16_t key;
        skfw::TShiftState shift;
        const char* normal;
        const char* application;  // after ESC [ ? 1 h (application cursor keys)
    };
    // A modifier is sent as 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, hence 2, 3 and 5 here. A
    // cursor key with a modifier has the same form in both modes; only the plain ones change from
    // ESC [ to ESC O.
    const Case cases[] = {
        {VK_UP, 0, "\x1b[A", "\x1bOA"},
        {VK_DOWN, 0, "\x1b[B", "\x1bOB"},
        {VK_RIGHT, 0, "\x1b[C", "\x1bOC"},
        {VK_LEFT, 0, "\x1b[D", "\x1bOD"},
        {VK_HOME, 0, "\x1b[H", "\x1bOH"},
        {VK_END, 0, "\x1b[F", "\x1bOF"},
        {VK_INSERT, 0, "\x1b[2~", "\x1b[2~"},
        {VK_DELETE, 0, "\x1b[3~", "\x1b[3~"},
        {VK_PRIOR, 0, "\x1b[5~", "\x1b[5~"},
        {VK_NEXT, 0, "\x1b[6~", "\x1b[6~"},
        {VK_F1, 0, "\x1bOP", "\x1bOP"},
        {VK_F1 + 3, 0, "\x1bOS", "\x1bOS"},
        {VK_F1 + 4, 0, "\x1b[15~", "\x1b[15~"},
        {VK_F1 + 9, 0, "\x1b[21~", "\x1b[21~"},
        {VK_F1 + 11, 0, "\x1b[24~", "\x1b[24~"},
        {VK_UP, skfw::ssCtrl, "\x1b[1;5A", "\x1b[1;5A"},
        {VK_F1 + 4, skfw::ssShift, "\x1b[15;2~", "\x1b[15;2~"},
        {VK_RIGHT, skfw::ssAlt, "\x1b[1;3C", "\x1b[1;3C"},
    };
    for (const bool application : {false, true}) {
        SCOPED_TRACE(application ? "application cursor keys" : "normal cursor keys");
        Receive(application ? "\x1b[?1h" : "\x1b[?1l");
        // Each key's sequence after the one before: the sequences end where they should.
        std::string expected;
        for (const Case& c : cases) {
            expected += application ? c.application : c.normal;
            std::uint16_t key = c.key;
            E().KeyDown(key, c.shift);
        }
        // The whole run is compared at once, so a byte too many or too few in any key's sequence
        // shows up.
        EXPECT_EQ(FarEndGets(expected.size()), expected);
    }
    // Keys that type characters send nothing when pressed, only their character.
    std::uint16_t letter = 'A';
    // A letter and Backspace send their bytes from KeyPress(). If KeyDown() sent them too, each
    // would reach the remote twice.
    E().KeyDown(letter, 0);
    std::uint16_t back = VK_BACK;
    E().KeyDown(back, 0);
    EXPECT_EQ(FarEndGets(0), "");
}

TEST_F(SkVTEmulationPortTest, TypedCharacters) {
    struct Case {
        char16_t key;
        const char* sent;
    };
    // Characters go out as UTF-8: U+00E9 as C3 A9, U+20AC as three bytes. Half of a surrogate pair
    // has no UTF-8 form, so nothing is sent for it. Backspace sends DEL, 0x7F, by default.
    const Case cases[] = {
        {u'a', "a"},       {u'\r', "\r"},     {u'\b', "\x7f"},       {u'\t', "\t"},
        {u'\x1b', "\x1b"}, {u'\x03', "\x03"}, {u'\xe9', "\xc3\xa9"}, {u'\x20ac', "\xe2\x82\xac"},
        {u'\xd83d', ""},  // half of a surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        char16_t key = c.key;
        E().KeyPress(key);
        EXPECT_EQ(FarEndGets(std::string(c.sent).size()), c.sent);
    }
    E().SetBackspaceSendsBS(true);
    char16_t back = u'\b';
    E().KeyPress(back);
    // Exactly one byte is expected, so the unpaired half from the table's last case must not come
    // out with the next key.
    EXPECT_EQ(FarEndGets(1), "\b");
    // In newline mode Enter sends CR LF.
    Receive("\x1b[20h");
    char16_t enter = u'\r';
    E().KeyPress(enter);
    EXPECT_EQ(FarEndGets(2), "\r\n");
}

// --- hostile streams ------------------------------------------------------------------------

// Seconds to run `blocks` of a stream through the terminal.
double SecondsFor(TSkTerminal& terminal, const std::string& stream) {
    // A steady clock, since a change of the system time during the run would falsify the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    // Blocks of 4096 bytes bring the stream in as many calls, so the emulation must carry an
    // unfinished sequence from each to the next. The last block may be shorter.
    for (std::size_t at = 0; at < stream.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, stream.size() - at);
        terminal.DataChanged(stream.data() + at, static_cast<std::int32_t>(n));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// mallinfo2() belongs to glibc, and its figure covers the whole process, so only the difference
// between two readings says anything about a stream.
std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

TEST_F(SkVTEmulationTest, HostileStreamsKeepMemoryAndTimeBoundedAndLeaveTheScreenUsable) {
    // 4 MiB, or 1 MiB in a sanitized build, where the same work takes much longer.
    const std::size_t size = sktest::kSanitizedBuild ? (1u << 20) : (4u << 20);
    std::string repeated;
    while (repeated.size() < size)
        repeated += "\x1b[1;999999999999999999999b";
    struct Case {
        const char* name;
        std::string stream;
    };
    // Some counts sit at the edges of integer types: 2147483647 is the largest signed 32-bit
    // value, so adding to it would overflow, and 4294967297 is 2^32 + 1, which would turn into 1
    // if cut to 32 bits. In the last case each C3 is followed by another C3 instead of a
    // continuation byte, so none completes a character.
    const Case cases[] = {
        {"endless parameters", "\x1b[" + std::string(size, '1') + std::string(size / 2, ';')},
        {"a repeat before any character, then a huge count for every operation",
         "\x1b[2147483647b"
         "\x1b[999999999999@\x1b[99999999L\x1b[4294967297M\x1b[99999999999X\x1b[999999999S"
         "\x1b[99999999T\x1b[2147483647;2147483647H\x1b[99999999999999999999C" +
             repeated},
        {"an operating-system command that never ends", "\x1b]0;" + std::string(size, 'A')},
        {"a device control string that never ends", "\x1bP" + std::string(size, 'q')},
        {"bytes that are never UTF-8", std::string(size, '\xc3')},
    };
    // The same amount of plain text, for how long such a stream may take.
    std::string plain;
    while (plain.size() < size)
        plain += "plain text of a console line\r\n";
    Screen(80, 25);
    // Measured on the same machine and screen size just before the cases, so the time limit adapts
    // to slow machines and builds.
    const double plainSeconds = SecondsFor(T(), plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen(80, 25);
        // Read after Screen() and with all streams already built, so the difference covers only
        // what the emulation and the terminal keep.
        const std::size_t heapBefore = HeapInUse();
        const double seconds = SecondsFor(T(), c.stream);
        const std::size_t heapAfter = HeapInUse();
        // Linear in the stream, as plain text is (a stream read again for every byte, or kept
        // whole, would be far beyond these bounds).
        EXPECT_LT(seconds, 20 * plainSeconds + 1.0);
        if (!sktest::kSanitizedBuild) {
            // The limit is 1 MiB for streams of at least 4 MiB, so holding one whole would exceed
            // it. The difference in the message is worked out only on failure, when heapAfter is
            // the larger, so it cannot wrap below zero.
            EXPECT_LT(heapAfter, heapBefore + size / 4) << "bytes held: " << heapAfter - heapBefore;
        }
        // Whatever was left open, a string terminator, a reset of the rendition and a cursor
        // position later the screen works.
        Receive("\x1b\\\x1b[0m\x1b[2J\x1b[Hfine");
        EXPECT_EQ(Row(24), "fine");
        EXPECT_EQ(T().CaretX(), 4);
    }
}

}  // namespace
