/*
 * Counts nested batches and holds OnChange back until the outermost one closes.
 */
#include "core/SkClasses.h"

namespace skcomm {

void TSkPersistent::BeginUpdate() {
    ++FUpdateCount;
}

void TSkPersistent::EndUpdate() {
    if (FUpdateCount > 0)
        --FUpdateCount;
    // Stays silent if an outer batch is still open.
    Changed();
}

void TSkPersistent::Changed() {
    if (FUpdateCount == 0 && FOnChange)
        FOnChange(this);
}

TSkComponent::~TSkComponent() = default;

}  // namespace skcomm
