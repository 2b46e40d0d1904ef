// Base classes of the library: a persistent settings object with change notification and update
// batching, and the common base of the library's components.
#pragma once

#include <functional>

#include "framework/Component.h"
#include "framework/Object.h"

namespace skcomm {

using skfw::TNotifyEvent;

class TSkPersistent : public skfw::TPersistent {
  public:
    // Opens a batch: changes are stored but not reported until the matching EndUpdate.
    void BeginUpdate();
    // Closes a batch (the count never drops below 0) and reports one change, also when nothing
    // changed.
    void EndUpdate();

    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }

  protected:
    // Reports a change to OnChange unless a batch is open.
    void Changed();

    // Runs `copy` inside BeginUpdate/EndUpdate, so that an assignment reports one change; the
    // batch is closed also when `copy` raises.
    template <class F>
    void Batch(F&& copy) {
        BeginUpdate();
        try {
            copy();
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }

  private:
    int FUpdateCount = 0;
    TNotifyEvent FOnChange;
};

// The common base of the library's components.
class TSkComponent : public skfw::TComponent {
  public:
    using skfw::TComponent::TComponent;
    ~TSkComponent() override;
};

}  // namespace skcomm
