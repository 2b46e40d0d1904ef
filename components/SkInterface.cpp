// Hidden windows for the library's non-visual components.
#include "components/SkInterface.h"

namespace skcomm {

skos::HWND Si_AllocateHWnd(skfw::TWndMethod method) {
    return skfw::AllocateHWnd(std::move(method));
}

void Si_DeallocateHWnd(skos::HWND wnd) {
    skfw::DeallocateHWnd(wnd);
}

}  // namespace skcomm
