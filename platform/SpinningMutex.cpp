#include "platform/SpinningMutex.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace skos::detail {

namespace {

// About as long as the state it guards is held for; a holder that takes longer is waited for
// asleep.
constexpr std::chrono::nanoseconds kSpin{3000};

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void SpinningMutex::lock() {
    if (mutex_.try_lock())
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + kSpin;
    do {
        for (int i = 0; i < 16; ++i)
            CpuRelax();
        if (mutex_.try_lock())
            return;
    } while (Clock::now() < end);
    mutex_.lock();
}

}  // namespace skos::detail
