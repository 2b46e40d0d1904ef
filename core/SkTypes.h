// The exception of the serial port engine, its integer range types and the small set type used
// for option and event sets.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "framework/Exceptions.h"

namespace skcomm {

// Every failure of the port and of its parameter objects.
class ESkCommError : public skfw::Exception {
  public:
    using skfw::Exception::Exception;
    ~ESkCommError() override;
};

// Non-negative 32-bit values: sizes, timeouts and limits, and port numbers.
using TSkIntW = std::int32_t;
using TSkPortInt = std::int32_t;

// A set of enumeration members stored as bits: member with ordinal n is bit n of `Bits`.
template <class E, class Bits>
class TSkSet {
  public:
    constexpr TSkSet() = default;
    constexpr TSkSet(std::initializer_list<E> members) {
        for (E m : members)
            Include(m);
    }
    static constexpr TSkSet FromBits(Bits bits) {
        TSkSet s;
        s.bits_ = bits;
        return s;
    }

    constexpr Bits ToBits() const { return bits_; }
    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr void Include(E m) { bits_ = static_cast<Bits>(bits_ | Bit(m)); }
    constexpr void Exclude(E m) { bits_ = static_cast<Bits>(bits_ & ~Bit(m)); }

    friend constexpr bool operator==(TSkSet a, TSkSet b) { return a.bits_ == b.bits_; }
    friend constexpr TSkSet operator+(TSkSet a, TSkSet b) { return FromBits(a.bits_ | b.bits_); }
    friend constexpr TSkSet operator-(TSkSet a, TSkSet b) { return FromBits(a.bits_ & ~b.bits_); }

  private:
    static constexpr Bits Bit(E m) { return static_cast<Bits>(Bits{1} << static_cast<int>(m)); }
    Bits bits_ = 0;
};

}  // namespace skcomm
