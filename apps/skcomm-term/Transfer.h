// File transfers from the window: the protocols it offers, one transfer on the window's port with
// its progress dialog (file name, bytes, rate, errors, Cancel).
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "transfer/SkProtocol.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace skterm {

enum class Protocol { XModem, XModem1K, YModem, ZModem };

struct ProtocolKind {
    Protocol protocol;
    const char* label;  // as the menus show it
    bool batch;         // sends several files and receives their names (into a folder)
};

std::span<const ProtocolKind> Protocols();
const ProtocolKind& KindOf(Protocol protocol);

// The progress of one transfer, shown beside the window (not modal: the window keeps showing
// the port); Cancel asks the transfer to stop.
class TransferDialog : public QDialog {
  public:
    TransferDialog(QWidget* parent, const QString& title, std::function<void()> cancel);

    void File(const std::string& name, std::int32_t size);
    void Bytes(std::int64_t bytes);
    void Error(std::int32_t code, std::int32_t count);
    // The transfer has ended: the result, and Cancel becomes Close.
    void Finished(const std::string& result, bool success);

    QString FileText() const;
    QString BytesText() const;
    QString ErrorsText() const;
    QString ResultText() const;

  protected:
    void reject() override;

  private:
    void ShowRate(bool final);

    std::function<void()> cancel_;
    QLabel* file_;
    QLabel* bytes_;
    QLabel* rate_;
    QLabel* errors_;
    QLabel* result_;
    QProgressBar* bar_;
    QPushButton* button_;
    QElapsedTimer clock_;
    std::int32_t size_ = 0;
    std::int64_t count_ = 0;
    bool ended_ = false;
};

// What a transfer is asked to do.
struct TransferRequest {
    Protocol protocol = Protocol::ZModem;
    skcomm::TSkTransferMode mode = skcomm::tmDownload;
    std::vector<std::string> files;  // to send; for an XMODEM download the one file to write
    std::string folder;              // where a batch download stores its files
};

// One transfer on a port that the caller has given it alone (no other client takes the data
// while it runs). Ended is called on the main thread, outside the component's own handlers,
// with the exit code and a line saying how it went; the object may be destroyed there.
class TransferRun {
  public:
    using EndHandler = std::function<void(std::int32_t code, const std::string& summary)>;

    TransferRun(QWidget* parent, skcomm::TSkComm& comm, const TransferRequest& request,
                EndHandler ended);
    ~TransferRun();
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

    // Attaches the component to the port and starts it; `received` are bytes of the transfer
    // that have come already (the rest of the block that held a sender's start). Raises what
    // Execute raises.
    void Start(const std::string& received);
    void Cancel();
    TransferDialog& Dialog() { return *dialog_; }
    skcomm::TSkProtocol& Component() { return *component_; }

  private:
    void End(std::int32_t code);

    skcomm::TSkComm& comm_;
    TransferRequest request_;
    EndHandler ended_;
    std::unique_ptr<skcomm::TSkProtocol> component_;
    std::unique_ptr<TransferDialog> dialog_;
    std::string fileProblems_;
};

}  // namespace skterm
