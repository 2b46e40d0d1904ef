// A terminal window on a serial port: the terminal is a client of the comm component, what the
// port receives appears on its screen through the ANSI emulation, and what is typed into it is
// sent to the port; all in Qt's event loop (the comm component's events reach it there).
//
//   skcomm_terminal PORT [BAUD]    a terminal on a device (/dev/ttyUSB0, COM3)
//   skcomm_terminal                a built-in loopback plug: a few coloured lines are sent and
//                                  come back onto the screen, and typed keys come back too
// Options (anywhere): --snapshot FILE.png saves the window's picture once the lines are shown;
// --quit-after MS ends the program then, or after MS milliseconds at the latest, failing when
// the lines have not come back (for unattended runs, with QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "platform/VirtualPorts.h"
#include "terminal/SkANSIEmulation.h"
#include "terminal/SkTerminal.h"

namespace {

struct Options {
    std::string port;
    int baud = 115200;
    std::string snapshot;
    int quitAfterMs = -1;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--snapshot" && i + 1 < argc)
            options.snapshot = argv[++i];
        else if (arg == "--quit-after" && i + 1 < argc)
            options.quitAfterMs = std::atoi(argv[++i]);
        else
            plain.push_back(arg);
    }
    if (!plain.empty())
        options.port = plain[0];
    if (plain.size() > 1)
        options.baud = std::atoi(plain[1].c_str());
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);

    QWidget window;
    window.setWindowTitle("skcomm terminal");
    auto* layout = new QVBoxLayout(&window);  // owned by the window
    skcomm::TSkTerminal terminal(nullptr);
    terminal.SetScrollBack(true);
    layout->addWidget(terminal.Widget());
    window.show();

    // The loopback plug of the built-in demonstration, or the device given.
    std::unique_ptr<skos::VirtualLoopback> plug;
    if (options.port.empty())
        plug = std::make_unique<skos::VirtualLoopback>("TERMINAL-LOOP");
    skcomm::TSkComm comm(nullptr);
    comm.SetDeviceName(options.port.empty() ? "TERMINAL-LOOP" : options.port);
    comm.SetUserBaudrate(options.baud);
    // The terminal receives from the port and sends what is typed; the emulation reads the
    // escape sequences (colours, cursor position).
    skcomm::TSkANSIEmulation emulation(nullptr);
    terminal.SetEmulation(&emulation);
    terminal.SetComm(&comm);
    std::size_t received = 0;
    terminal.SetOnDataReceived([&](skfw::TObject*, skcomm::PSkData, std::int32_t count) {
        received += static_cast<std::size_t>(count);
    });
    try {
        comm.Open();
    } catch (const skcomm::ESkCommError& e) {
        std::fprintf(stderr, "skcomm_terminal: %s\n", e.Message().c_str());
        return 1;
    }

    const std::string lines =
        "skcomm terminal: what the port receives is shown here.\r\n"
        "A line with a tab:\there, and \x1b[31mred\x1b[m, \x1b[32mgreen\x1b[m, "
        "\x1b[37;44mwhite on blue\x1b[m.\r\n"
        "The screen scrolls; the bar on the right looks back. Type: it comes back.\r\n";
    if (plug) {
        terminal.AddControlText(u"Sent through a loopback plug:\r\n", skfw::clYellow,
                                terminal.Color());
        comm.WriteText(lines);
    }

    // An unattended run: the picture once the lines are back, then the end.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (plug && received < lines.size())
            return;
        watch.stop();
        if (!terminal.Widget()->isVisible()) {
            std::fprintf(stderr, "skcomm_terminal: the terminal is not shown in its window\n");
            app.exit(1);
            return;
        }
        if (!options.snapshot.empty()) {
            if (!terminal.Snapshot()->SaveToPng(options.snapshot)) {
                std::fprintf(stderr, "skcomm_terminal: cannot write %s\n",
                             options.snapshot.c_str());
                app.exit(1);
                return;
            }
            std::printf("snapshot of the terminal (%d x %d pixels) in %s\n", terminal.Width(),
                        terminal.Height(), options.snapshot.c_str());
        }
        if (options.quitAfterMs >= 0)
            app.quit();  // an unattended run is done
    });
    if (!options.snapshot.empty() || options.quitAfterMs >= 0)
        watch.start(20);
    if (options.quitAfterMs >= 0) {
        QTimer::singleShot(options.quitAfterMs, &app, [&] {
            if (plug && received < lines.size()) {
                std::fprintf(stderr, "skcomm_terminal: %zu of %zu bytes came back\n", received,
                             lines.size());
                app.exit(1);
                return;
            }
            app.quit();
        });
    }
    const int status = app.exec();
    comm.Close();
    return status;
}
