// skcomm-term: the terminal control on the command line. For now one mode, --render: a byte
// stream through a terminal and emulation without a display, and the final screen printed.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "apps/skcomm-term/Render.h"
#include "apps/skcomm-term/TermOptions.h"

namespace {

// Qt's messages go to standard error, but for its note that it chose a runtime folder itself
// (none is set for root, or outside a desktop session), which says nothing about the output.
void QtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths: ")))
        return;
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    skapp::Args args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        skterm::TermUsage(stdout);
        return 0;
    }
    skterm::TermOptions options;
    try {
        options = skterm::ParseTermOptions(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm-term: %s\n\n", e.what());
        skterm::TermUsage(stderr);
        return 2;
    }
    // Without a display whatever the environment names; Qt is given none of the arguments.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QtMessage);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    return skterm::RunRender(options);
}
