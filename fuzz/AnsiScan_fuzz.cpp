// The ANSI emulation's reader of escape sequences (terminal/AnsiParser.h) on arbitrary received
// bytes. The first byte chooses a block size; the rest is read once whole and once in blocks of
// that size, and both readings must give the same text and sequences. Also checked: every byte
// is text or in exactly one sequence, text never holds an escape, a sequence starts with the
// escape and never grows past the bound, and the parameters of the sequences carried out give
// colours of the table (or the defaults) only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzChecks.h"
#include "terminal/AnsiParser.h"

namespace {

using namespace skcomm::ansi;
using skcomm::fuzz::Require;

constexpr skfw::TColor kDefaultFg = 0x123456;
constexpr skfw::TColor kDefaultBg = 0x654321;

bool KnownColour(skfw::TColor c) {
    if (c == kDefaultFg || c == kDefaultBg)
        return true;
    for (const skfw::TColor t : kColorTable) {
        if (c == t)
            return true;
    }
    return false;
}

class Reader {
  public:
    void Text(const std::uint8_t* bytes, std::size_t count) {
        Require(count > 0, "empty text");
        Require(std::memchr(bytes, kEscape, count) == nullptr, "an escape in text",
                std::string(reinterpret_cast<const char*>(bytes), count));
        text_.append(reinterpret_cast<const char*>(bytes), count);
        accounted += count;
    }
    void SequenceBegins() { Flush(); }
    bool Offer(std::string_view command) {
        Require(!command.empty() && static_cast<std::uint8_t>(command[0]) == kEscape,
                "a sequence that does not start with the escape", std::string(command));
        Require(command.size() <= kMaxSequenceLength, "a sequence past the bound");
        std::u16string cmd;
        for (const char c : command)
            cmd += static_cast<char16_t>(static_cast<std::uint8_t>(c));
        std::int32_t column = 0;
        std::int32_t row = 0;
        const CursorPosition cup = ParseCursorPosition(cmd, column, row);
        bool done = cup == CursorPosition::Stay || cup == CursorPosition::Move;
        if (IsRendition(cmd)) {
            Require(cup == CursorPosition::NotThis, "a sequence of both kinds");
            const Rendition defaults{kDefaultFg, kDefaultBg};
            ApplyRendition(cmd, rendition_, &defaults);
            Require(KnownColour(rendition_.fg) && KnownColour(rendition_.bg),
                    "a colour outside the table", std::string(command));
            done = true;
        }
        if (done) {
            Flush();
            log.push_back("do " + std::string(command));
            accounted += command.size();
        }
        return done;
    }
    void Dropped(std::string_view command, DropReason reason) {
        Require(!command.empty() && command.size() <= kMaxSequenceLength, "a dropped sequence");
        Flush();
        log.push_back("drop" + std::to_string(static_cast<int>(reason)) + " " +
                      std::string(command));
        accounted += command.size();
    }
    void Finish(bool commandMode, const std::string& command) {
        Flush();
        if (commandMode) {
            log.push_back("open " + command);
            accounted += command.size();
        }
    }

    std::vector<std::string> log;
    std::size_t accounted = 0;

  private:
    void Flush() {
        if (!text_.empty())
            log.push_back("text " + text_);
        text_.clear();
    }
    std::string text_;
    Rendition rendition_{kDefaultFg, kDefaultBg};
};

Reader ReadInBlocks(const std::uint8_t* data, std::size_t size, std::size_t block) {
    Reader reader;
    bool commandMode = false;
    std::string command;
    for (std::size_t at = 0; at < size; at += block) {
        const std::size_t n = size - at < block ? size - at : block;
        Scan(commandMode, command, data + at, n, reader);
        Require(command.size() <= kMaxSequenceLength, "a collected sequence past the bound");
        Require(commandMode || command.empty() || static_cast<std::uint8_t>(command[0]) == kEscape,
                "a collected sequence without its escape");
    }
    reader.Finish(commandMode, command);
    Require(reader.accounted == size, "a byte neither text nor in one sequence");
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t block = 1 + data[0] % 64;
    ++data;
    --size;
    const Reader whole = ReadInBlocks(data, size, size == 0 ? 1 : size);
    const Reader split = ReadInBlocks(data, size, block);
    Require(whole.log == split.log, "the reading depends on where the blocks are split");
    return 0;
}
