// The receive buffer component: a ring buffer of fixed capacity that keeps what a comm component
// receives, so that an application reads it at its own pace and can look ahead without consuming.
#pragma once

#include <cstdint>
#include <memory>

#include "components/SkInterface.h"
#include "core/SkComm.h"

namespace skcomm {

// Received blocks are stored whole or not at all: a block larger than the free space is dropped
// with one OnOverflow and the unread bytes stay as they were. All calls and events belong to the
// main thread; blocks delivered on a comm component's event thread are passed there first.
class TSkBuffer : public TSkCommComponent {
  public:
    // Empty, with a capacity of 2048 bytes.
    explicit TSkBuffer(skfw::TComponent* owner);
    // Releases the storage through SetSize(0), so a handler still assigned sees one OnChange.
    ~TSkBuffer() override;

    // Empties the buffer and raises OnChange.
    void Clear();
    std::int32_t BufUsed() const;
    std::int32_t BufFree() const { return FSize - BufUsed(); }
    // Copies the next `count` unread bytes to `buf` without consuming them; false (nothing
    // copied) when `count` is below 1 or more than is stored.
    bool Peek(void* buf, std::int32_t count) const;
    // The unread byte at `index` (0 is the next to be read); raises skfw::Exception
    // "Peek out of buffer bounds" outside 0 .. BufUsed() - 1.
    char PeekAt(std::int32_t index) const;
    // Consumes `count` bytes without copying them and without an event; false (nothing changes)
    // when `count` is negative or more than is stored.
    bool Remove(std::int32_t count);
    // Peek, then Remove and OnChange; a refused read changes nothing and raises nothing.
    bool Read(void* buf, std::int32_t count);
    // Stores all `count` bytes and raises OnChange, or none of them: a count below 1 or one
    // larger than BufFree() raises OnOverflow and returns false.
    bool Write(const void* buf, std::int32_t count);

    bool Full() const { return FFull; }
    std::int32_t Size() const { return FSize; }
    // A different value empties the buffer (OnChange) and replaces the storage; 0 or below
    // releases it. When the new storage cannot be had, the allocation failure propagates and
    // the buffer stays empty with its previous capacity.
    void SetSize(std::int32_t value);

    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent value) { FOnChange = std::move(value); }
    const TNotifyEvent& OnOverflow() const { return FOnOverflow; }
    void SetOnOverflow(TNotifyEvent value) { FOnOverflow = std::move(value); }

    // A received block (count > 0) is written whole; the result is not used.
    void DataChanged(PSkData data, std::int32_t count) override;

  protected:
    // Raises OnChange.
    virtual void Changed();

  private:
    // Advances a storage index by 0 .. Size bytes, wrapping once past the end.
    void IncPtr(std::int32_t& ptr, std::int32_t count) const;

    std::unique_ptr<char[]> FData;
    std::int32_t FSize = 0;
    std::int32_t FStartPtr = 0;
    std::int32_t FEndPtr = 0;
    bool FFull = false;
    TNotifyEvent FOnChange;
    TNotifyEvent FOnOverflow;
    TSkMainThreadRelay FRelay;
};

}  // namespace skcomm
