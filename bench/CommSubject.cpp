// The comm component as an application drives it: WriteBuf queues bytes for the write thread;
// received bytes reach the main thread either through OnRxChar, whose handler reads them with
// ReadBuf, or as blocks handed to an attached client (TSkCommComponent::DataChanged); the main
// thread runs the application's message processing and sleeps on its wake event in between.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Subject.h"
#include "core/SkComm.h"
#include "framework/Application.h"
#include "platform/Sync.h"
#include "platform/VirtualPorts.h"

namespace skbench {

namespace {

using Deadline = Clock::time_point;
using Consumer = std::function<void(const char*, std::size_t)>;

// A client component that hands every received block to the phase being measured.
class BlockClient : public skcomm::TSkCommComponent {
  public:
    explicit BlockClient(Consumer& consumer)
        : skcomm::TSkCommComponent(nullptr), consumer_(consumer) {}
    void DataChanged(skcomm::PSkData data, std::int32_t count) override {
        if (count > 0 && consumer_)
            consumer_(data, static_cast<std::size_t>(count));
    }

  private:
    Consumer& consumer_;
};

// Routes received data to one phase's handler for as long as it lives, so that no delivery can
// reach a handler whose phase has ended (also when the phase ends by an exception).
class Delivery {
  public:
    Delivery(Consumer& slot, Consumer handler) : slot_(slot) { slot_ = std::move(handler); }
    ~Delivery() { slot_ = nullptr; }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

  private:
    Consumer& slot_;
};

class CommSubject : public Subject {
  public:
    explicit CommSubject(const CommOptions& options) : options_(options) {}

    std::string Name() const override {
        std::string name = options_.client ? "ours (client" : "ours (OnRxChar";
        if (options_.queueBytes > 0)
            name += ", " + std::to_string(options_.queueBytes / 1024) + " KiB queues";
        if (options_.waitingWrites)
            name += ", waiting WriteBuf";
        if (options_.loopback)
            name += ", loopback plug";
        return name + ")";
    }
    bool MovesBulk() const override { return !options_.loopback; }
    std::string Note() const override {
        if (options_.loopback)
            return "round trips through an in-process loopback plug: no kernel, no peer process; "
                   "the engine's own share of a round trip";
        skcomm::TSkBuffers buffers;
        Size(buffers);
        return std::string(options_.client ? "an attached client's DataChanged"
                                           : "OnRxChar, whose handler calls ReadBuf,") +
               " on the main thread; WriteBuf through the write thread, " +
               (options_.waitingWrites
                    ? "half the write buffer at a time from a sender thread, WriteBuf "
                      "waiting for room; "
                    : "refilled on transmit-empty; ") +
               (options_.queueBytes > 0 ? "queues of " : "default queues (") +
               std::to_string(buffers.ReadSize()) + " B read, " +
               std::to_string(buffers.WriteSize()) + " B write" +
               (options_.queueBytes > 0 ? "" : ")");
    }

    void Open(const std::string& devicePath) override {
        comm_ = std::make_unique<skcomm::TSkComm>(nullptr);
        if (options_.loopback) {
            plug_ = std::make_unique<skos::VirtualLoopback>(kLoopbackName);
            comm_->SetDeviceName(kLoopbackName);
        } else {
            comm_->SetDeviceName(devicePath);
        }
        comm_->SetBaudrate(skcomm::br115200);
        Size(*comm_->Buffers());
        if (options_.client) {
            clientComponent_ = std::make_unique<BlockClient>(consumer_);
            clientComponent_->SetComm(comm_.get());
        } else {
            comm_->SetOnRxChar([this](skfw::TObject*, std::int32_t count) { Received(count); });
        }
        comm_->Open();
    }

    void Close() override {
        if (comm_)
            comm_->Close();
        clientComponent_.reset();
        comm_.reset();
        plug_.reset();
    }

    void RoundTrips(int count, const Settings& settings, std::vector<double>& out) override {
        for (int i = 0; i < count; ++i) {
            const char sent = static_cast<char>(PatternByte(static_cast<std::uint64_t>(i)));
            std::string got;
            const Delivery delivery(consumer_,
                                    [&](const char* data, std::size_t n) { got.append(data, n); });
            const Clock::time_point start = Clock::now();
            comm_->WriteBuf(&sent, 1);
            const Deadline deadline = start + std::chrono::milliseconds(settings.timeoutMs);
            while (got.empty())
                Pump(deadline);
            out.push_back(MicrosecondsBetween(start, Clock::now()));
            if (got.size() != 1 || got[0] != sent)
                throw std::runtime_error("the echo differs from the byte sent");
        }
    }

    void Receive(std::uint64_t count, const Settings& settings) override {
        std::uint64_t got = 0;
        std::string failure;
        // The handler runs inside the component's hand-off, whose guard would only print an
        // exception; the failure is carried out to this loop instead.
        const Delivery delivery(consumer_, [&](const char* data, std::size_t n) {
            try {
                CheckPattern(data, n, got);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            got += n;
        });
        const auto timeout = std::chrono::milliseconds(settings.timeoutMs);
        Deadline deadline = Clock::now() + timeout;
        while (got < count && failure.empty()) {
            const std::uint64_t before = got;
            Pump(deadline);
            if (got != before)
                deadline = Clock::now() + timeout;
        }
        if (!failure.empty())
            throw std::runtime_error(failure);
    }

    void Send(std::uint64_t count, Peer& peer, const Settings& settings) override {
        // The peer's report comes on a pipe; a helper thread turns it into posted work, so the
        // main thread waits for one thing only, as an application does. The flag is shared with
        // that work, which may run after a failed Send has returned.
        const auto replyBox = std::make_shared<std::atomic<char>>(0);
        std::atomic<char>& reply = *replyBox;
        std::thread watcher([&peer, replyBox, timeoutMs = settings.timeoutMs] {
            const char r = peer.WaitReply(timeoutMs);
            skfw::Application().Post([replyBox, r] { *replyBox = r != 0 ? r : '?'; });
        });
        if (options_.waitingWrites) {
            SendWaiting(count, reply, settings);
            watcher.join();
            skfw::Application().ProcessMessages();
            CheckReply(reply);
            return;
        }
        std::vector<char> chunk;
        std::uint64_t sent = 0;
        const auto timeout = std::chrono::milliseconds(settings.timeoutMs);
        Deadline deadline = Clock::now() + timeout;
        try {
            while (reply == 0) {
                std::int32_t room = 0;
                if (sent < count)
                    room = options_.waitingWrites ? comm_->Buffers()->WriteSize() / 2
                                                  : comm_->WriteBufFree();
                if (room > 0) {
                    const auto n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(static_cast<std::uint64_t>(room), count - sent));
                    FillPattern(chunk, sent, n);
                    comm_->WriteBuf(chunk.data(), static_cast<std::int32_t>(n));
                    sent += n;
                    deadline = Clock::now() + timeout;
                    skfw::Application().ProcessMessages();
                } else {
                    Pump(deadline);  // the write thread reports transmit-empty when it has drained
                }
            }
        } catch (...) {
            watcher.join();
            throw;
        }
        watcher.join();
        skfw::Application().ProcessMessages();
        CheckReply(reply);
        if (sent != count)
            throw std::runtime_error("the peer finished before everything was sent");
    }

    bool Idle(double seconds) override {
        const Deadline end =
            Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
        while (Clock::now() < end) {
            if (!skfw::Application().ProcessMessages())
                skos::WaitForSingleObject(skfw::Application().WakeEvent(), WaitMs(end));
        }
        return true;
    }

  private:
    static void CheckReply(char reply) {
        if (reply != 'D')
            throw std::runtime_error(reply == '?' ? "timed out waiting for the peer"
                                                  : "the peer received other bytes than were sent");
    }

    // A sender thread hands half the write buffer at a time to WriteBuf, which waits for room,
    // while the main thread serves the component's hand-offs (the write thread reports
    // transmit-empty through the main thread and writes nothing more until it has run, so a
    // WriteBuf that waits for room on the main thread itself would wait for nothing).
    void SendWaiting(std::uint64_t count, const std::atomic<char>& reply,
                     const Settings& settings) {
        std::atomic<bool> senderDone{false};
        std::string failure;
        std::thread sender([&] {
            try {
                std::vector<char> chunk;
                const auto half = static_cast<std::uint64_t>(comm_->Buffers()->WriteSize() / 2);
                for (std::uint64_t sent = 0; sent < count;) {
                    const auto n = static_cast<std::size_t>(std::min(half, count - sent));
                    FillPattern(chunk, sent, n);
                    comm_->WriteBuf(chunk.data(), static_cast<std::int32_t>(n));
                    sent += n;
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            senderDone.store(true);
            skfw::Application().Wake();
        });
        const Deadline deadline = Clock::now() + std::chrono::milliseconds(settings.timeoutMs);
        try {
            while (reply == 0 && !(senderDone && !failure.empty()))
                Pump(deadline);
        } catch (...) {
            sender.join();
            throw;
        }
        sender.join();
        if (!failure.empty())
            throw std::runtime_error(failure);
    }

    // Gives the driver's input queue and the write thread's buffer the chosen size, if any.
    void Size(skcomm::TSkBuffers& buffers) const {
        if (options_.queueBytes > 0) {
            buffers.SetReadSize(options_.queueBytes);
            buffers.SetWriteSize(options_.queueBytes);
        }
    }

    static skos::DWORD WaitMs(Deadline until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        return left > 0 ? static_cast<skos::DWORD>(left) + 1 : 0;
    }

    // Runs what waits for the main thread (posted work, the threads' hand-offs), or sleeps until
    // the application is woken for more; raises once the deadline has passed.
    void Pump(Deadline deadline) {
        if (skfw::Application().ProcessMessages())
            return;
        if (Clock::now() >= deadline)
            throw std::runtime_error("timed out waiting for the comm component");
        skfw::Application().WaitForWork(WaitMs(deadline));
    }

    // OnRxChar: the bytes wait in the driver; read them all and hand them to the phase.
    void Received(std::int32_t count) {
        buffer_.resize(static_cast<std::size_t>(count > 0 ? count : 0));
        const std::int32_t n = comm_->ReadBuf(buffer_.data(), count);
        if (n > 0 && consumer_)
            consumer_(buffer_.data(), static_cast<std::size_t>(n));
    }

    static constexpr char kLoopbackName[] = "BENCHLOOP";

    CommOptions options_;
    std::unique_ptr<skos::VirtualLoopback> plug_;
    std::unique_ptr<skcomm::TSkComm> comm_;
    std::unique_ptr<BlockClient> clientComponent_;
    std::vector<char> buffer_;
    Consumer consumer_;
};

}  // namespace

std::unique_ptr<Subject> MakeCommSubject(const CommOptions& options) {
    return std::make_unique<CommSubject>(options);
}

}  // namespace skbench
