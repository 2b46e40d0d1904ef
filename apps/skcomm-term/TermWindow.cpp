/*
 * Runs the terminal window: it joins a serial port, a terminal with its emulation, a modem and
 * file transfers, and drives them from menus. Received data normally goes from the port to the
 * terminal, through the auto-receive filter and on to the drawing emulation; during a transfer the
 * terminal is detached and the transfer has the port. `transfer_` being set means one is running,
 * and UpdateActions derives the menus from that and from the port's state. Messages go to the
 * status line and into the terminal. Events from port threads are queued to the main thread before
 * they touch the window.
 */
#include "apps/skcomm-term/TermWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "apps/skcomm-term/Emulations.h"
#include "apps/skcomm/PortSettings.h"
#include "controls/SkConfigDialog.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "framework/Strings.h"
#include "framework/gui/Forms.h"
#include "platform/PortMap.h"

namespace skterm {

namespace {

// The device name pattern that makes the port number choose the port ("COM" and the number).
constexpr char kComPattern[] = "COM%d";
// How long the line is held in the break state.
constexpr int kBreakMs = 250;
// The screen of a classic terminal.
constexpr std::int32_t kColumns = 80;
constexpr std::int32_t kRows = 25;

// Strings of the program are taken as UTF-8 when they pass to Qt.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::u16string Utf16(const std::string& s) {
    return QString::fromStdString(s).toStdU16String();
}

// The number of a COMn name, or -1.
int ComNumberOf(const std::string& name) {
    if (!skos::IsComName(name))
        return -1;
    try {
        // "COM12" gives 12. A number too large for int makes stoi throw and counts as no COM name.
        return std::stoi(name.substr(3));
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

// The components are members without a framework owner, so the window alone decides when they go.
// The order matters: the terminal needs its filter before an emulation is put behind it, and the
// menus and status bar must exist before LoadSettings, which sets check marks and shows messages.
TermWindow::TermWindow(const TermOptions& options, std::string settingsFile)
    : settingsFile_(std::move(settingsFile)), comm_(nullptr), modem_(nullptr), filter_(nullptr) {
    setWindowTitle(QStringLiteral("skcomm-term"));
    terminalHost_ = new skcomm::TSkTerminalWidget(this);
    setCentralWidget(terminalHost_);
    // Created without a parent; BuildStatusBar puts it into the status bar, which becomes its
    // parent.
    ledHost_ = new skcomm::TSkLEDDisplayWidget;

    skcomm::TSkTerminal& terminal = Terminal();
    terminal.SetColumns(kColumns);
    terminal.SetRows(kRows);
    terminal.SetWantAllKeys(true);
    // The filter first: the emulation behind it is given the filter's terminal.
    terminal.SetEmulation(&filter_);
    filter_.SetOnStart([this] {
        // Inside the port's delivery: the port's clients change once it is over.
        QTimer::singleShot(0, this, [this] { AutoReceiveStarted(); });
    });
    terminal.SetComm(&comm_);
    comm_.SetDisplay(&Leds());

    // What the library reports (a device that went away, a capture file that cannot be
    // written) may come on the port's threads: it is shown on the main thread.
    skfw::Application().SetOnException([this](skfw::TObject*, const std::exception& e) {
        // The text is copied because the exception object may be gone when the queued call runs.
        const std::string message = e.what();
        // The terminal's capture file is the one source of I/O errors here.
        const bool capture = dynamic_cast<const skfw::EInOutError*>(&e) != nullptr;
        QMetaObject::invokeMethod(
            this, [this, message, capture] { Report(message, capture); }, Qt::QueuedConnection);
    });

    // The modem's answers arrive as events and end up as notes or errors; Dial and HangUp
    // themselves only start the exchange.
    modem_.SetOnConnect(
        [this](skfw::TObject*, const std::string& line) { ShowNote("Connected: " + line); });
    modem_.SetOnOK([this](skfw::TObject*) {
        // The escape sequence and ATH0 are both answered with OK: the first one tells.
        if (hangingUp_) {
            hangingUp_ = false;
            ShowNote("Hung up");
        }
    });
    modem_.SetOnBusy([this](skfw::TObject*) { ShowError("The number is busy"); });
    modem_.SetOnNoCarrier([this](skfw::TObject*) { ShowError("No carrier"); });
    modem_.SetOnNoDialTone([this](skfw::TObject*) { ShowError("No dial tone"); });
    modem_.SetOnVoice([this](skfw::TObject*) { ShowError("A voice answered"); });
    modem_.SetOnError([this](skfw::TObject*) { ShowError("The modem answered ERROR"); });
    modem_.SetOnDialTimeout([this](skfw::TObject*) {
        // The dial timeout is divided down to seconds, so 60000 is shown as 60 s; the command
        // timeout below is shown in milliseconds as it is.
        ShowError("No connection within " + std::to_string(modem_.DialTimeout() / 1000) + " s");
    });
    modem_.SetOnCommandTimeout([this](skfw::TObject*) {
        ShowError("The modem did not answer within " + std::to_string(modem_.CommandTimeout()) +
                  " ms");
    });

    BuildMenus();
    BuildStatusBar();
    LoadSettings(options);
    UpdateActions();
    // Keys typed into the window go to the terminal.
    terminalHost_->setFocusProxy(terminal.Widget());
    terminal.Widget()->setFocus();
}

// Takes the connections apart before the objects: transfers first, as they work on the port, then
// the modem, the port itself, and the terminal's links.
TermWindow::~TermWindow() {
    transfer_.reset();
    finishedTransfer_.reset();
    modem_.SetComm(nullptr);
    // An exception must not leave a destructor, as that would end the program; the window can no
    // longer show it, so it goes to standard error.
    try {
        comm_.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skcomm-term: %s\n", e.what());
    }
    // Once the port's threads have gone, nothing can be calling the handler.
    skfw::Application().SetOnException(nullptr);
    comm_.SetDisplay(nullptr);
    Terminal().SetComm(nullptr);
    Terminal().SetEmulation(nullptr);
    // Unhooks the filter from the emulation while both still exist.
    filter_.SetInner(nullptr);
    // The controls go before the components they show.
    delete terminalHost_;
    // Deleting a widget takes it out of its Qt parent, so the status bar does not delete it a
    // second time.
    delete ledHost_;
}

// --- building -----------------------------------------------------------------------------------

void TermWindow::BuildMenus() {
    QMenu* port = menuBar()->addMenu(tr("&Port"));
    configureAction_ = port->addAction(tr("&Configure..."), this, [this] { ConfigurePort(); });
    openAction_ = port->addAction(tr("&Open"), this, [this] { OpenPort(); });
    closeAction_ = port->addAction(tr("C&lose"), this, [this] { ClosePort(); });
    port->addSeparator();
    dtrAction_ = port->addAction(tr("&DTR"));
    dtrAction_->setCheckable(true);
    // Connected to triggered, which setChecked does not emit: UpdateActions and SetDtr can correct
    // the check mark without setting the line again. The other checkable actions rely on the same.
    connect(dtrAction_, &QAction::triggered, this, [this](bool on) { SetDtr(on); });
    rtsAction_ = port->addAction(tr("&RTS"));
    rtsAction_->setCheckable(true);
    connect(rtsAction_, &QAction::triggered, this, [this](bool on) { SetRts(on); });
    breakAction_ = port->addAction(tr("Send &break"), this, [this] { SendBreak(); });
    port->addSeparator();
    port->addAction(tr("&Quit"), QKeySequence::Quit, this, [this] { close(); });

    QMenu* transfer = menuBar()->addMenu(tr("&Transfer"));
    sendMenu_ = transfer->addMenu(tr("&Send files"));
    receiveMenu_ = transfer->addMenu(tr("&Receive files"));
    for (const ProtocolKind& kind : Protocols()) {
        // Copied so that the actions' handlers, which run long after the loop, hold their own
        // value.
        const Protocol p = kind.protocol;
        sendMenu_->addAction(Q(std::string(kind.label) + "..."), this, [this, p] { AskSend(p); });
        receiveMenu_->addAction(Q(std::string(kind.label) + "..."), this,
                                [this, p] { AskReceive(p); });
    }
    transfer->addAction(tr("Receive &folder..."), this, [this] { AskReceiveFolder(); });
    autoReceiveAction_ = transfer->addAction(tr("ZMODEM &auto-receive"));
    autoReceiveAction_->setCheckable(true);
    connect(autoReceiveAction_, &QAction::triggered, this, [this](bool on) { SetAutoReceive(on); });

    QMenu* capture = menuBar()->addMenu(tr("&Capture"));
    captureNewAction_ =
        capture->addAction(tr("Capture to a &new file..."), this, [this] { AskCapture(false); });
    captureAppendAction_ =
        capture->addAction(tr("&Append to a file..."), this, [this] { AskCapture(true); });
    captureStopAction_ = capture->addAction(tr("&Stop capture"), this, [this] { StopCapture(); });

    QMenu* terminal = menuBar()->addMenu(tr("T&erminal"));
    QMenu* emulations = terminal->addMenu(tr("&Emulation"));
    emulationGroup_ = new QActionGroup(this);
    for (const EmulationKind& kind : Emulations()) {
        const std::string name = kind.name;
        QAction* a = emulations->addAction(Q(name + " - " + kind.description));
        a->setCheckable(true);
        // ApplyEmulation compares this data with the current name to find the entry to check.
        a->setData(Q(name));
        emulationGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, name] { SelectEmulation(name); });
    }
    echoAction_ = terminal->addAction(tr("&Local echo"));
    echoAction_->setCheckable(true);
    connect(echoAction_, &QAction::triggered, this, [this](bool on) { SetLocalEcho(on); });
    scrollBackAction_ = terminal->addAction(tr("&Scroll-back"));
    scrollBackAction_->setCheckable(true);
    connect(scrollBackAction_, &QAction::triggered, this, [this](bool on) { SetScrollBack(on); });
    terminal->addAction(tr("&Clear screen"), this, [this] { Terminal().ClearScreenBuffer(); });
    terminal->addAction(tr("Clear screen and scroll-&back"), this,
                        [this] { Terminal().ClearAllBuffer(); });

    QMenu* modem = menuBar()->addMenu(tr("&Modem"));
    dialAction_ = modem->addAction(tr("&Dial..."), this, [this] { AskDial(); });
    hangupAction_ = modem->addAction(tr("&Hang up"), this, [this] { HangUp(); });
}

void TermWindow::BuildStatusBar() {
    status_ = new QLabel;
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long message is cut (it is in the terminal whole); the LEDs keep their size.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(status_, 1);
    ledHost_->setFixedSize(ledHost_->sizeHint());
    statusBar()->addPermanentWidget(ledHost_);
}

QMenu* TermWindow::MenuNamed(const QString& title) const {
    for (QAction* a : menuBar()->actions()) {
        // The mnemonic mark is removed from a copy of the text, so "T&erminal" is found as
        // "Terminal" and the menu keeps its shortcut.
        if (a->menu() != nullptr && a->text().remove(QLatin1Char('&')) == title)
            return a->menu();
    }
    return nullptr;
}

// Brings the stored settings and the command line together, with the command line winning, and
// then opens the port. The store must be pointed at the file before the component loads from it,
// and the port is opened last so that it starts with the final settings.
void TermWindow::LoadSettings(const TermOptions& options) {
    UseSettingsFile(comm_, settingsFile_);
    bool stored = false;
    try {
        choices_ = LoadWindowChoices(settingsFile_);
        stored = comm_.LoadSettings();
    } catch (const std::exception& e) {
        // Unreadable settings are no reason to stop: the window goes on with what it has.
        ShowError("Cannot read the settings in " + settingsFile_ + ": " + e.what());
    }
    // Tells whether a port was ever chosen. Without stored settings, a stored device or a port on
    // the command line, no port is opened and the user is asked to choose one.
    bool known = stored || !choices_.device.empty();
    std::string port = options.port.value_or(choices_.device);
    if (options.port)
        known = true;
    if (!port.empty()) {
        // "COM3" is kept as the pattern "COM%d" with port number 3, and the stored device is
        // cleared. Other names are selected as they are and remembered in `device`, since a port
        // number cannot express them.
        const int number = ComNumberOf(port);
        if (number >= 0) {
            comm_.SetDeviceName(kComPattern);
            comm_.SetPortNum(number);
            choices_.device.clear();
        } else {
            skapp::SelectPort(comm_, port);
            choices_.device = port;
        }
    }
    skapp::PortSettings settings = options.settings;
    // A first run raises DTR and RTS, as a terminal on a modem or a device that waits for
    // them needs; the menu and the stored settings say otherwise later.
    if (!stored && !settings.flow)
        settings.flow = "none";
    // A setting the port refuses is shown, and the window still comes up.
    try {
        skapp::ApplyPortSettings(comm_, settings);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }

    std::string emulation = options.emulation.value_or(choices_.emulation);
    // The stored name may not be in the table, for instance after an edit of the file.
    // ApplyEmulation ignores unknown names, which would leave the filter with nothing to draw.
    if (FindEmulation(emulation) == nullptr)
        emulation = kDefaultEmulation;
    ApplyEmulation(emulation);
    if (options.receiveDir)
        choices_.receiveFolder = *options.receiveDir;
    if (choices_.receiveFolder.empty())
        choices_.receiveFolder = QDir::currentPath().toStdString();
    // The setters are used even though the values come from `choices_`, because they also bring
    // the terminal, the filter and the check marks into line.
    SetLocalEcho(choices_.localEcho);
    SetScrollBack(choices_.scrollBack);
    SetAutoReceive(choices_.autoReceive);

    if (known) {
        OpenPort();
    } else {
        ShowError("No port chosen: give one on the command line or choose it in Port > Configure");
    }
}

// --- the port -----------------------------------------------------------------------------------

bool TermWindow::PortIsComPattern() const {
    return comm_.DeviceName() == kComPattern;
}

// Builds texts such as "COM3 (/dev/ttyS2): open, capturing to log.txt". The capture is mentioned
// only while the port is open.
std::string TermWindow::PortDescription() {
    std::string text;
    if (PortIsComPattern()) {
        text = "COM" + std::to_string(comm_.PortNum());
        std::string device;
        if (skos::ResolveComName(text, &device))
            text += " (" + device + ")";
        else
            text += " (not a known port)";
    } else {
        text = choices_.device.empty() ? comm_.DeviceName() : choices_.device;
    }
    text += comm_.Active() ? ": open" : ": closed";
    if (comm_.Active() && Terminal().Capture())
        text += ", capturing to " + Terminal().CaptureFile();
    return text;
}

// Returns true for a port that is already open, so callers need not ask first. A failure is shown
// here and returned as false.
bool TermWindow::OpenPort() {
    if (comm_.Active())
        return true;
    try {
        comm_.Open();
    } catch (const std::exception& e) {
        ShowError(e.what());
        UpdateActions();
        return false;
    }
    // The menu's idea of both lines starts from the flow control settings; afterwards SetDtr and
    // SetRts keep it up to date.
    dtr_ = comm_.FlowControl()->ControlDtr() == skcomm::dtrEnabled;
    rts_ = comm_.FlowControl()->ControlRts() == skcomm::rtsEnabled;
    Leds().UpdateDisplay(&comm_);
    ShowState();
    UpdateActions();
    return true;
}

// Stops the users of the port before closing it: a running transfer is cancelled and the modem is
// detached. Dial and HangUp attach the modem again when needed.
void TermWindow::ClosePort() {
    if (transfer_)
        transfer_->Cancel();
    if (modemAttached_) {
        modem_.Cancel();
        modem_.SetComm(nullptr);
        modemAttached_ = false;
    }
    try {
        comm_.Close();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    Leds().UpdateDisplay(&comm_);
    // An error message, such as the reason for closing, stays in the status line and is not
    // replaced by ": closed".
    if (!statusIsError_)
        ShowState();
    UpdateActions();
}

// Lets the user change the port in a dialog while it is closed, and opens it again if it was open
// or the dialog was accepted. It does nothing during a transfer, which ClosePort would cancel.
void TermWindow::ConfigurePort() {
    if (transfer_)
        return;
    const bool wasOpen = comm_.Active();
    if (wasOpen)
        ClosePort();
    // A device given by its path that the port list knows is shown as its COMn entry.
    if (!PortIsComPattern()) {
        for (const skos::PortEntry& entry : skos::EnumeratePorts()) {
            const int number = ComNumberOf(entry.name);
            // If the list has COM5 for the device in use, the port becomes the pattern with number
            // 5, and the dialog can show the right entry.
            if (number >= 0 && entry.device == comm_.DeviceName()) {
                comm_.SetDeviceName(kComPattern);
                comm_.SetPortNum(number);
                choices_.device.clear();
                break;
            }
        }
    }
    // A device the list does not hold (a pseudo-terminal, a remote port) stays the port unless
    // another entry is chosen: the dialog shows the first entry for it, so that entry's number
    // is the one that means "unchanged".
    const bool pattern = PortIsComPattern();
    if (!pattern) {
        skfw::TStringList names;
        skcomm::TSkCustomComm::GetComPortNames(&names);
        if (names.Count() > 0 && ComNumberOf(names.Strings(0)) >= 0)
            comm_.SetPortNum(ComNumberOf(names.Strings(0)));
    }
    const skcomm::TSkPortInt before = comm_.PortNum();
    skcomm::TSkConfigDialog dialog(nullptr);
    dialog.SetComm(&comm_);
    // Starting from cancel makes a dialog that throws count as cancelled, so nothing is saved.
    int result = skfw::mrCancel;
    try {
        result = dialog.Execute();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    if (result == skfw::mrOk) {
        // For a device outside the list, a changed number means that another entry was chosen, and
        // the pattern takes over from the device name. An unchanged number leaves the device as it
        // is.
        if (!pattern && comm_.PortNum() != before) {
            comm_.SetDeviceName(kComPattern);
            choices_.device.clear();
        }
        SaveSettings();
    }
    // After OK the port is opened even if it was closed before; after cancel a closed port stays
    // closed.
    if (wasOpen || result == skfw::mrOk)
        OpenPort();
    else
        ShowState();
}

void TermWindow::SetDtr(bool on) {
    try {
        comm_.SetDTR(on);
        // Changed only after the port accepted the new state.
        dtr_ = on;
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    // Qt has already flipped the check mark when this runs; setting it from `dtr_` puts it back if
    // the port refused.
    dtrAction_->setChecked(dtr_);
}

void TermWindow::SetRts(bool on) {
    try {
        comm_.SetRTS(on);
        rts_ = on;
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    rtsAction_->setChecked(rts_);
}

// Sets the break state now and ends it from a timer, so the window stays responsive meanwhile. If
// setting it fails, no timer is started.
void TermWindow::SendBreak() {
    try {
        comm_.SetBreak(true);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    ShowNote("Break sent");
    // With the window as context the timer's call is dropped if the window is destroyed first. The
    // handler catches errors itself, because exceptions must not pass through Qt's event loop.
    QTimer::singleShot(kBreakMs, this, [this] {
        try {
            comm_.SetBreak(false);
        } catch (const std::exception& e) {
            ShowError(e.what());
        }
    });
}

// --- the terminal -------------------------------------------------------------------------------

void TermWindow::ApplyEmulation(const std::string& name) {
    const EmulationKind* kind = FindEmulation(name);
    // An unknown name leaves the present emulation in place.
    if (kind == nullptr)
        return;
    std::unique_ptr<skcomm::ISkTerminalEmulation> next = kind->make(nullptr);
    // The filter moves to the new emulation first. SetInner still calls the old one to withdraw
    // its notification, and the assignment to `emulation_` then destroys the old one.
    filter_.SetInner(next.get());
    emulation_ = std::move(next);
    emulationName_ = kind->name;
    for (QAction* a : emulationGroup_->actions())
        a->setChecked(a->data().toString() == Q(emulationName_));
}

void TermWindow::SelectEmulation(const std::string& name) {
    ApplyEmulation(name);
    // The choice is stored at once rather than when the window closes.
    SaveSettings();
}

void TermWindow::SetLocalEcho(bool on) {
    Terminal().SetLocalEcho(on);
    choices_.localEcho = on;
    echoAction_->setChecked(on);
}

void TermWindow::FitTerminal() {
    // The terminal keeps the size of its columns and rows (and its scroll bar).
    terminalHost_->setFixedSize(Terminal().Width(), Terminal().Height());
}

void TermWindow::SetScrollBack(bool on) {
    // Switched before FitTerminal, which reads the terminal's size as it is with or without the
    // scroll bar.
    Terminal().SetScrollBack(on);
    FitTerminal();
    choices_.scrollBack = on;
    scrollBackAction_->setChecked(on);
}

void TermWindow::SetAutoReceive(bool on) {
    // Switching off also shows the bytes the filter was holding back.
    filter_.SetEnabled(on);
    choices_.autoReceive = on;
    autoReceiveAction_->setChecked(on);
}

void TermWindow::SetReceiveFolder(const std::string& folder) {
    choices_.receiveFolder = folder;
    ShowNote("Received files go to " + folder);
}

// Tests the file, then restarts the terminal's capture with it. Opening with "wb" empties an
// existing file, while "ab" keeps its content. On false the status line holds the reason.
bool TermWindow::StartCapture(const std::string& file, bool append) {
    // The file is tried here, so that a name that cannot be written is said now rather than at
    // the first received block; appending to a file that does not exist yet starts it.
    std::FILE* f = std::fopen(file.c_str(), append ? "ab" : "wb");
    if (f == nullptr) {
        ShowError("Cannot capture to " + file + ": " + std::strerror(errno));
        return false;
    }
    std::fclose(f);
    skcomm::TSkTerminal& terminal = Terminal();
    try {
        // A running capture is ended first, so the mode and the file name change while nothing is
        // being captured.
        terminal.SetCapture(false);
        terminal.SetCaptureAppend(append);
        terminal.SetCaptureFile(file);
        terminal.SetCapture(true);
    } catch (const std::exception& e) {
        terminal.SetCapture(false);
        ShowError("Cannot capture to " + file + ": " + e.what());
        UpdateActions();
        return false;
    }
    // Remembered as the starting point for the next file dialog, and saved with the settings.
    choices_.captureFile = file;
    ShowNote((append ? "Appending what arrives to " : "Capturing what arrives to ") + file);
    UpdateActions();
    return true;
}

void TermWindow::StopCapture() {
    if (!Terminal().Capture())
        return;
    Terminal().SetCapture(false);
    ShowNote("Capture to " + Terminal().CaptureFile() + " stopped");
    UpdateActions();
}

// --- transfers ----------------------------------------------------------------------------------

bool TermWindow::StartTransfer(const TransferRequest& request) {
    // Starts a transfer if none is running, the port is open and the files or the folder can be
    // used. These checks come before anything is changed, so a refusal leaves the terminal on the
    // port. The result matters to AutoReceiveStarted, which has to tell the sender when nothing
    // was started.
    const ProtocolKind& kind = KindOf(request.protocol);
    const std::string what =
        std::string(kind.label) + (request.mode == skcomm::tmUpload ? " send" : " receive");
    if (transfer_) {
        ShowError(what + ": a transfer is running already");
        return false;
    }
    if (!comm_.Active()) {
        ShowError(what + ": the port is closed");
        return false;
    }
    if (request.mode == skcomm::tmUpload) {
        // One unreadable file refuses the whole request, before the other side has seen anything.
        for (const std::string& file : request.files) {
            const QFileInfo info(Q(file));
            if (!info.isFile() || !info.isReadable()) {
                ShowError(what + ": cannot read " + file);
                return false;
            }
        }
    } else if (kind.batch) {
        // Only protocols that store files under a folder need this; a receive into one named file
        // has no folder to test.
        const QFileInfo info(Q(request.folder));
        if (!info.isDir() || !info.isWritable()) {
            ShowError(what + ": cannot store files in " + request.folder);
            return false;
        }
    }
    // The last finished run was kept for its dialog and gives way to the new one.
    finishedTransfer_.reset();
    // The transfer takes the port's data alone while it runs.
    Terminal().SetComm(nullptr);
    transfer_ = std::make_unique<TransferRun>(
        this, comm_, request,
        [this](std::int32_t code, const std::string& summary) { TransferEnded(code, summary); });
    try {
        // After an auto-receive start the filter holds bytes that already left the port, and the
        // transfer must get them first. A start from the menu normally passes an empty string.
        transfer_->Start(filter_.Started() ? filter_.TakeTransferBytes() : std::string());
    } catch (const std::exception& e) {
        // Undoes the steps: the run goes, the terminal gets the port back, and the filter looks
        // for a start again. Without Rearm a filter that had started would go on keeping all input
        // off the screen.
        transfer_.reset();
        Terminal().SetComm(&comm_);
        filter_.Rearm();
        ShowError(what + ": " + e.what());
        UpdateActions();
        return false;
    }
    ShowNote(what + (request.mode == skcomm::tmDownload && kind.batch ? " into " + request.folder
                                                                      : std::string()));
    UpdateActions();
    return true;
}

void TermWindow::CancelTransfer() {
    // Only asks for the end; TransferEnded does the cleaning up when the run reports back.
    if (transfer_)
        transfer_->Cancel();
}

// Called by the run when it is over, successful or not. Moving the pointer keeps the run alive and
// leaves `transfer_` null, which is what marks the window as idle again for StartTransfer, Report
// and UpdateActions.
void TermWindow::TransferEnded(std::int32_t code, const std::string& summary) {
    // Kept for its dialog, which shows how the transfer ended until it is closed.
    finishedTransfer_ = std::move(transfer_);
    lastTransferSummary_ = summary;
    lastTransferCode_ = code;
    Terminal().SetComm(&comm_);
    filter_.Rearm();
    if (code == skcomm::tcSuccess)
        ShowNote(summary);
    else
        ShowError(summary);
    // Report leaves a lost port open while a transfer is running, so closing it falls to this
    // place. The summary stays in the status line if it was an error.
    if (comm_.Active() && comm_.LostDeviceError() != 0)
        ClosePort();
    UpdateActions();
}

// Reached through a zero timer after the delivery in which the filter found the start. The
// download goes to the receive folder without asking.
void TermWindow::AutoReceiveStarted() {
    TransferRequest request;
    request.protocol = Protocol::ZModem;
    request.mode = skcomm::tmDownload;
    request.folder = choices_.receiveFolder;
    if (StartTransfer(request))
        return;
    // A refusal by StartTransfer's checks leaves the filter in its started state, where it would
    // swallow everything received.
    filter_.Rearm();
    // The sender would go on asking for a receiver: it is told that none comes (the cancel a
    // ZMODEM receiver sends, eight CAN and as many backspaces as a terminal needs to erase them).
    static constexpr char kZmodemCancel[] =
        "\x18\x18\x18\x18\x18\x18\x18\x18"
        "\x08\x08\x08\x08\x08\x08\x08\x08\x08\x08";
    // The start may have been refused because the port has been closed since, and then there is
    // nobody to tell.
    if (comm_.Active()) {
        try {
            // sizeof counts the closing zero of the literal, so one is taken off: 8 + 10 = 18
            // bytes are sent.
            comm_.WriteBuf(kZmodemCancel, static_cast<std::int32_t>(sizeof kZmodemCancel - 1));
        } catch (const std::exception& e) {
            ShowError(e.what());
        }
    }
}

void TermWindow::AskSend(Protocol protocol) {
    const ProtocolKind& kind = KindOf(protocol);
    TransferRequest request;
    request.protocol = protocol;
    request.mode = skcomm::tmUpload;
    const QString title = tr("Send by %1").arg(QLatin1String(kind.label));
    // A batch protocol takes several files in one run, the others exactly one. A cancelled dialog
    // leaves the list empty, and nothing is started.
    if (kind.batch) {
        for (const QString& f : QFileDialog::getOpenFileNames(this, title))
            request.files.push_back(f.toStdString());
    } else {
        const QString f = QFileDialog::getOpenFileName(this, title);
        if (!f.isEmpty())
            request.files.push_back(f.toStdString());
    }
    if (!request.files.empty())
        StartTransfer(request);
}

void TermWindow::AskReceive(Protocol protocol) {
    const ProtocolKind& kind = KindOf(protocol);
    TransferRequest request;
    request.protocol = protocol;
    request.mode = skcomm::tmDownload;
    const QString title = tr("Receive by %1").arg(QLatin1String(kind.label));
    if (kind.batch) {
        const QString folder =
            QFileDialog::getExistingDirectory(this, title, Q(choices_.receiveFolder));
        if (folder.isEmpty())
            return;
        request.folder = folder.toStdString();
        // The folder also becomes the one for auto-receive and the start of the next dialog.
        choices_.receiveFolder = request.folder;
    } else {
        // XMODEM carries no name: the user gives it.
        const QString file = QFileDialog::getSaveFileName(this, title, Q(choices_.receiveFolder));
        if (file.isEmpty())
            return;
        request.files.push_back(file.toStdString());
    }
    StartTransfer(request);
}

void TermWindow::AskReceiveFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Folder for received files"),
                                                             Q(choices_.receiveFolder));
    if (!folder.isEmpty())
        SetReceiveFolder(folder.toStdString());
}

// --- capture, modem -----------------------------------------------------------------------------

void TermWindow::AskCapture(bool append) {
    const QString title = append ? tr("Append what arrives to") : tr("Capture what arrives to");
    const QString start = Q(choices_.captureFile);
    // Appending does not overwrite, so the dialog's question about replacing an existing file is
    // turned off for it.
    const QString file = append
                             ? QFileDialog::getSaveFileName(this, title, start, QString(), nullptr,
                                                            QFileDialog::DontConfirmOverwrite)
                             : QFileDialog::getSaveFileName(this, title, start);
    if (!file.isEmpty())
        StartCapture(file.toStdString(), append);
}

void TermWindow::AskDial() {
    bool ok = false;
    const QString number =
        QInputDialog::getText(this, tr("Dial"), tr("Number:"), QLineEdit::Normal, QString(), &ok);
    // `ok` is false when the dialog was cancelled; a number of blanks only is ignored as well.
    if (ok && !number.trimmed().isEmpty())
        Dial(number.trimmed().toStdString());
}

void TermWindow::Dial(const std::string& number) {
    if (!comm_.Active()) {
        ShowError("Dial: the port is closed");
        return;
    }
    // The modem is attached at first use and stays so until ClosePort; the flag keeps it from
    // being attached twice.
    if (!modemAttached_) {
        modem_.SetComm(&comm_);
        modemAttached_ = true;
    }
    try {
        modem_.Cancel();  // a step still waiting for its answer gives way
        modem_.Dial(number);
    } catch (const std::exception& e) {
        ShowError("Dial: " + std::string(e.what()));
        return;
    }
    // Only the start of dialling is reported here; the result comes later through the modem's
    // events.
    ShowNote("Dialling " + number);
}

void TermWindow::HangUp() {
    if (!comm_.Active()) {
        ShowError("Hang up: the port is closed");
        return;
    }
    if (!modemAttached_) {
        modem_.SetComm(&comm_);
        modemAttached_ = true;
    }
    try {
        modem_.Cancel();
        // The escape sequence and ATH0: a pseudo-terminal or a cable without DTR hangs up too.
        hangingUp_ = true;
        // `hangingUp_` is set before this call, so an OK that comes quickly is already recognised
        // as the answer to it.
        modem_.Hangup(false);
    } catch (const std::exception& e) {
        // Cleared on failure, or the OK to some later command would be reported as "Hung up".
        hangingUp_ = false;
        ShowError("Hang up: " + std::string(e.what()));
        return;
    }
    ShowNote("Hanging up");
}

// --- settings, status ---------------------------------------------------------------------------

bool TermWindow::SaveSettings() {
    // The running emulation is noted here only, so `choices_.emulation` is current just after a
    // save.
    choices_.emulation = emulationName_;
    try {
        comm_.SaveSettings();
        SaveWindowChoices(settingsFile_, choices_);
    } catch (const std::exception& e) {
        ShowError("Cannot store the settings in " + settingsFile_ + ": " + e.what());
        return false;
    }
    return true;
}

// Draws the window and its children into a picture. A failure goes to standard error, and
// RunWindow turns it into the exit status.
bool TermWindow::SaveScreenshot(const std::string& file) {
    const QPixmap picture = grab();
    if (!picture.save(Q(file), "PNG")) {
        std::fprintf(stderr, "skcomm-term: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

QString TermWindow::StatusText() const {
    return status_->text();
}

// Shows the port's state in place of the last message, and is the one that also renews the window
// title.
void TermWindow::ShowState() {
    statusIsError_ = false;
    status_->setStyleSheet(QString());
    status_->setText(Q(PortDescription()));
    setWindowTitle(Q("skcomm-term - " + PortDescription()));
    status_->setToolTip(status_->text());
}

// Marks the status line as an error so that ClosePort leaves it standing. The same text goes into
// the terminal, with line breaks around it so that it does not run into received text.
void TermWindow::ShowError(const std::string& message) {
    statusIsError_ = true;
    status_->setStyleSheet(QStringLiteral("color: #b00000"));
    status_->setText(Q(message));
    status_->setToolTip(Q(message));
    Terminal().AddControlText(Utf16("\r\n*** " + message + "\r\n"), skfw::clRed,
                              Terminal().Color());
}

// Like ShowError, but clears the error mark: the next ClosePort may replace a note with the port's
// state.
void TermWindow::ShowNote(const std::string& message) {
    statusIsError_ = false;
    status_->setStyleSheet(QString());
    status_->setText(Q(message));
    status_->setToolTip(Q(message));
    Terminal().AddControlText(Utf16("\r\n*** " + message + "\r\n"), skfw::clAqua,
                              Terminal().Color());
}

void TermWindow::Report(const std::string& message, bool captureFailed) {
    // A capture file that cannot be written would fail every block after it (and hide it):
    // capture stops.
    if (captureFailed && Terminal().Capture()) {
        // Stopped before the message is shown, and the stored capture file name is kept.
        Terminal().SetCapture(false);
        ShowError(message + " (capture stopped)");
        UpdateActions();
        return;
    }
    ShowError(message);
    // A device that went away: the port is closed (a transfer on it ends first, by itself).
    if (comm_.Active() && comm_.LostDeviceError() != 0 && !transfer_)
        ClosePort();
}

// Derives the menus from the port, the transfer and the capture, so it has to be called after a
// change to any of them. Most actions need an open port and no transfer, as the transfer has the
// port for itself.
void TermWindow::UpdateActions() {
    const bool open = comm_.Active();
    const bool idle = transfer_ == nullptr;
    configureAction_->setEnabled(idle);
    openAction_->setEnabled(!open);
    closeAction_->setEnabled(open && idle);
    dtrAction_->setEnabled(open && idle);
    rtsAction_->setEnabled(open && idle);
    // A closed port shows both lines unchecked, whatever their last state was.
    dtrAction_->setChecked(open && dtr_);
    rtsAction_->setChecked(open && rts_);
    breakAction_->setEnabled(open && idle);
    sendMenu_->setEnabled(open && idle);
    receiveMenu_->setEnabled(open && idle);
    const bool capturing = Terminal().Capture();
    captureStopAction_->setEnabled(capturing);
    dialAction_->setEnabled(open && idle);
    hangupAction_->setEnabled(open && idle);
}

// Cancels a transfer and stores the settings. A failed save does not keep the window open: the
// result is not used, and the base class handles the event either way.
void TermWindow::closeEvent(QCloseEvent* event) {
    if (transfer_)
        transfer_->Cancel();
    SaveSettings();
    QMainWindow::closeEvent(event);
}

// --- the program's window mode ------------------------------------------------------------------

int RunWindow(const TermOptions& options) {
    TermWindow window(options, SettingsFile());
    window.show();
    int status = 0;
    // One timer serves both options. With only a screenshot asked for, it is taken after 1000 ms
    // and the window stays; with a quit time of 3000, the picture is taken at 3000 ms and the
    // program then ends.
    if (options.screenshot || options.quitAfterMs) {
        const std::int64_t at = options.quitAfterMs.value_or(1000);
        QTimer::singleShot(static_cast<int>(at), &window, [&] {
            if (options.screenshot && !window.SaveScreenshot(*options.screenshot))
                status = 1;
            if (options.quitAfterMs) {
                // Closing first runs closeEvent, which stores the settings, before the event loop
                // is told to end.
                window.close();
                QApplication::quit();
            }
        });
    }
    const int result = QApplication::exec();
    // A screenshot that could not be written gives exit status 1 even when the event loop ended
    // normally.
    return status != 0 ? status : result;
}

}  // namespace skterm
