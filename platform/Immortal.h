// Storage for a process-wide object that is built on first use and never destroyed.
//
// The handle table and the waiting state are used by every thread, also by a thread that
// releases itself and is still ending (setting its events) while the process runs its static
// destructors. Such objects must outlive every thread, so they are never destroyed: their memory
// goes with the process.
#pragma once

#include <new>
#include <utility>

namespace skos::detail {

template <class T>
class Immortal {
  public:
    template <class... Args>
    explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    // No destructor of T runs.
    ~Immortal() = default;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace skos::detail
