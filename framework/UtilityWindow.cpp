// Hidden windows whose messages go to a method of an object.
#include "framework/UtilityWindow.h"

namespace skfw {

skos::HWND AllocateHWnd(TWndMethod method) {
    return skos::CreateMessageWindow(
        [method = std::move(method)](skos::HWND hwnd, skos::UINT msg, skos::WPARAM wParam,
                                     skos::LPARAM lParam) -> skos::LRESULT {
            if (!method)
                return skos::DefWindowProcW(hwnd, msg, wParam, lParam);
            TMessage message{msg, wParam, lParam, 0};
            method(message);
            return message.Result;
        });
}

void DeallocateHWnd(skos::HWND wnd) {
    if (wnd != nullptr)
        skos::DestroyWindow(wnd);
}

}  // namespace skfw
