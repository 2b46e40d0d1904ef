// skcomm-term --render run as a user runs it: a small stream in, the final screen out as JSON
// (and as a picture); bad options refused with the usage and status 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <string>

#include "platform/CodePage.h"
#include "support/TempFiles.h"
#include "support/widgets/VtReference.h"

namespace {

struct TermRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The program with `arguments` (a shell fragment) and `input` on standard input.
TermRun RunTerm(const std::string& arguments, const std::string& input) {
    sktest::TempDir dir("skcomm-term-test");
    sktest::WriteFile(dir.File("in"), input);
    const std::string command = std::string(SKCOMM_TERM_PATH) + " " + arguments + " < " +
                                dir.File("in") + " > " + dir.File("out") + " 2> " + dir.File("err");
    const int raw = std::system(command.c_str());
    TermRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = sktest::ReadFile(dir.File("out"));
    run.err = sktest::ReadFile(dir.File("err"));
    return run;
}

TEST(SkTermRenderTest, PrintsTheScreenAsJson) {
    sktest::TempDir dir("skcomm-term-png");
    const std::string png = dir.File("screen.png");
    // Colours, a line step, a cursor position (column 3 of the top row), an erase that is
    // dropped, and a byte above 0x7F; in blocks of 3 bytes.
    const TermRun run = RunTerm(
        "--render --emulation ansi --rows 4 --columns 10 --json --block-size 3 "
        "--png " +
            png,
        "A\x1b[31mB\x1b[32mC\r\n\x1b[3;3Htop\x1b[2J\xe9");
    ASSERT_EQ(run.status, 0) << run.err;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
    const QJsonObject screen = doc.object();
    EXPECT_EQ(screen["columns"].toInt(), 10);
    EXPECT_EQ(screen["rows"].toInt(), 4);
    EXPECT_EQ(screen["caret"]["x"].toInt(), 7);
    EXPECT_EQ(screen["caret"]["y"].toInt(), 3);
    const QJsonArray lines = screen["lines"].toArray();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].toString(), QString::fromUtf8("   top\xc3\xa9   "));  // row 3, the top
    EXPECT_EQ(lines[1].toString(), QStringLiteral("          "));
    EXPECT_EQ(lines[2].toString(), QStringLiteral("ABC       "));  // above the caret's first row
    EXPECT_EQ(lines[3].toString(), QStringLiteral("          "));
    const QJsonArray fg = screen["fg"].toArray();
    const QJsonArray bg = screen["bg"].toArray();
    ASSERT_EQ(fg.size(), 4);
    ASSERT_EQ(bg.size(), 4);
    const QJsonArray abc = fg[2].toArray();
    ASSERT_EQ(abc.size(), 10);
    EXPECT_EQ(abc[0].toString(), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(abc[1].toString(), QStringLiteral("#FF0000"));
    EXPECT_EQ(abc[2].toString(), QStringLiteral("#008000"));
    EXPECT_EQ(fg[0].toArray()[3].toString(), QStringLiteral("#008000"));  // "top" is green too
    EXPECT_EQ(bg[2].toArray()[1].toString(), QStringLiteral("#000000"));

    const QImage picture(QString::fromStdString(png));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 10);
    bool red = false;
    for (int y = 0; y < picture.height() && !red; ++y) {
        for (int x = 0; x < picture.width() && !red; ++x) {
            const QColor c = picture.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    }
    EXPECT_TRUE(red) << "the red B is in the picture";
}

QString Hex(skfw::TColor colour) {
    return QString::asprintf("#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF,
                             (colour >> 16) & 0xFF);
}

TEST(SkTermRenderTest, TheVtEmulationsScreenIsLibvterms) {
    // A clear screen, a scroll region scrolled by line feeds under a fixed top and bottom row,
    // 256-colour and 24-bit text, and UTF-8; in blocks of 7 bytes.
    std::string stream = "\x1b[2J\x1b[Htitle\x1b[25;1Hstatus \x1b[38;5;208morange\x1b[m";
    stream += "\x1b[2;24r\x1b[24;1H";
    for (int i = 0; i < 40; ++i)
        stream += "\r\nline " + std::to_string(i) + " \x1b[48;5;" + std::to_string(16 + i * 5) +
                  "m\x1b[38;2;" + std::to_string(i * 6) + ";100;200mcolour\x1b[0m caf\xc3\xa9";
    stream += "\x1b[r\x1b[12;30H\x1b[1;31mbold red";
    const TermRun run = RunTerm("--render --emulation vt --json --block-size 7", stream);
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject screen = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    sktest::VtReference ref(25, 80, skfw::clWhite, skfw::clBlack);
    ref.Write(" \r");  // as the emulation starts libvterm
    ref.Write(stream);
    EXPECT_EQ(screen["caret"]["x"].toInt(), ref.CursorX());
    EXPECT_EQ(screen["caret"]["y"].toInt(), ref.CursorY());
    const QJsonArray lines = screen["lines"].toArray();
    const QJsonArray fg = screen["fg"].toArray();
    const QJsonArray bg = screen["bg"].toArray();
    ASSERT_EQ(lines.size(), 25);
    for (int i = 0; i < 25; ++i) {
        const int y = 24 - i;
        QString text;
        for (int x = 0; x < 80; ++x) {
            const skcomm::TSkTerminalChar cell = ref.Cell(x, y);
            text += QChar(skos::Cp1252ToUnicode(cell.Ch));
            EXPECT_EQ(fg[i].toArray()[x].toString(), Hex(cell.FCol)) << x << ", " << y;
            EXPECT_EQ(bg[i].toArray()[x].toString(), Hex(cell.BCol)) << x << ", " << y;
        }
        EXPECT_EQ(lines[i].toString(), text) << "row " << y;
    }
    EXPECT_EQ(lines[0].toString().trimmed(), QStringLiteral("title"));
    EXPECT_TRUE(lines[23].toString().startsWith(QString::fromUtf8("line 39 colour caf\xc3\xa9")));
}

TEST(SkTermRenderTest, TheRowsAsTextAndBadOptions) {
    const TermRun text = RunTerm("--render --emulation tty --rows 3 --columns 6", "ab\x1b\r\nc");
    EXPECT_EQ(text.status, 0) << text.err;
    // The escape byte shown as its picture, not sent to whatever shows the output.
    EXPECT_EQ(text.out, "      \nab\xe2\x90\x9b   \nc     \n");

    const char* bad[] = {
        "",                            // no mode
        "--render --emulation vt100",  // no such emulation
        "--render --rows 2",           // below the range
        "--render --columns 70000",    // above it
        "--render --block-size 0",
        "--render --rows",  // no value
        "--render --png ''",
        "--render extra",
    };
    for (const char* arguments : bad) {
        const TermRun run = RunTerm(arguments, "x");
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.err.find("usage: skcomm-term"), std::string::npos) << arguments;
        EXPECT_TRUE(run.out.empty()) << arguments;
    }
    const TermRun unwritable = RunTerm("--render --png /no/such/folder/x.png", "x");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err,
              "skcomm-term: cannot write /no/such/folder/x.png: No such file or directory\n");
}

}  // namespace
