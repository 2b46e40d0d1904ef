// Hidden windows and main-thread work for the library's non-visual components.
#include "components/SkInterface.h"

#include "framework/Application.h"

namespace skcomm {

skos::HWND Si_AllocateHWnd(skfw::TWndMethod method) {
    return skfw::AllocateHWnd(std::move(method));
}

void Si_DeallocateHWnd(skos::HWND wnd) {
    skfw::DeallocateHWnd(wnd);
}

TSkMainThreadRelay::TSkMainThreadRelay() : alive_(std::make_shared<std::atomic<bool>>(true)) {}

TSkMainThreadRelay::~TSkMainThreadRelay() {
    alive_->store(false);
}

void TSkMainThreadRelay::Run(std::function<void()> work) {
    skfw::TApplication& app = skfw::Application();
    if (app.IsMainThread()) {
        work();
        return;
    }
    app.Post([alive = alive_, work = std::move(work)] {
        if (alive->load())
            work();
    });
}

}  // namespace skcomm
