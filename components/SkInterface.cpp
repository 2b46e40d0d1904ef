// Hidden windows and main-thread work for the library's non-visual components.
#include "components/SkInterface.h"

#include "framework/Application.h"

namespace skcomm {

// Passes window creation and destruction straight to the framework, and carries work to the main
// thread through a queue shared by a relay and its posted drains. Run queues and posts from other
// threads; on the main thread it drains first, which keeps the order, then runs the new work
// directly.
skos::HWND Si_AllocateHWnd(skfw::TWndMethod method) {
    return skfw::AllocateHWnd(std::move(method));
}

void Si_DeallocateHWnd(skos::HWND wnd) {
    skfw::DeallocateHWnd(wnd);
}

TSkMainThreadRelay::TSkMainThreadRelay() : queue_(std::make_shared<Queue>()) {}

TSkMainThreadRelay::~TSkMainThreadRelay() {
    // Declared before the lock, so it is destroyed after the unlock: the dropped pieces' captures
    // are released without the mutex held.
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->alive = false;
    dropped.swap(queue_->pieces);
}

void TSkMainThreadRelay::Run(std::function<void()> work) {
    skfw::TApplication& app = skfw::Application();
    if (app.IsMainThread()) {
        // A waiting piece may destroy the relay's component: the new work then goes too.
        const std::shared_ptr<Queue> queue = queue_;
        Drain(*queue);
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (!queue->alive)
                return;
        }
        work();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->pieces.push_back(std::move(work));
    }
    app.Post([queue = queue_] { Drain(*queue); });
}

void TSkMainThreadRelay::Drain(Queue& queue) {
    for (;;) {
        // The piece runs with the mutex released, so it may call Run again or destroy the relay;
        // alive is read afresh on each round.
        std::function<void()> piece;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (!queue.alive || queue.pieces.empty())
                return;
            piece = std::move(queue.pieces.front());
            queue.pieces.pop_front();
        }
        try {
            piece();
        } catch (...) {
            skfw::Application().HandleException(nullptr);
        }
    }
}

}  // namespace skcomm
