// The escape-sequence reader of the ANSI emulation on its own: bytes in, in blocks, and the text
// and sequences it finds out. "^[" stands for the escape byte in the tables.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/AnsiParser.h"

namespace {

using namespace skcomm::ansi;

// Makes bytes readable in the logs: a control byte becomes ^ and the character 0x40 above it, so
// 0x0D gives 0x4D and prints as ^M. The unsigned cast matters where char is signed: 0xE9 would
// otherwise be negative and be taken for a control byte. Bytes from 0x20 up pass unchanged.
std::string Visible(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == kEscape)
            out += "^[";
        else if (b < 0x20)
            out += "^" + std::string(1, static_cast<char>(b + 0x40));
        else
            out += c;
    }
    return out;
}

const char* ReasonName(DropReason r) {
    switch (r) {
        case DropReason::NotPerformed:
            return "drop";
        case DropReason::Unfinished:
            return "unfinished";
        case DropReason::TooLong:
            return "too long";
        case DropReason::Interrupted:
            return "interrupted";
    }
    return "?";
}

// Logs what the reader finds; carries out what the ANSI emulation carries out (a cursor position
// with two numbers or none, any rendition). Adjacent text is merged, so that the log does not
// depend on where the blocks were split.
class Recorder {
  public:
    void Text(const std::uint8_t* bytes, std::size_t count) {
        EXPECT_EQ(std::memchr(bytes, kEscape, count), nullptr) << "an escape passed as text";
        text_.append(reinterpret_cast<const char*>(bytes), count);
        accounted += count;
    }
    void SequenceBegins() { Flush(); }
    // True means that the sequence was carried out and its bytes are counted here. On false
    // nothing is logged or counted, because the same bytes come back through Dropped; counting
    // them here as well would spoil the total that Read checks.
    bool Offer(std::string_view command) {
        EXPECT_FALSE(command.empty());
        EXPECT_EQ(static_cast<std::uint8_t>(command[0]), kEscape);
        EXPECT_LE(command.size(), kMaxSequenceLength);
        const std::u16string cmd(command.begin(), command.end());
        std::int32_t x = 0;
        std::int32_t y = 0;
        const CursorPosition cup = ParseCursorPosition(cmd, x, y);
        // Stay (^[[H) counts as carried out just as Move does. ^[[5H is Malformed as a cursor
        // position and is no rendition either, so it is refused like an erase.
        if (cup == CursorPosition::Stay || cup == CursorPosition::Move || IsRendition(cmd)) {
            Flush();
            log.push_back("do:" + Visible(command));
            accounted += command.size();
            return true;
        }
        return false;
    }
    void Dropped(std::string_view command, DropReason reason) {
        Flush();
        log.push_back(std::string(ReasonName(reason)) + ":" + Visible(command));
        accounted += command.size();
    }
    // Closes the log after the last block. The bytes of a sequence still open have gone to neither
    // Offer nor Dropped, so they are counted here.
    std::vector<std::string> Finish(bool commandMode, const std::string& command) {
        Flush();
        if (commandMode) {
            log.push_back("open:" + Visible(command));
            accounted += command.size();
        }
        return log;
    }

    std::vector<std::string> log;
    std::size_t accounted = 0;

  private:
    // Ends a run of text. It runs before each sequence entry is added, which keeps the log in
    // stream order; an empty run leaves no entry.
    void Flush() {
        if (!text_.empty())
            log.push_back("t:" + Visible(text_));
        text_.clear();
    }
    std::string text_;
};

std::vector<std::string> Read(const std::vector<std::string>& blocks,
                              std::size_t* accounted = nullptr) {
    // The state of an open sequence is carried from block to block in these two. That is how ^[[3
    // in one block and 1m in the next come out as a single ^[[31m; resetting them inside the loop
    // would break it.
    bool commandMode = false;
    std::string command;
    Recorder recorder;
    std::size_t total = 0;
    for (const std::string& block : blocks) {
        Scan(commandMode, command, reinterpret_cast<const std::uint8_t*>(block.data()),
             block.size(), recorder);
        EXPECT_LE(command.size(), kMaxSequenceLength);
        total += block.size();
    }
    // Finish must come before the count is compared, since it adds the bytes of an open sequence.
    auto log = recorder.Finish(commandMode, command);
    EXPECT_EQ(recorder.accounted, total) << "every byte is text or in a sequence, once";
    if (accounted != nullptr)
        *accounted = recorder.accounted;
    return log;
}

using Log = std::vector<std::string>;

TEST(AnsiParserTest, SplitsTextAndSequences) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        Log log;
    } cases[] = {
        {"colours carried out",
         {"A\x1b[31mB\x1b[mC"},
         {"t:A", "do:^[[31m", "t:B", "do:^[[m", "t:C"}},
        {"cursor positions", {"\x1b[2;5Hx\x1b[Hy"}, {"do:^[[2;5H", "t:x", "do:^[[H", "t:y"}},
        {"erase dropped, text after it shown",
         {"\x1b[2JLine one\r\nWelcome"},
         {"drop:^[[2J", "t:Line one^M^JWelcome"}},
        {"character set dropped", {"\x1b(Bok"}, {"drop:^[(B", "t:ok"}},
        {"two-byte sequence",
         {"\x1b"
          "7ok"},
         {"drop:^[7", "t:ok"}},
        {"one number is no cursor position", {"\x1b[5Hok"}, {"drop:^[[5H", "t:ok"}},
        {"three numbers are none either", {"\x1b[1;2;3Hok"}, {"drop:^[[1;2;3H", "t:ok"}},
        {"a letter is a final byte", {"\x1b[a;bH"}, {"drop:^[[a", "t:;bH"}},
        {"private and intermediate bytes",
         {"\x1b[?25l\x1b[0 qok"},
         {"drop:^[[?25l", "drop:^[[0 q", "t:ok"}},
        {"a control character ends a control sequence unfinished",
         {"\x1b[31\r\nX"},
         {"unfinished:^[[31", "t:^M^JX"}},
        {"a byte above 0x7F after the escape", {"\x1b\xe9t"}, {"unfinished:^[", "t:\xe9t"}},
        {"an escape starts again", {"\x1b[3\x1b[32mX"}, {"interrupted:^[[3", "do:^[[32m", "t:X"}},
        {"title ended by BEL", {"\x1b]0;a title\x07text"}, {"drop:^[]0;a title^G", "t:text"}},
        {"title ended by the string terminator",
         {"\x1b]2;x\x1b\\text"},
         {"interrupted:^[]2;x", "drop:^[\\", "t:text"}},
        {"a sequence split over blocks", {"\x1b[3", "1mX"}, {"do:^[[31m", "t:X"}},
        {"escape alone at the end of a block", {"ab\x1b", "[mc"}, {"t:ab", "do:^[[m", "t:c"}},
        {"still open at the end", {"x\x1b[12"}, {"t:x", "open:^[[12"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.blocks), c.log) << c.name;
}

TEST(AnsiParserTest, ASequenceThatReachesTheBoundIsDroppedAndWhatFollowsIsText) {
    // With the escape and the bracket these digits make exactly kMaxSequenceLength bytes and still
    // no final byte. The sequence is dropped at that point, so the 22m behind it comes out as
    // text.
    const std::string digits(kMaxSequenceLength - 2, '1');
    EXPECT_EQ(Read({"\x1b[" + digits + "22m"}), (Log{"too long:^[[" + digits, "t:22m"}));
    // Endless parameter bytes in small blocks: the sequence never grows past the bound.
    bool commandMode = false;
    std::string command;
    Recorder recorder;
    const std::string start = "\x1b[";
    Scan(commandMode, command, reinterpret_cast<const std::uint8_t*>(start.data()), 2, recorder);
    // 256 blocks of 4096 nines are 1,048,576 parameter bytes without a final byte.
    const std::string block(4096, '9');
    for (int i = 0; i < 256; ++i) {
        Scan(commandMode, command, reinterpret_cast<const std::uint8_t*>(block.data()),
             block.size(), recorder);
        ASSERT_LE(command.size(), kMaxSequenceLength);
    }
    // The sequence was given up at the bound and the later nines did not open a new one, since
    // only an escape begins a sequence.
    EXPECT_FALSE(commandMode);
}

TEST(AnsiParserTest, WhereTheBlocksAreSplitChangesNothing) {
    // A stream of text, sequences of every kind, control characters and stray bytes.
    const char* pieces[] = {"text ",    "\x1b[31m",     "\x1b[1;2H",      "\x1b[2J", "\x1b(B",
                            "\r\n",     "\x1b]0;t\x07", "\x1b[",          "\x1b",    "\t",
                            "\x1b[?1h", "\xff",         "\x1b[38;5;196m", "\x1b\\",  "\x1b[12",
                            "9m",       "\x1b]x\x1b\\"};
    // The fixed seed gives the same stream on each run, so a failure can be repeated. Neighbouring
    // pieces may join: ^[[12 followed by 9m makes the one rendition ^[[129m.
    std::mt19937 random(7);
    std::string stream;
    for (int i = 0; i < 3000; ++i)
        stream += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    const Log whole = Read({stream});
    // Blocks of one byte put a boundary at every possible place, inside each sequence too; the
    // larger sizes mix whole and cut sequences. Recorder merges adjacent text, so the logs can be
    // compared directly.
    for (std::size_t size : {1u, 2u, 3u, 5u, 64u, 1000u}) {
        std::vector<std::string> blocks;
        // substr stops at the end of the stream, so the last block may be shorter.
        for (std::size_t at = 0; at < stream.size(); at += size)
            blocks.push_back(stream.substr(at, size));
        EXPECT_EQ(Read(blocks), whole) << "blocks of " << size;
    }
}

TEST(AnsiParserTest, CursorPositionParameters) {
    // The first number goes to the column and the second to the row: 2;5 gives column 2, row 5.
    // Numbers come back as written, with no clamping to a screen, so 0, 99 and -3 pass.
    // 99999999999 does not fit 32 bits and makes the sequence Malformed. NotThis is for sequences
    // that are no cursor position at all, by their final byte or by what follows the escape.
    struct Case {
        std::u16string cmd;
        CursorPosition result;
        std::int32_t column;
        std::int32_t row;
    } cases[] = {
        {u"\x1b[2;5H", CursorPosition::Move, 2, 5},
        {u"\x1b[0;0H", CursorPosition::Move, 0, 0},
        {u"\x1b[99;99H", CursorPosition::Move, 99, 99},
        {u"\x1b[-3;4H", CursorPosition::Move, -3, 4},
        {u"\x1b[H", CursorPosition::Stay, 0, 0},
        {u"\x1b[5H", CursorPosition::Malformed, 0, 0},
        {u"\x1b[;5H", CursorPosition::Malformed, 0, 0},
        {u"\x1b[1;2;3H", CursorPosition::Malformed, 0, 0},
        {u"\x1b[99999999999;1H", CursorPosition::Malformed, 0, 0},
        {u"\x1b[1;2m", CursorPosition::NotThis, 0, 0},
        {u"\x1b(H", CursorPosition::NotThis, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at 0 for each case, and the table expects 0 for every result but Move, so a
        // half-read position such as the 5 of ^[[5H must not leak out.
        std::int32_t column = 0;
        std::int32_t row = 0;
        EXPECT_EQ(ParseCursorPosition(c.cmd, column, row), c.result);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
}

TEST(AnsiParserTest, RenditionParameters) {
    constexpr skfw::TColor white = 0xFFFFFF;
    constexpr skfw::TColor black = 0;
    // A TColor has red in its lowest byte and blue in its third, so 0x0000FF is red and 0xFF0000
    // blue.
    constexpr skfw::TColor red = 0x0000FF;
    constexpr skfw::TColor green = 0x008000;
    constexpr skfw::TColor blue = 0xFF0000;
    const Rendition defaults{white, black};
    // Codes apply from left to right on top of the colours before: 0;44 first restores white on
    // black, then makes the background blue. 7 swaps the two colours, and 8 gives the text the
    // background's colour. Codes that are not known are passed over without ending the sequence,
    // so x;31 still turns the text red.
    struct Case {
        std::u16string cmd;
        Rendition before;
        Rendition after;
    } cases[] = {
        {u"\x1b[31m", {white, black}, {red, black}},
        {u"\x1b[32m", {white, black}, {green, black}},  // half-intensity green
        {u"\x1b[1;31m", {white, black}, {red, black}},  // 1 ignored
        {u"\x1b[0;44m", {red, green}, {white, blue}},
        {u"\x1b[m", {red, green}, {white, black}},
        {u"\x1b[31;m", {blue, green}, {white, black}},  // the empty last parameter is a 0
        {u"\x1b[7m", {blue, red}, {red, blue}},
        {u"\x1b[8m", {blue, red}, {red, red}},
        {u"\x1b[x;31m", {white, black}, {red, black}},  // not a number: ignored
        {u"\x1b[-31;99;38;5;196m", {white, black}, {white, black}},
        {u"\x1b[37;40m", {red, blue}, {white, black}},
    };
    for (const Case& c : cases) {
        Rendition r = c.before;
        ASSERT_TRUE(IsRendition(c.cmd));
        ApplyRendition(c.cmd, r, &defaults);
        // The message starts after the escape byte, so that a failure does not send a live
        // sequence to whatever shows the output.
        EXPECT_EQ(r.fg, c.after.fg) << std::string(c.cmd.begin() + 1, c.cmd.end());
        EXPECT_EQ(r.bg, c.after.bg) << std::string(c.cmd.begin() + 1, c.cmd.end());
    }
    // Without defaults (no terminal) a 0 changes nothing.
    Rendition r{red, blue};
    ApplyRendition(u"\x1b[0m", r, nullptr);
    EXPECT_EQ(r.fg, red);
    EXPECT_EQ(r.bg, blue);
    // The final m alone is not enough: the bracket must follow the escape.
    EXPECT_FALSE(IsRendition(u"\x1b(m"));
    EXPECT_FALSE(IsRendition(u"\x1bm"));
}

}  // namespace
