// Qt's serial port in the way a Qt application uses it: received data reach the main thread's
// event loop through readyRead, and writes are queued in the port and written by that loop.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <stdexcept>
#include <string>

#include "Subject.h"

namespace skbench {

namespace {

// A threshold, not a ceiling: refill adds a chunk whenever less than this is queued, so the queue
// can reach just under 320 KiB.
constexpr qint64 kQueueHigh = 256 * 1024;  // bytes handed to the port ahead of the wire
constexpr std::size_t kChunk = 65536;

// Each transfer sets up handlers on local variables, then lets Run spin loop_ until one of them
// quits it. Handlers record trouble in a failure string, and Run throws it after the loop has
// ended, because exceptions must not pass through Qt's event loop.
class QtSubject : public Subject {
  public:
    // QCoreApplication keeps the reference to argc, so argc and argv must outlive this object.
    QtSubject(int& argc, char** argv) : app_(argc, argv) {}

    std::string Name() const override { return "Qt QSerialPort"; }
    std::string Note() const override {
        return "readyRead on the main thread's event loop; writes queued in the port";
    }

    void Open(const std::string& devicePath) override {
        port_.setPortName(QString::fromStdString(devicePath));
        if (!port_.open(QIODevice::ReadWrite))
            throw std::runtime_error("QSerialPort cannot open " + devicePath + ": " +
                                     port_.errorString().toStdString());
        port_.setBaudRate(115200);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
    }

    void Close() override { port_.close(); }

    void RoundTrips(int count, const Settings& settings, std::vector<double>& out) override {
        if (count <= 0)
            return;
        int done = 0;
        char sent = 0;
        Clock::time_point start;
        std::string failure;
        // start is taken before the byte is queued, so a sample includes the event loop's work of
        // writing it.
        const auto sendNext = [&] {
            sent = static_cast<char>(PatternByte(static_cast<std::uint64_t>(done)));
            start = Clock::now();
            port_.write(&sent, 1);
        };
        const auto onRead = [&] {
            const QByteArray data = port_.readAll();
            if (data.isEmpty())
                return;
            out.push_back(MicrosecondsBetween(start, Clock::now()));
            // One byte is outstanding at a time, so a longer read is as wrong as a different byte.
            // Its sample has already been stored.
            if (data.size() != 1 || data[0] != sent) {
                failure = "the echo differs from the byte sent";
                loop_.quit();
                return;
            }
            if (++done == count)
                loop_.quit();
            else
                sendNext();
        };
        // Sent before Run connects readyRead; no echo is missed, as the port reads only once the
        // loop runs.
        sendNext();
        Run(onRead, settings, failure);
    }

    void Receive(std::uint64_t count, const Settings& settings) override {
        std::uint64_t got = 0;
        std::string failure;
        const auto onRead = [&] {
            const QByteArray data = port_.readAll();
            try {
                CheckPattern(data.constData(), static_cast<std::size_t>(data.size()), got);
            } catch (const std::exception& e) {
                failure = e.what();
                loop_.quit();
                return;
            }
            got += static_cast<std::uint64_t>(data.size());
            if (got >= count)
                loop_.quit();
        };
        Run(onRead, settings, failure);
    }

    void Send(std::uint64_t count, Peer& peer, const Settings& settings) override {
        std::uint64_t queued = 0;
        std::vector<char> chunk;
        std::string failure;
        bool finished = false;
        // Ignores bytesWritten's argument and goes by the port's own queue length. For 1 MiB the
        // first call queues four chunks, 256 KiB, and later signals top it up.
        const auto refill = [&](qint64) {
            while (queued < count && port_.bytesToWrite() < kQueueHigh) {
                FillPattern(
                    chunk, queued,
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, count - queued)));
                port_.write(chunk.data(), static_cast<qint64>(chunk.size()));
                queued += chunk.size();
            }
        };
        QSocketNotifier reply(peer.ReplyFd(), QSocketNotifier::Read);
        QObject::connect(&reply, &QSocketNotifier::activated, [&] {
            // The notifier fires for as long as the byte is unread, so it is switched off first; a
            // wait of 0 is enough below, as the byte is already there.
            reply.setEnabled(false);
            if (peer.WaitReply(0) != 'D')
                failure = "the peer received other bytes than were sent";
            finished = true;
            loop_.quit();
        });
        const QMetaObject::Connection written =
            QObject::connect(&port_, &QSerialPort::bytesWritten, refill);
        // Starts the chain: bytesWritten comes only after something has been written.
        refill(0);
        // Run restarts its timer on received data only, so with none coming in the timeout covers
        // the whole send.
        Run([] {}, settings, failure);
        QObject::disconnect(written);
        if (failure.empty() && !finished)
            failure = "timed out sending";
        if (!failure.empty())
            throw std::runtime_error(failure);
    }

    bool Idle(double seconds) override {
        // The loop keeps running meanwhile, so the port's events are still handled, as in an idle
        // application.
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop_, &QEventLoop::quit);
        loop_.exec();
        return true;
    }

  private:
    // Runs the event loop with `onRead` connected to readyRead until a handler quits it or
    // nothing has arrived for the phase's timeout.
    template <typename F>
    void Run(F onRead, const Settings& settings, std::string& failure) {
        QTimer timeout;
        const QMetaObject::Connection read = QObject::connect(&port_, &QSerialPort::readyRead, [&] {
            timeout.start(settings.timeoutMs);
            onRead();
        });
        const QMetaObject::Connection error = QObject::connect(
            &port_, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError e) {
                // The first failure is kept; a later error does not overwrite it.
                if (e == QSerialPort::NoError || !failure.empty())
                    return;
                failure = "QSerialPort: " + port_.errorString().toStdString();
                loop_.quit();
            });
        bool timedOut = false;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, [&] {
            timedOut = true;
            loop_.quit();
        });
        timeout.start(settings.timeoutMs);
        loop_.exec();
        // The handlers refer to locals of this call and of its caller, so they must be gone before
        // the next phase uses the port.
        QObject::disconnect(read);
        QObject::disconnect(error);
        if (timedOut && failure.empty())
            failure = "timed out";
        if (!failure.empty())
            throw std::runtime_error(failure);
    }

    // Declared first, so that it is built before the port and the loop and destroyed after them;
    // both need a living application object.
    QCoreApplication app_;
    QSerialPort port_;
    QEventLoop loop_;
};

}  // namespace

std::unique_ptr<Subject> MakeQtSubject(int& argc, char** argv) {
    return std::make_unique<QtSubject>(argc, argv);
}

}  // namespace skbench
