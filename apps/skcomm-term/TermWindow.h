// The terminal window of skcomm-term: a terminal control on a port with a chosen emulation, the
// port's line states in the status bar, and menus for the port, file transfers, capture, the
// terminal's echo and scroll-back, and a modem on the line.
#pragma once

#include <QMainWindow>

#include <memory>
#include <optional>
#include <string>

#include "apps/skcomm-term/AutoReceive.h"
#include "apps/skcomm-term/TermOptions.h"
#include "apps/skcomm-term/TermSettings.h"
#include "apps/skcomm-term/Transfer.h"
#include "components/SkModem.h"
#include "controls/SkQtWidgets.h"
#include "core/SkComm.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;

namespace skterm {

class TermWindow : public QMainWindow {
  public:
    // Reads the stored settings from `settingsFile`, applies the options over them and opens
    // the port when one is known (a failure is shown, not raised).
    TermWindow(const TermOptions& options, std::string settingsFile);
    ~TermWindow() override;

    // --- what the menus do, also for programs that drive the window
    bool OpenPort();
    void ClosePort();
    void ConfigurePort();
    void SetDtr(bool on);
    void SetRts(bool on);
    void SendBreak();
    void SelectEmulation(const std::string& name);
    void SetLocalEcho(bool on);
    void SetScrollBack(bool on);
    void SetAutoReceive(bool on);
    void SetReceiveFolder(const std::string& folder);
    // Starts capturing into `file`, appended to or new.
    bool StartCapture(const std::string& file, bool append);
    void StopCapture();
    // Starts a transfer with the window's port; false (with the reason shown) when it cannot.
    bool StartTransfer(const TransferRequest& request);
    void CancelTransfer();
    void Dial(const std::string& number);
    void HangUp();
    // Writes the stored settings; false (with the reason shown) when that fails.
    bool SaveSettings();
    // Saves a picture of the window as PNG; false (with the reason on standard error) when it
    // cannot be written.
    bool SaveScreenshot(const std::string& file);

    // --- read-outs
    skcomm::TSkTerminal& Terminal() const { return *terminalHost_->Terminal(); }
    skcomm::TSkLEDDisplay& Leds() const { return *ledHost_->Display(); }
    skcomm::TSkComm& Comm() { return comm_; }
    const std::string& EmulationName() const { return emulationName_; }
    const std::string& ReceiveFolder() const { return choices_.receiveFolder; }
    // The status bar's message (the port, or the last error).
    QString StatusText() const;
    bool StatusIsError() const { return statusIsError_; }
    bool TransferRunning() const { return transfer_ != nullptr; }
    TransferRun* Transfer() const { return transfer_.get(); }
    // The summary of the last transfer that ended, and its exit code.
    const std::string& LastTransferSummary() const { return lastTransferSummary_; }
    std::optional<std::int32_t> LastTransferCode() const { return lastTransferCode_; }
    QMenu* MenuNamed(const QString& title) const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildMenus();
    void BuildStatusBar();
    void LoadSettings(const TermOptions& options);
    void ApplyEmulation(const std::string& name);
    void FitTerminal();
    // Status bar: the port's state, or an error (also written into the terminal, in red).
    void ShowState();
    void ShowError(const std::string& message);
    void ShowNote(const std::string& message);
    // A report of the library (a lost device, a capture that cannot be written), posted here
    // from whichever thread it came on.
    void Report(const std::string& message, bool captureFailed);
    void UpdateActions();
    std::string PortDescription();
    bool PortIsComPattern() const;
    // The port after a transfer: the terminal takes the data again, the filter looks for the
    // next start.
    void TransferEnded(std::int32_t code, const std::string& summary);
    void AutoReceiveStarted();
    void AskSend(Protocol protocol);
    void AskReceive(Protocol protocol);
    void AskDial();
    void AskCapture(bool append);
    void AskReceiveFolder();
    void AskEmulation(const std::string& name);

    std::string settingsFile_;
    WindowChoices choices_;
    skcomm::TSkComm comm_;
    skcomm::TSkModem modem_;
    skcomm::TSkTerminalWidget* terminalHost_;
    skcomm::TSkLEDDisplayWidget* ledHost_;
    std::unique_ptr<skcomm::ISkTerminalEmulation> emulation_;
    TAutoReceiveFilter filter_;
    std::string emulationName_;
    std::unique_ptr<TransferRun> transfer_;
    std::unique_ptr<TransferRun> finishedTransfer_;  // its dialog still shows the result
    std::string lastTransferSummary_;
    std::optional<std::int32_t> lastTransferCode_;
    bool dtr_ = true;
    bool rts_ = true;
    bool modemAttached_ = false;
    bool hangingUp_ = false;
    bool statusIsError_ = false;
    QLabel* status_ = nullptr;
    QAction* openAction_ = nullptr;
    QAction* closeAction_ = nullptr;
    QAction* configureAction_ = nullptr;
    QAction* dtrAction_ = nullptr;
    QAction* rtsAction_ = nullptr;
    QAction* breakAction_ = nullptr;
    QAction* autoReceiveAction_ = nullptr;
    QAction* echoAction_ = nullptr;
    QAction* scrollBackAction_ = nullptr;
    QAction* captureNewAction_ = nullptr;
    QAction* captureAppendAction_ = nullptr;
    QAction* captureStopAction_ = nullptr;
    QAction* dialAction_ = nullptr;
    QAction* hangupAction_ = nullptr;
    QActionGroup* emulationGroup_ = nullptr;
    QMenu* sendMenu_ = nullptr;
    QMenu* receiveMenu_ = nullptr;
};

// The window mode of the program: the window, shown, until it is closed (or --quit-after).
// Returns the exit status.
int RunWindow(const TermOptions& options);

}  // namespace skterm
