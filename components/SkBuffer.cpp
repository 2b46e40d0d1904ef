// The receive buffer component.
#include "components/SkBuffer.h"

#include <cstring>
#include <string>

#include "framework/Exceptions.h"

namespace skcomm {

namespace {
// Keeps received bytes in a ring over one heap array: Write copies in at FEndPtr, Read and Remove
// advance FStartPtr, and IncPtr wraps either index. FFull settles the case where both indices
// meet, so code that moves one of them must keep the flag right. Blocks from the comm component
// enter through DataChanged and the relay, and Changed reports the new state to the OnChange
// handler.
constexpr std::int32_t kDefaultSize = 2048;
}

TSkBuffer::TSkBuffer(skfw::TComponent* owner) : TSkCommComponent(owner) {
    SetSize(kDefaultSize);
}

TSkBuffer::~TSkBuffer() {
    SetSize(0);
}

void TSkBuffer::Clear() {
    FStartPtr = 0;
    FEndPtr = 0;
    FFull = false;
    Changed();
}

// The unread bytes wrap when the end lies below the start: with size 2048, start 2000 and end 52
// that is 52 + 2048 - 2000 = 100. Equal indices mean 0 unless FFull is set.
std::int32_t TSkBuffer::BufUsed() const {
    if (FFull)
        return FSize;
    if (FEndPtr >= FStartPtr)
        return FEndPtr - FStartPtr;
    return FEndPtr + FSize - FStartPtr;
}

bool TSkBuffer::Peek(void* buf, std::int32_t count) const {
    if (count < 1 || BufUsed() < count)
        return false;
    char* out = static_cast<char*>(buf);
    const std::int32_t tail = FSize - FStartPtr;
    if (FStartPtr < FEndPtr || tail >= count) {
        std::memcpy(out, FData.get() + FStartPtr, static_cast<std::size_t>(count));
    } else {
        std::memcpy(out, FData.get() + FStartPtr, static_cast<std::size_t>(tail));
        std::memcpy(out + tail, FData.get(), static_cast<std::size_t>(count - tail));
    }
    return true;
}

char TSkBuffer::PeekAt(std::int32_t index) const {
    if (index < 0 || index >= BufUsed())
        throw skfw::Exception("Peek out of buffer bounds");
    std::int32_t at = FStartPtr;
    IncPtr(at, index);
    return FData[static_cast<std::size_t>(at)];
}

bool TSkBuffer::Remove(std::int32_t count) {
    // A negative count would move the read index out of its range.
    if (count < 0 || BufUsed() < count)
        return false;
    // Zero must leave FFull alone: in a full buffer the indices are equal, and clearing the flag
    // would make every stored byte count as free space.
    if (count > 0) {
        IncPtr(FStartPtr, count);
        FFull = false;
    }
    return true;
}

bool TSkBuffer::Read(void* buf, std::int32_t count) {
    if (!Peek(buf, count))
        return false;
    Remove(count);
    Changed();
    return true;
}

bool TSkBuffer::Write(const void* buf, std::int32_t count) {
    if (count < 1 || BufFree() < count) {
        if (FOnOverflow)
            FOnOverflow(this);
        return false;
    }
    const char* in = static_cast<const char*>(buf);
    // With size 2048, start 1000, end 2000 and 100 bytes to store, tail is 48: 48 bytes go to the
    // end of the array, 52 to its front, and FEndPtr becomes 52.
    const std::int32_t tail = FSize - FEndPtr;
    if (FEndPtr < FStartPtr || tail >= count) {
        std::memcpy(FData.get() + FEndPtr, in, static_cast<std::size_t>(count));
    } else {
        std::memcpy(FData.get() + FEndPtr, in, static_cast<std::size_t>(tail));
        std::memcpy(FData.get(), in + tail, static_cast<std::size_t>(count - tail));
    }
    IncPtr(FEndPtr, count);
    // At least one byte was stored, so equal indices can only mean full here.
    FFull = FStartPtr == FEndPtr;
    Changed();
    return true;
}

void TSkBuffer::SetSize(std::int32_t value) {
    if (value == FSize)
        return;
    Clear();
    // The new storage is obtained before anything else changes, so a failed allocation leaves
    // the (now empty) buffer with its previous capacity.
    std::unique_ptr<char[]> storage;
    if (value > 0)
        storage = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(value));
    FData = std::move(storage);
    FSize = value;
}

void TSkBuffer::DataChanged(PSkData data, std::int32_t count) {
    if (count <= 0)
        return;
    // The block is copied because the work may run after this call has returned.
    FRelay.Run([this, block = std::string(data, static_cast<std::size_t>(count))] {
        Write(block.data(), static_cast<std::int32_t>(block.size()));
    });
}

void TSkBuffer::Changed() {
    if (FOnChange)
        FOnChange(this);
}

void TSkBuffer::IncPtr(std::int32_t& ptr, std::int32_t count) const {
    ptr += count;
    if (ptr >= FSize)
        ptr -= FSize;
}

}  // namespace skcomm
