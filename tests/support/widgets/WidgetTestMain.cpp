// The widget tests' main: Qt's offscreen platform (unless the environment names another), one
// QApplication for the whole run, and a private runtime folder for Qt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include <filesystem>
#include <string>

#if defined(__SANITIZE_THREAD__)
// Qt's raster engine fills and blends large areas on its own thread pool and waits for it on a
// semaphore built on futexes, which ThreadSanitizer cannot see: every such paint would be
// reported as a race inside Qt (on the span buffers Qt's threads share). Races are looked for
// in the instrumented code only, ours; the options in TSAN_OPTIONS still apply.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "skcomm-widget-tests-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            runtimeDir = pattern;
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests start the program again instead of forking a process that has Qt's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!runtimeDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir, ignored);
    }
    return result;
}
