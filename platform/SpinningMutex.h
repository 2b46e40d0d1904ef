// A mutex for state that several threads touch for a few microseconds at a time.
//
// A thread that meets it held tries again for a short while before it blocks: the holder is
// usually about to let go, and a thread that sleeps on a plain mutex costs a system call to put
// to sleep, one to wake and the wake-up itself, more than the wait. A long hold still ends in
// the ordinary blocking lock, so a waiter never spins for long.
#pragma once

#include <mutex>

namespace skos::detail {

class SpinningMutex {
  public:
    void lock();
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

}  // namespace skos::detail
