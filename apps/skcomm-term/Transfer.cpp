/*
 * Runs one file transfer over a serial port and shows its progress in a non-modal dialog.
 * TransferRun builds the protocol component that the request names and points its callbacks at the
 * dialog; once Start has attached the port and executed the component, its events drive the file,
 * byte and error lines. The end comes through a zero-delay timer to End, which detaches the port,
 * writes the result into the dialog and only then tells the owner. A cancel takes the same road:
 * the dialog asks the component to stop and stays open until End reports.
 */
#include "apps/skcomm-term/Transfer.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "apps/skcomm/TransferProgress.h"
#include "transfer/SkZmodem.h"

namespace skterm {

namespace {

// The first row is also what KindOf falls back to, so moving rows changes more than the order in
// which Protocols() lists them.
const ProtocolKind kProtocols[] = {
    {Protocol::XModem, "XMODEM", false},
    {Protocol::XModem1K, "XMODEM-1K", false},
    {Protocol::YModem, "YMODEM", true},
    {Protocol::ZModem, "ZMODEM", true},
};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Changes unit at ten of the next one, so small amounts stay exact: 10239 gives "10239 bytes",
// 10240 gives "10.0 KiB" and 10485760 gives "10.0 MiB".
std::string Amount(std::int64_t bytes) {
    char buf[48];
    if (bytes < 10 * 1024)
        std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 10LL * 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return buf;
}

}  // namespace

// The span views a static table, so callers may keep it, and references into it, for the life of
// the program.
std::span<const ProtocolKind> Protocols() {
    return kProtocols;
}

const ProtocolKind& KindOf(Protocol protocol) {
    for (const ProtocolKind& kind : kProtocols) {
        if (kind.protocol == protocol)
            return kind;
    }
    return kProtocols[0];
}

// --- the progress dialog ------------------------------------------------------------------------

TransferDialog::TransferDialog(QWidget* parent, const QString& title, std::function<void()> cancel)
    : QDialog(parent), cancel_(std::move(cancel)) {
    setWindowTitle(title);
    setModal(false);
    // Widgets made below without a parent are adopted by the dialog through its layouts, which is
    // why the raw pointer members are not deleted anywhere.
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    file_ = new QLabel(tr("waiting for the other side"));
    bytes_ = new QLabel(QStringLiteral("0 bytes"));
    rate_ = new QLabel(QStringLiteral("-"));
    errors_ = new QLabel(QStringLiteral("none"));
    result_ = new QLabel;
    form->addRow(tr("File:"), file_);
    form->addRow(tr("Bytes:"), bytes_);
    form->addRow(tr("Rate:"), rate_);
    form->addRow(tr("Errors:"), errors_);
    layout->addLayout(form);
    bar_ = new QProgressBar;
    bar_->setRange(0, 0);  // busy until the size is known
    layout->addWidget(bar_);
    layout->addWidget(result_);
    result_->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    button_ = new QPushButton(tr("Cancel"));
    buttons->addWidget(button_);
    layout->addLayout(buttons);
    // Goes through the virtual reject(), so the button and Escape follow the same rule about when
    // the dialog may close.
    connect(button_, &QPushButton::clicked, this, [this] { reject(); });
    setMinimumWidth(360);
    // Started here so that ShowRate has a valid clock even when bytes are counted before a file
    // has been announced.
    clock_.start();
}

// Starts the display afresh for each file of a batch. A size of zero or less counts as unknown:
// the label and the byte line leave it out and the bar shows busy.
void TransferDialog::File(const std::string& name, std::int32_t size) {
    size_ = size;
    count_ = 0;
    clock_.restart();
    // The name without its folder (a sender's path can be long); the whole as the hint.
    const QString shown = QFileInfo(Text(name)).fileName();
    file_->setText(size > 0 ? shown + Text(" (" + Amount(size) + ")") : shown);
    file_->setToolTip(Text(name));
    if (size > 0)
        bar_->setRange(0, 1000);
    else
        bar_->setRange(0, 0);
    // Must follow the new size and range, because it redraws the byte line, the bar and the rate
    // from them.
    Bytes(0);
}

void TransferDialog::Bytes(std::int64_t bytes) {
    count_ = bytes;
    std::string text = std::to_string(bytes);
    if (size_ > 0) {
        text += " of " + std::to_string(size_);
        // The bar counts thousandths, so 512 of 2048 bytes gives 250. A count beyond the announced
        // size is held at the size, and the 64-bit product cannot overflow.
        bar_->setValue(static_cast<int>(std::min<std::int64_t>(bytes, size_) * 1000 / size_));
    }
    bytes_->setText(Text(text));
    ShowRate(false);
}

void TransferDialog::ShowRate(bool final) {
    // A rate over the first moments of a file says little; at the end the whole file counts.
    const qint64 ms = clock_.elapsed();
    // The limit of 1 ms at the end also keeps the division below from dividing by zero.
    if (ms < (final ? 1 : 200) || count_ == 0) {
        rate_->setText(QStringLiteral("-"));
        return;
    }
    // For example, 51200 bytes in 2000 ms make 25600 a second, shown as "25.0 KiB/s".
    rate_->setText(Text(Amount(count_ * 1000 / ms) + "/s"));
}

void TransferDialog::Error(std::int32_t code, std::int32_t count) {
    errors_->setText(Text(std::to_string(count) + " (last: " + skapp::CodeMeaning(code) + ")"));
}

void TransferDialog::Finished(const std::string& result, bool success) {
    ended_ = true;
    ShowRate(true);
    // Fills the bar even if the last count reported fell short of the size; after a failure it
    // stays where the transfer stopped.
    if (success && size_ > 0)
        bar_->setValue(1000);
    // A maximum of zero means the busy animation is still running; a real range stops it.
    if (bar_->maximum() == 0)
        bar_->setRange(0, 1);
    result_->setText(Text(result));
    result_->setStyleSheet(success ? QString() : QStringLiteral("color: #b00000"));
    result_->show();
    button_->setText(tr("Close"));
}

QString TransferDialog::FileText() const {
    return file_->text();
}
QString TransferDialog::BytesText() const {
    return bytes_->text();
}
QString TransferDialog::ErrorsText() const {
    return errors_->text();
}
QString TransferDialog::ResultText() const {
    return result_->text();
}

// Qt also calls this for Escape and the window's close box. Until Finished has set ended_, the
// base class is not called, so a request to close becomes a request to cancel.
void TransferDialog::reject() {
    if (ended_) {
        QDialog::reject();
        return;
    }
    // The transfer ends by itself once the other side has been told; the dialog stays until
    // then to show how it ended.
    button_->setEnabled(false);
    button_->setText(tr("Cancelling"));
    if (cancel_)
        cancel_();
}

// --- one transfer -------------------------------------------------------------------------------

TransferRun::TransferRun(QWidget* parent, skcomm::TSkComm& comm, const TransferRequest& request,
                         EndHandler ended)
    : comm_(comm), request_(request), ended_(std::move(ended)) {
    const ProtocolKind& kind = KindOf(request.protocol);
    const std::string direction = request.mode == skcomm::tmUpload ? "Sending" : "Receiving";
    dialog_ = std::make_unique<TransferDialog>(parent, Text(direction + " by " + kind.label),
                                               [this] { Cancel(); });

    // The handlers capture this, so they are valid only while this object exists; the destructor
    // detaches the port before the members go.
    const auto onFile = [this](skfw::TObject*, const std::string& name, std::int32_t size) {
        dialog_->File(name, size);
    };
    // A protocol added to the enum needs its own case, since component_ would otherwise still be
    // null when it is used after the switch.
    switch (request.protocol) {
        case Protocol::XModem:
        case Protocol::XModem1K: {
            auto x = std::make_unique<skcomm::TSkXModem>(nullptr);
            x->SetProtocol(request.protocol == Protocol::XModem ? skcomm::XModem
                                                                : skcomm::XModem1K);
            // XMODEM handles a single file here: the first name is used and further ones are
            // ignored.
            x->SetFileName(request.files.empty() ? std::string() : request.files.front());
            x->SetOnFileInfo(onFile);
            x->SetOnPacketEvent([this](skfw::TObject*, std::int32_t, std::int32_t bytes) {
                dialog_->Bytes(bytes);
            });
            component_ = std::move(x);
            break;
        }
        case Protocol::YModem: {
            auto y = std::make_unique<skcomm::TSkYModem>(nullptr);
            for (const std::string& f : request.files)
                y->Files()->Add(f);
            y->SetTargetFolder(request.folder);
            y->SetOnFileInfo(onFile);
            y->SetOnPacketEvent([this](skfw::TObject*, std::int32_t, std::int32_t bytes) {
                dialog_->Bytes(bytes);
            });
            component_ = std::move(y);
            break;
        }
        case Protocol::ZModem: {
            auto z = std::make_unique<skcomm::TSkZModem>(nullptr);
            for (const std::string& f : request.files)
                z->Files()->Add(f);
            z->SetTargetFolder(request.folder);
            z->SetOnFileInfo(onFile);
            // ZMODEM's byte count comes from its file progress event, where the other protocols
            // use the packet event.
            z->SetOnFileProgress(
                [this](skfw::TObject*, std::int32_t bytes) { dialog_->Bytes(bytes); });
            component_ = std::move(z);
            break;
        }
    }
    component_->SetMode(request.mode);
    component_->SetOnError([this](skfw::TObject*, std::int32_t code, std::int32_t count) {
        dialog_->Error(code, count);
    });
    // Problems with single files are collected, separated by "; ", and End adds them to the
    // summary.
    component_->SetOnFileError([this](skfw::TObject*, const std::string& name, std::int32_t code,
                                      const std::string& reason) {
        if (!fileProblems_.empty())
            fileProblems_ += "; ";
        fileProblems_ +=
            name + ": " + skapp::CodeMeaning(code) + (reason.empty() ? "" : ": ") + reason;
    });
    // The dialog is the timer's context object. Destroying the run destroys the dialog too, and a
    // call still pending is then dropped.
    component_->SetOnTransferEnd([this](skfw::TObject*, std::int32_t code) {
        // Out of the component's own handler before anyone may destroy it.
        QTimer::singleShot(0, dialog_.get(), [this, code] { End(code); });
    });
}

TransferRun::~TransferRun() {
    component_->SetComm(nullptr);
}

// The early bytes are handed over only after Execute has started the component. The dialog is
// shown last, so it does not appear when Execute raises.
void TransferRun::Start(const std::string& received) {
    component_->SetComm(&comm_);
    try {
        component_->Execute();
    } catch (...) {
        // The port is detached before the exception goes on, so the caller gets it back without
        // this component on it.
        component_->SetComm(nullptr);
        throw;
    }
    if (!received.empty())
        component_->DataChanged(received.data(), static_cast<std::int32_t>(received.size()));
    dialog_->show();
}

void TransferRun::Cancel() {
    component_->Cancel();
}

// Detaches first, so the owner's handler finds the port released. The handler is called last
// because it may destroy this object, and no member may be touched after that.
void TransferRun::End(std::int32_t code) {
    component_->SetComm(nullptr);
    const ProtocolKind& kind = KindOf(request_.protocol);
    std::string summary = std::string(kind.label) +
                          (request_.mode == skcomm::tmUpload ? " send: " : " receive: ") +
                          skapp::CodeMeaning(code);
    if (!fileProblems_.empty())
        summary += " (" + fileProblems_ + ")";
    // A success code is not enough: one file problem makes the whole transfer count as failed.
    const bool success = code == skcomm::tcSuccess && fileProblems_.empty();
    dialog_->Finished(summary, success);
    if (ended_)
        ended_(code, summary);
}

}  // namespace skterm
