/*
 * Moves bytes from a sender to a receiver through one buffer, adding pacing, delay and random
 * errors on the way. The sender asks Room how many bytes have finished their frames, then hands at
 * most that many to Send, which relies on the count and pacing state Room left behind. Send places
 * the drops and flips, and Queue records when the surviving run arrives. Deliverable reads the
 * arrived part at the front of the buffer, and Consume moves the front on, which makes room for
 * the sender again.
 */
#include "platform/LineModel.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>

namespace skos {

// 8N1 gives 1 + 8 + 0 + 1 = 10 bits and 7E2 gives 1 + 7 + 1 + 2 = 11. The result is a double
// because 1.5 stop bits make it fractional.
double LineFrame::Bits() const {
    return 1.0 + dataBits + (parity != 'N' ? 1.0 : 0.0) + stopBits;
}

std::string LineFrame::Name() const {
    std::string name = std::to_string(dataBits) + parity;
    name += stopBits == 1.5 ? "1.5" : stopBits == 2 ? "2" : "1";
    return name;
}

std::optional<LineFrame> ParseLineFrame(const std::string& text) {
    if (text.size() < 3 || text[0] < '5' || text[0] > '8')
        return std::nullopt;
    LineFrame f;
    f.dataBits = static_cast<unsigned>(text[0] - '0');
    const char p = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (std::string("NOEMS").find(p) == std::string::npos)
        return std::nullopt;
    f.parity = p;
    const std::string stop = text.substr(2);
    if (stop == "1")
        f.stopBits = 1;
    else if (stop == "1.5")
        f.stopBits = 1.5;
    else if (stop == "2")
        f.stopBits = 2;
    else
        return std::nullopt;
    return f;
}

LineFrame FrameOfDcb(const DCB& dcb) {
    LineFrame f;
    f.dataBits = dcb.ByteSize;
    f.parity = dcb.Parity < 5 ? "NOEMS"[dcb.Parity] : 'N';
    f.stopBits = dcb.StopBits == ONESTOPBIT ? 1.0 : dcb.StopBits == ONE5STOPBITS ? 1.5 : 2.0;
    return f;
}

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// The drop generator's seed differs from the flip generator's, so the two are independent.
constexpr std::uint64_t kDropSeedMix = 0x9E3779B97F4A7C15ull;

}  // namespace

LineModel::LineModel(const LineModelOptions& options)
    : latency_(std::chrono::duration_cast<Clock::duration>(options.latency)),
      bitErrorRate_(options.bitErrorRate),
      dropRate_(options.dropRate),
      maxInFlightOption_(options.maxInFlight),
      flipGenerator_(options.seed),
      dropGenerator_(options.seed ^ kDropSeedMix) {
    bitsToFlip_ = DrawGap(flipGenerator_, bitErrorRate_);
    bytesToDrop_ = DrawGap(dropGenerator_, dropRate_);
    SetPace(options.baud, options.frame);
}

void LineModel::SetPace(DWORD baud, const LineFrame& frame) {
    baud_ = baud;
    frame_ = frame;
    // At 9600 baud an 8N1 frame takes 10 / 9600 s, about 1.04 ms. A frame already on the line
    // keeps its old end time, because busy_ and frameEnd_ are left alone here.
    frameTime_ = baud > 0 ? std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(frame.Bits() / baud))
                          : Clock::duration::zero();
    maxInFlight_ = maxInFlightOption_;
    if (maxInFlight_ == 0) {
        // With 20 ms of latency and 1.04 ms frames, 19 whole frames fit into the latency, so the
        // limit becomes 19 + 64 = 83 bytes.
        maxInFlight_ = frameTime_.count() > 0 ? static_cast<std::size_t>(latency_ / frameTime_) + 64
                                              : std::size_t{64 * 1024};
    }
}

std::uint64_t LineModel::DrawGap(std::mt19937_64& generator, double p) {
    if (!(p > 0))
        return kNever;
    if (p >= 1)
        return 0;
    // u in (0, 1]; the number of failures before the first success of a Bernoulli(p) series.
    const double u = static_cast<double>((generator() >> 11) + 1) * 0x1.0p-53;
    // With p = 0.01 and u = 0.5 this is floor(68.97), so 68 units pass untouched before the next
    // error. u is above zero, which keeps the logarithm finite.
    const double gap = std::floor(std::log(u) / std::log1p(-p));
    return gap >= 1.8e19 ? kNever : static_cast<std::uint64_t>(gap);
}

std::size_t LineModel::Room(Clock::time_point now) {
    const std::size_t inFlight = InFlight();
    // SetPace can lower the limit below what is already in flight, and the unsigned subtraction
    // would then wrap.
    const std::size_t space = inFlight < maxInFlight_ ? maxInFlight_ - inFlight : 0;
    if (space == 0) {
        // The receiver holds the line up: it restarts once there is room.
        busy_ = false;
        room_ = 0;
        return 0;
    }
    if (frameTime_.count() == 0) {
        room_ = space;
        return room_;
    }
    if (!busy_) {
        busy_ = true;
        frameEnd_ = now + frameTime_;
    }
    if (now < frameEnd_) {
        room_ = 0;
        return 0;
    }
    // One frame ends at frameEnd_ itself, and one more for each full frame time since: with 1 ms
    // frames and now 3.5 ms later, that is 1 + 3 = 4.
    const auto frames = static_cast<std::size_t>(1 + (now - frameEnd_) / frameTime_);
    room_ = std::min(frames, space);
    // Held up by the receiver rather than by the pacing: the frames not sent are time lost.
    spaceLimited_ = frames > space;
    return room_;
}

void LineModel::Send(const BYTE* data, std::size_t count, Clock::time_point now,
                     std::vector<LineError>* errors) {
    if (frameTime_.count() > 0 && busy_) {
        // The end moves on by whole frames from its old value, not from now, so late calls don't
        // slow the rate: after those 4 bytes the next frame ends 0.5 ms from now.
        frameEnd_ += frameTime_ * static_cast<std::int64_t>(count);
        if (count < room_ || spaceLimited_)
            busy_ = false;
    }
    room_ = 0;
    spaceLimited_ = false;
    if (count == 0)
        return;
    counters_.bytesSent += count;

    // Where the errors fall in this run of bytes, in stream order.
    std::vector<std::size_t> drops;
    std::size_t pos = 0;
    // The gap carries over between calls. With 10 bytes and a gap of 3, index 3 is dropped; if the
    // next gap is 7, just 6 bytes are left, so 7 - 6 = 1 remains and index 1 of the next run is
    // dropped.
    while (bytesToDrop_ < count - pos) {
        pos += static_cast<std::size_t>(bytesToDrop_);
        drops.push_back(pos++);
        bytesToDrop_ = DrawGap(dropGenerator_, dropRate_);
    }
    bytesToDrop_ -= count - pos;
    const std::uint64_t dataBits = frame_.dataBits;
    const std::uint64_t totalBits = count * dataBits;
    std::vector<std::uint64_t> flips;
    std::uint64_t bit = 0;
    while (bitsToFlip_ < totalBits - bit) {
        bit += bitsToFlip_;
        flips.push_back(bit++);
        bitsToFlip_ = DrawGap(flipGenerator_, bitErrorRate_);
    }
    bitsToFlip_ -= totalBits - bit;

    // Compact what went before, then queue the run with its errors.
    if (head_ > 0 && (head_ == bytes_.size() || head_ >= 64 * 1024)) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    const std::size_t start = bytes_.size();
    bytes_.insert(bytes_.end(), data, data + count);
    if (drops.empty() && flips.empty()) {
        Queue(count, now);
        return;
    }
    std::size_t nextDrop = 0;
    std::size_t nextFlip = 0;
    std::size_t kept = start;
    for (std::size_t i = 0; i < count; ++i) {
        BYTE mask = 0;
        // With 8 data bits, flip 19 falls in byte 2, bit 3, so the mask gets 0x08. Flips in a
        // dropped byte are stepped over here as well, which keeps nextFlip in line with i, but
        // they are not counted.
        while (nextFlip < flips.size() && flips[nextFlip] / dataBits == i) {
            mask = static_cast<BYTE>(mask | (1u << (flips[nextFlip] % dataBits)));
            ++nextFlip;
        }
        const bool dropped = nextDrop < drops.size() && drops[nextDrop] == i;
        if (dropped) {
            ++nextDrop;
            ++counters_.bytesDropped;
            if (errors != nullptr)
                errors->push_back({i, 0, true});
            continue;
        }
        if (mask != 0) {
            counters_.bitsFlipped += static_cast<std::uint64_t>(std::popcount(mask));
            if (errors != nullptr)
                errors->push_back({i, mask, false});
        }
        // kept is never ahead of start + i, so the bytes can be closed up in place without
        // overwriting one that is still to be read.
        bytes_[kept++] = static_cast<BYTE>(bytes_[start + i] ^ mask);
    }
    bytes_.resize(kept);
    Queue(kept - start, now);
}

void LineModel::Queue(std::size_t added, Clock::time_point now) {
    if (added == 0)
        return;
    queued_ += added;
    // The latency is fixed, so the runs stay sorted by due time as long as callers pass times that
    // don't go back. The binary searches in Deliverable and NextEvent need that order.
    const Clock::time_point due = now + latency_;
    if (arrivals_.size() > arrivalHead_ && arrivals_.back().due == due)
        arrivals_.back().end = queued_;
    else
        arrivals_.push_back({due, queued_});
}

std::size_t LineModel::Deliverable(Clock::time_point now, const BYTE** data) const {
    *data = bytes_.data() + head_;
    const auto first = arrivals_.begin() + static_cast<std::ptrdiff_t>(arrivalHead_);
    // The runs are queued in time order: find the last one that has arrived.
    const auto after =
        std::upper_bound(first, arrivals_.end(), now,
                         [](Clock::time_point t, const Arrival& a) { return t < a.due; });
    if (after == first)
        return 0;
    // Ends are stream positions, so a run ending at 130 with 100 bytes consumed leaves 30, even
    // when part of that run was taken earlier.
    return static_cast<std::size_t>(std::prev(after)->end - consumed_);
}

void LineModel::Consume(std::size_t count) {
    count = std::min(count, InFlight());
    head_ += count;
    consumed_ += count;
    counters_.bytesDelivered += count;
    while (arrivalHead_ < arrivals_.size() && arrivals_[arrivalHead_].end <= consumed_)
        ++arrivalHead_;
    if (arrivalHead_ == arrivals_.size()) {
        arrivals_.clear();
        arrivalHead_ = 0;
    } else if (arrivalHead_ >= 4096) {
        arrivals_.erase(arrivals_.begin(),
                        arrivals_.begin() + static_cast<std::ptrdiff_t>(arrivalHead_));
        arrivalHead_ = 0;
    }
    if (head_ == bytes_.size()) {
        bytes_.clear();
        head_ = 0;
    }
}

std::optional<LineModel::Clock::time_point> LineModel::NextTake() const {
    if (busy_ && frameTime_.count() > 0)
        return frameEnd_;
    return std::nullopt;
}

// The returned time may already have passed: a frame has then ended whose byte the sender has not
// handed over yet.
std::optional<LineModel::Clock::time_point> LineModel::NextEvent(Clock::time_point now) const {
    // A full line takes nothing until bytes reach the receiver: its frame time is no event then.
    std::optional<Clock::time_point> next = Full() ? std::nullopt : NextTake();
    const auto first = arrivals_.begin() + static_cast<std::ptrdiff_t>(arrivalHead_);
    const auto pending =
        std::upper_bound(first, arrivals_.end(), now,
                         [](Clock::time_point t, const Arrival& a) { return t < a.due; });
    if (pending != arrivals_.end() && (!next || pending->due < *next))
        next = pending->due;
    return next;
}

}  // namespace skos
