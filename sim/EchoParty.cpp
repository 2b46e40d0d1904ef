// A far party that sends back what it receives.
#include <mutex>

#include "sim/HayesModem.h"

namespace sksim {

namespace {

// Echoes received bytes through the callback kept from Connected until Disconnected; the mutex
// guards it because the modem may call from different threads.
class EchoParty final : public FarParty {
  public:
    void Connected(std::function<void(const std::string&)> toCaller) override {
        std::lock_guard<std::mutex> lock(mutex_);
        toCaller_ = std::move(toCaller);
    }
    void Received(const std::string& bytes) override {
        std::function<void(const std::string&)> send;
        {
            // Only the copy is made under the lock, so a callback that re-enters this object
            // cannot deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            send = toCaller_;
        }
        // Empty outside a connection; the bytes are then dropped.
        if (send)
            send(bytes);
    }
    void Disconnected() override {
        std::lock_guard<std::mutex> lock(mutex_);
        toCaller_ = nullptr;
    }

  private:
    std::mutex mutex_;
    std::function<void(const std::string&)> toCaller_;
};

}  // namespace

std::unique_ptr<FarParty> MakeEchoParty() {
    return std::make_unique<EchoParty>();
}

}  // namespace sksim
