// Shared pieces of the comm engine's tests: a component with its protected parts exposed, a
// recording client, and a pair of components joined by a virtual null-modem cable.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "platform/VirtualPorts.h"

namespace skcomm {

class TestComm : public TSkComm {
  public:
    using TSkComm::TSkComm;
    using TSkCustomComm::ClearLineErrors;
    using TSkCustomComm::EventMask;
    using TSkCustomComm::EventThread;
    using TSkCustomComm::GetCommStatus;
    using TSkCustomComm::HandleLineEvent;
    using TSkCustomComm::WriteThread;
};

// A client that records what reaches it, in order, into a shared log.
class RecordingClient : public TSkCommComponent {
  public:
    RecordingClient(std::string name, std::vector<std::string>& log)
        : TSkCommComponent(nullptr), name_(std::move(name)), log_(log) {}

    void DataChanged(PSkData data, std::int32_t count) override {
        log_.push_back(name_ + ":data:" + std::string(data, static_cast<std::size_t>(count)));
    }
    void LineChanged(std::uint32_t evtMask) override {
        log_.push_back(name_ + ":line:" + std::to_string(evtMask));
    }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

// `comm` on one end of a virtual null-modem cable and `peer` on the other. The peer watches no
// events (it has no event thread and is read directly) and its write thread reports on its own
// thread, so it never waits for the main thread.
class CommPairTest : public ::testing::Test {
  protected:
    CommPairTest() {
        comm.SetDeviceName("ENG-A");
        peer.SetDeviceName("ENG-B");
        peer.SetMonitorEvents({});
        peer.SetSyncThreads(false);
    }

    // Handlers that capture the fixture's members see no event after the test.
    void TearDown() override {
        comm.Close();
        peer.Close();
    }

    // Reads from the peer until `count` bytes came or 5 s passed (the main thread's work is not
    // run meanwhile).
    std::string PeerReceives(std::size_t count);

    skos::VirtualNullModem cable{"ENG-A", "ENG-B"};
    TestComm comm{nullptr};
    TSkComm peer{nullptr};
};

// A block of `count` bytes that differ from their neighbours, starting with `first`.
std::string Pattern(std::size_t count, char first);

// The number of threads of this process.
int ThreadCount();

}  // namespace skcomm
