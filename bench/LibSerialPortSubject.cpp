// libserialport with its own blocking calls on one thread, opened through the pseudo-terminal
// shim (PtyShim.h).
#include <libserialport.h>

#include <stdexcept>
#include <string>

#include "PtyShim.h"
#include "Subject.h"

namespace skbench {

namespace {

// The most bytes handed to one read or write call.
constexpr std::size_t kChunk = 65536;

class LibSerialPortSubject : public Subject {
  public:
    // Frees the port also when Open threw halfway or the caller never called Close.
    ~LibSerialPortSubject() override { Close(); }

    std::string Name() const override { return "libserialport"; }
    std::string Note() const override {
        return "through a shim: libserialport cannot open a pseudo-terminal itself, so this "
               "program answers its sysfs lookup for /dev/pts/N and the modem-line ioctls a "
               "pseudo-terminal lacks (as no-ops); blocking sp_ calls on one thread";
    }

    void Open(const std::string& devicePath) override {
        // The shim has to know the device before the next call, whose lookup it answers.
        if (!SetPtyShimDevice(devicePath))
            throw std::runtime_error(devicePath + " is not a pseudo-terminal slave");
        // From here port_ is set, so if a later step throws, Close still has a port to release.
        Check(sp_get_port_by_name(devicePath.c_str(), &port_), "sp_get_port_by_name");
        Check(sp_open(port_, SP_MODE_READ_WRITE), "sp_open");
        Check(sp_set_baudrate(port_, 115200), "sp_set_baudrate");
        Check(sp_set_bits(port_, 8), "sp_set_bits");
        Check(sp_set_parity(port_, SP_PARITY_NONE), "sp_set_parity");
        Check(sp_set_stopbits(port_, 1), "sp_set_stopbits");
        // Without flow control no data byte is taken for XON or XOFF, so every value of the
        // pattern can pass.
        Check(sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE), "sp_set_flowcontrol");
    }

    void Close() override {
        // The null test and the reset below let Close run twice, as it does when the destructor
        // follows an explicit Close.
        if (port_ != nullptr) {
            sp_close(port_);
            sp_free_port(port_);
            port_ = nullptr;
        }
        ClearPtyShim();
    }

    void RoundTrips(int count, const Settings& settings, std::vector<double>& out) override {
        // libserialport takes a timeout of 0 as no limit, so a timeoutMs of 0 would wait forever.
        const auto timeout = static_cast<unsigned>(settings.timeoutMs);
        for (int i = 0; i < count; ++i) {
            const char sent = static_cast<char>(PatternByte(static_cast<std::uint64_t>(i)));
            char got = 0;
            const Clock::time_point start = Clock::now();
            // The write is evaluated first and the read only if it moved its byte. Errors have
            // already thrown in Check, so a result other than 1 means the time ran out.
            if (Check(sp_blocking_write(port_, &sent, 1, timeout), "sp_blocking_write") != 1 ||
                Check(sp_blocking_read(port_, &got, 1, timeout), "sp_blocking_read") != 1)
                throw std::runtime_error("timed out");
            // The clock is read before the comparison, which keeps the check out of the measured
            // time.
            out.push_back(MicrosecondsBetween(start, Clock::now()));
            if (got != sent)
                throw std::runtime_error("the echo differs from the byte sent");
        }
    }

    void Receive(std::uint64_t count, const Settings& settings) override {
        std::vector<char> buf(kChunk);
        for (std::uint64_t got = 0; got < count;) {
            // Returns as soon as some bytes are there, so n may be anything up to kChunk. The
            // timeout applies to each call and so limits a pause, not the whole transfer.
            const int n = Check(sp_blocking_read_next(port_, buf.data(), buf.size(),
                                                      static_cast<unsigned>(settings.timeoutMs)),
                                "sp_blocking_read_next");
            if (n == 0)
                throw std::runtime_error("timed out receiving");
            // got is still the stream offset of buf[0] here, so it may only be advanced after the
            // check.
            CheckPattern(buf.data(), static_cast<std::size_t>(n), got);
            got += static_cast<std::uint64_t>(n);
        }
    }

    void Send(std::uint64_t count, Peer& peer, const Settings& settings) override {
        std::vector<char> chunk;
        for (std::uint64_t sent = 0; sent < count;) {
            // The last chunk is shorter: a count of 100000 goes out as 65536 and then 34464 bytes.
            FillPattern(chunk, sent,
                        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, count - sent)));
            const int n = Check(sp_blocking_write(port_, chunk.data(), chunk.size(),
                                                  static_cast<unsigned>(settings.timeoutMs)),
                                "sp_blocking_write");
            if (static_cast<std::size_t>(n) != chunk.size())
                throw std::runtime_error("timed out sending");
            sent += chunk.size();
        }
        // A finished write only shows that the system took the bytes; waiting for the peer's 'D'
        // makes Send last until they have arrived and matched. A reply of 0 means that none came
        // in time.
        const char reply = peer.WaitReply(settings.timeoutMs);
        if (reply != 'D')
            throw std::runtime_error(reply == 0 ? "timed out waiting for the peer"
                                                : "the peer received other bytes than were sent");
    }

  private:
    // libserialport reports errors as negative values, so a result that is returned is a success
    // code or a byte count.
    static int Check(int result, const char* what) {
        if (result < 0) {
            char* message = sp_last_error_message();
            const std::string text =
                std::string(what) +
                " failed: " + (message != nullptr ? message : "error " + std::to_string(result));
            // The message belongs to the library and is freed only after text has copied it.
            sp_free_error_message(message);
            throw std::runtime_error(text);
        }
        return result;
    }

    sp_port* port_ = nullptr;
};

}  // namespace

std::unique_ptr<Subject> MakeLibSerialPortSubject() {
    return std::make_unique<LibSerialPortSubject>();
}

}  // namespace skbench
