// The skcomm program run as a user runs it: to its end through the shell, or in the background
// with its output read while it runs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/TempFiles.h"

namespace sktest {

struct RunResult {
    int status = -1;  // the exit code; -1 when it did not exit normally
    std::string out;  // standard output (and standard error, when merged)
    std::string err;  // standard error, when not merged
};

// Runs the program with `arguments`, a shell command-line fragment, and waits for its end.
RunResult RunSkcomm(const std::string& arguments, bool mergeErrors = false);

// The program running in the background: standard output on a pipe, standard error in a file
// (so that nothing it reports can block it). The destructor kills it if it still runs.
class SkcommProcess {
  public:
    // With `pipeInput`, standard input is a pipe that stays open (and empty) until CloseInput;
    // otherwise it is the test's own.
    explicit SkcommProcess(const std::vector<std::string>& args, bool pipeInput = false);
    ~SkcommProcess();
    SkcommProcess(const SkcommProcess&) = delete;
    SkcommProcess& operator=(const SkcommProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // The next line of standard output without its newline; "" when none came within 5 s.
    std::string FirstLine();
    // What came on standard output, once `count` bytes have come (or 5 s have passed).
    std::string Output(std::size_t count) const;
    // Whatever else came on standard output; after Wait or Finish.
    std::string Rest() const;
    // Closes the reading end of standard output: the program's next print fails.
    void CloseOutput();
    // Closes the writing end of a piped standard input: the program sees its input end.
    void CloseInput();
    // Whether the program has ended (collects it if so); does not wait.
    bool Exited();
    // Sends `sig` while the program runs.
    void Signal(int sig);
    // Waits up to 10 s for the end: the exit code, 128 + the signal for a program ended by a
    // signal, -1 when it is still running.
    int Wait();
    // Sends `sig` (when not 0), then as Wait.
    int Finish(int sig = 0);
    // Everything printed to standard error so far.
    std::string Errors() const;

  private:
    TempDir dir_;
    std::string errPath_;
    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    int in_ = -1;
};

}  // namespace sktest
