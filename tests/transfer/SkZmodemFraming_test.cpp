// ZMODEM framing on its own: a worker fed from memory reads headers and subpackets, and what it
// writes is taken from the far end of a virtual null-modem cable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/Exceptions.h"
#include "support/CommPair.h"
#include "support/CommTest.h"
#include "transfer/SkZmodem.h"

namespace skcomm {
namespace {

class FramingOwner : public TSkZModem {
  public:
    using TSkProtocol::ExitCode;
    using TSkZModem::TSkZModem;
};

// A worker that is never started: its input comes from a string, and running out of input is a
// read that timed out.
class FedWorker : public TSkZModemThread {
  public:
    FedWorker(TSkProtocol* owner, std::string input)
        : TSkZModemThread(owner), input_(std::move(input)) {}

    std::int32_t ReadChar() override {
        if (pos_ >= input_.size())
            throw ReadTimedOut{};
        return static_cast<std::uint8_t>(input_[pos_++]);
    }
    bool ZCharReceived() override { return pos_ < input_.size(); }
    std::int32_t ZPeekChar() override {
        return pos_ < input_.size() ? static_cast<std::uint8_t>(input_[pos_]) : -1;
    }
    std::size_t Consumed() const { return pos_; }

    using TSkZModemThread::FUseCRC32;
    using TSkZModemThread::GetZDLE;
    using TSkZModemThread::ReadData;
    using TSkZModemThread::ReadHeader;
    using TSkZModemThread::WriteBinaryHeader;
    using TSkZModemThread::WriteData;
    using TSkZModemThread::WriteHexHeader;

  protected:
    void Upload() override {}
    void Download() override {}

  private:
    std::string input_;
    std::size_t pos_ = 0;
};

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values)
        s += static_cast<char>(v);
    return s;
}

// The hex ZRINIT with flags 0x23, as it must be on the line.
const std::string HexZRINIT =
    "**\x18"
    "B0100000023be50\r\n";

class ZmodemFramingTest : public CommPairTest {
  protected:
    ZmodemFramingTest() {
        // The writes of a worker driven on the main thread go out without the main thread.
        comm.SetSyncThreads(false);
        comm.Open();
        peer.Open();
        owner.SetComm(&comm);
        owner.SetOnError(
            [this](skfw::TObject*, std::int32_t code, std::int32_t) { errors.push_back(code); });
    }
    void TearDown() override {
        owner.SetComm(nullptr);
        CommPairTest::TearDown();
    }

    std::unique_ptr<FedWorker> Fed(const std::string& input) {
        return std::make_unique<FedWorker>(&owner, input);
    }
    // The exit code `action` ends the transfer with, or 1 when it does not end it.
    int ExitOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const skfw::EAbort&) {
            return owner.ExitCode();
        }
        return 1;
    }

    FramingOwner owner{nullptr};
    std::vector<int> errors;
};

TEST_F(ZmodemFramingTest, HexZRINITIsTheTwentyBytesOfTheProtocol) {
    const zHdrType flags{0, 0, 0, 0x23};
    Fed("")->WriteHexHeader(ZRINIT, flags);
    EXPECT_EQ(PeerReceives(20), HexZRINIT);
}

TEST_F(ZmodemFramingTest, SubpacketDataIsEscapedAndReadsBack) {
    struct Case {
        std::string data, wire;
    } const cases[] = {
        {Bytes({0x18}), Bytes({0x18, 0x58})},
        {Bytes({0x91}), Bytes({0x18, 0xD1})},
        {Bytes({0x10, 0x11, 0x13, 0x90, 0x93, 0x98}),
         Bytes({0x18, 0x50, 0x18, 0x51, 0x18, 0x53, 0x18, 0xD0, 0x18, 0xD3, 0x18, 0xD8})},
        {Bytes({0x40, 0x0D}), Bytes({0x40, 0x18, 0x4D})},
        {Bytes({0xC0, 0x8D}), Bytes({0xC0, 0x18, 0xCD})},
        {Bytes({0x41, 0x0D, 0x8D}), Bytes({0x41, 0x0D, 0x8D})},
        {Bytes({0x00, 0x7F, 0xFF, 0x2A}), Bytes({0x00, 0x7F, 0xFF, 0x2A})},
    };
    for (const bool crc32 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.data) + (crc32 ? " crc32" : " crc16"));
            auto writer = Fed("");
            writer->FUseCRC32 = crc32;
            zBufType buf{};
            std::copy(c.data.begin(), c.data.end(), buf);
            writer->WriteData(buf, static_cast<std::int32_t>(c.data.size()), ZCRCE);
            const std::size_t crcBytes = crc32 ? 4 : 2;
            const std::string wire = PeerReceives(c.wire.size() + 2 + crcBytes);
            EXPECT_EQ(wire.substr(0, c.wire.size() + 2), c.wire + "\x18h");
            // The reader takes the same bytes back, checked by their CRC.
            auto reader = Fed(wire + peer.ReadText());
            reader->FUseCRC32 = crc32;
            zBufType got{};
            std::int32_t count = -1;
            EXPECT_EQ(reader->ReadData(got, ZBufSize, count), GOTCRCE);
            EXPECT_EQ(std::string(got, got + count), c.data);
        }
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(ZmodemFramingTest, EveryHeaderEncodingReadsBackAndSetsTheCrcKind) {
    const zHdrType hdr{0x18, 0x91, 0x0D, 0xFF};
    struct Case {
        const char* name;
        bool crc32;
        bool hex;
    } const cases[] = {{"hex", false, true}, {"binary16", false, false}, {"binary32", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = Fed("");
        writer->FUseCRC32 = c.crc32;
        if (c.hex)
            writer->WriteHexHeader(ZDATA, hdr);
        else
            writer->WriteBinaryHeader(ZDATA, hdr);
        // A hex ZRINIT after it marks the end of what is to be read.
        writer->WriteHexHeader(ZRINIT, zHdrType{0, 0, 0, 0x23});
        std::string wire;
        sktest::WaitUntil([&] {
            wire += peer.ReadText();
            return wire.size() >= HexZRINIT.size() &&
                   wire.compare(wire.size() - HexZRINIT.size(), HexZRINIT.size(), HexZRINIT) == 0;
        });
        ASSERT_GT(wire.size(), HexZRINIT.size());
        wire.resize(wire.size() - HexZRINIT.size());
        EXPECT_EQ(wire.substr(0, c.hex ? 4 : 3), c.hex     ? "**\x18"
                                                             "B"
                                                 : c.crc32 ? "*\x18"
                                                             "C"
                                                           : "*\x18"
                                                             "A");
        auto reader = Fed(wire);
        reader->FUseCRC32 = !c.crc32;
        zHdrType got{};
        EXPECT_EQ(reader->ReadHeader(got), ZDATA);
        EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(hdr, hdr + 4));
        // A binary header's kind decides the CRC of what follows; a hex one leaves it.
        EXPECT_EQ(reader->FUseCRC32, c.hex ? !c.crc32 : c.crc32);
        EXPECT_EQ(reader->Consumed(), wire.size());
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(ZmodemFramingTest, ZdlePairsDecode) {
    struct Case {
        std::string wire;
        std::int32_t result;
    } const cases[] = {
        {"\x18\x6C", 0x7F},
        {"\x18\x6D", 0xFF},
        {"\x18\x58", 0x18},
        {"\x18\x21", ZERROR},
        {"\x18h", GOTCRCE},
        {"\x18k", GOTCRCW},
        {"\x18\x18\x18\x18h", GOTCRCE},
        {"A", 'A'},
        {Bytes({0x91}), 0x91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.wire));
        EXPECT_EQ(Fed(c.wire)->GetZDLE(), c.result);
    }
    auto fed = Fed("\x18\x18\x18\x18\x18h");
    EXPECT_EQ(ExitOf([&] { fed->GetZDLE(); }), tcRemoteCancelled);
}

TEST_F(ZmodemFramingTest, HeaderSearchSkipsNoiseAndRejectsBadHeaders) {
    const std::string upper =
        "**\x18"
        "B0100000023BE50\r\n";
    const std::string badCrc =
        "**\x18"
        "B0100000023be51\r\n";
    struct Case {
        const char* name;
        std::string wire;
        std::vector<int> errors;
    } const cases[] = {
        {"plain", HexZRINIT, {}},
        {"garbage before", "hello\r\n\x01\x7f**x*" + HexZRINIT, {}},
        {"single ZPAD",
         "*\x18"
         "B0100000023be50\r\n",
         {}},
        {"upper-case hex", upper + HexZRINIT, {tcBadHeader}},
        {"bad CRC", badCrc + HexZRINIT, {tcBadHeader}},
        {"XON and XOFF inside",
         "**\x18"
         "B01\x11"
         "00000023\x13"
         "be50\r\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        auto fed = Fed(c.wire);
        zHdrType hdr{};
        EXPECT_EQ(fed->ReadHeader(hdr), ZRINIT);
        EXPECT_EQ(hdr[ZF0], 0x23);
        // The worker is not run by its component, which therefore reports its errors without
        // their codes: their number is what shows.
        EXPECT_EQ(errors.size(), c.errors.size());
        EXPECT_EQ(fed->Consumed(), c.wire.size()) << "the CR LF after the header is taken";
    }
    zHdrType hdr{};
    EXPECT_EQ(Fed("**\x18"
                  "B01")
                  ->ReadHeader(hdr),
              ZTIMEOUT);
    auto cancelled = Fed("xx\x18\x18\x18\x18\x18" + HexZRINIT);
    EXPECT_EQ(ExitOf([&] { cancelled->ReadHeader(hdr); }), tcRemoteCancelled);
}

TEST_F(ZmodemFramingTest, SubpacketLongerThanTheBufferEndsTheTransferWhenItIsWhole) {
    // Whole subpackets of 1024 and 1025 bytes as a sender writes them, and the 1025-byte one
    // with its check broken, as when noise turned a frame end into data.
    struct Case {
        std::size_t size;
        bool intact;
        int exit;
        std::int32_t result;
    } const cases[] = {
        {1024, true, 1, GOTCRCE},
        {1025, true, tcSubpacketTooLong, 0},
        {1025, false, 1, ZERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.intact ? " intact" : " garbled"));
        // The wire is built here, apart from the library: escaped data, the frame end, and the
        // CRC-32 of all the data computed bit by bit.
        std::string data = sktest::RandomBytes(c.size, 11);
        std::string wire;
        for (const char ch : data) {
            const auto b = static_cast<unsigned char>(ch);
            const unsigned t = b & 0x7F;
            if (t == 0x10 || t == 0x11 || t == 0x13 || t == 0x18 ||
                (t == 0x0D && !wire.empty() &&
                 (static_cast<unsigned char>(wire.back()) & 0x7F) == 0x40)) {
                wire += '\x18';
                wire += static_cast<char>(b ^ 0x40);
            } else {
                wire += ch;
            }
        }
        std::uint32_t crc = 0xFFFFFFFFu;
        for (const char ch : data + "h") {
            crc ^= static_cast<unsigned char>(ch);
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        crc = ~crc;
        if (!c.intact)
            crc ^= 1;
        wire += "\x18h";
        for (int i = 0; i < 4; ++i) {
            const auto b = static_cast<unsigned char>(crc >> (8 * i));
            if ((b & 0x7F) == 0x10 || (b & 0x7F) == 0x11 || (b & 0x7F) == 0x13 ||
                (b & 0x7F) == 0x18) {
                wire += '\x18';
                wire += static_cast<char>(b ^ 0x40);
            } else {
                wire += static_cast<char>(b);
            }
        }
        auto fed = Fed(wire);
        fed->FUseCRC32 = true;
        zBufType buf{};
        std::int32_t count = 0;
        std::int32_t result = 0;
        EXPECT_EQ(ExitOf([&] { result = fed->ReadData(buf, ZBufSize, count); }), c.exit);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(count, 1024);
        EXPECT_EQ(std::string(buf, buf + 1024), data.substr(0, 1024));
        if (c.exit == tcSubpacketTooLong) {  // the cancel sequence went out before the end
            EXPECT_EQ(PeerReceives(18), std::string(8, '\x18') + std::string(10, '\x08'));
        }
        EXPECT_EQ(fed->Consumed(), wire.size()) << "the whole subpacket is read";
    }
}

}  // namespace
}  // namespace skcomm
