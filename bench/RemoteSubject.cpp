// A subject on a remote port: ser2net is started on the pseudo-terminal pair the harness gives
// the subject (the peer is on its master side, as always), and the subject opens ser2net's
// RFC 2217 accepter (rfc2217://) or its raw TCP accepter (socket://) on loopback instead of the
// device. Every subject measured this way has a ser2net of its own, started the same way.
#include <memory>
#include <string>

#include "Subject.h"
#include "support/Ser2net.h"

namespace skbench {

namespace {

// The rate the comm component's subjects set; the raw accepter's clients (which set none) get
// the same from ser2net's configuration, since ser2net's chardelay follows the rate.
constexpr unsigned kBaud = 115200;

class RemoteSubject : public Subject {
  public:
    RemoteSubject(std::unique_ptr<Subject> inner, const RemoteOptions& options)
        : inner_(std::move(inner)), options_(options) {}

    std::string Name() const override {
        return inner_->Name() +
               (options_.accepter == RemoteAccepter::rfc2217 ? " rfc2217://" : " socket://");
    }

    std::string Note() const override {
        std::string note =
            std::string("through ser2net's ") +
            (options_.accepter == RemoteAccepter::rfc2217 ? "telnet(rfc2217) accepter"
                                                          : "raw tcp accepter") +
            " on loopback, chardelay " + (options_.charDelay ? "on" : "off");
        const std::string inner = inner_->Note();
        return inner.empty() ? note : note + "; " + inner;
    }

    void Open(const std::string& devicePath) override {
        sktest::Ser2net::Options o;
        o.modemLines = false;
        o.charDelay = options_.charDelay;
        o.baud = kBaud;
        server_ = std::make_unique<sktest::Ser2net>(devicePath, o);
        inner_->Open(options_.accepter == RemoteAccepter::rfc2217 ? server_->Rfc2217Name()
                                                                  : server_->SocketName());
    }

    void Close() override {
        inner_->Close();
        server_.reset();
    }

    void RoundTrips(int count, const Settings& settings, std::vector<double>& out) override {
        inner_->RoundTrips(count, settings, out);
    }
    void Receive(std::uint64_t count, const Settings& settings) override {
        inner_->Receive(count, settings);
    }
    void Send(std::uint64_t count, Peer& peer, const Settings& settings) override {
        inner_->Send(count, peer, settings);
    }
    bool Idle(double seconds) override { return inner_->Idle(seconds); }
    bool MovesBulk() const override { return inner_->MovesBulk(); }

  private:
    std::unique_ptr<Subject> inner_;
    RemoteOptions options_;
    std::unique_ptr<sktest::Ser2net> server_;
};

}  // namespace

std::unique_ptr<Subject> MakeRemoteSubject(std::unique_ptr<Subject> inner,
                                           const RemoteOptions& options) {
    if (!inner || !sktest::FindSer2net())
        return nullptr;
    return std::make_unique<RemoteSubject>(std::move(inner), options);
}

}  // namespace skbench
