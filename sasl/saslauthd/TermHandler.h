#ifndef HALVO_SASL_SASLAUTHD_TERMHANDLER_H
#define HALVO_SASL_SASLAUTHD_TERMHANDLER_H

// Turns SIGTERM and SIGINT into a readable self-pipe for the daemon's loop.
// The constructor installs the handler for both signals (saving the actions
// in force) and makes the pipe; restore() closes the pipe and puts the saved
// actions back; the destructor restores, swallowing what restore throws while
// another exception is in flight. At most one is installed per process: a
// second construction throws std::logic_error "TermHandler instance has been
// installed already". Failures of pipe, fcntl and sigaction throw
// halvo::SystemError ("process set catcher control pipe", "control pipe
// fcntl", "sigaction", "restore sigaction(SIGTERM)", "restore
// sigaction(SIGINT)"). The signal handler touches only errno (kept) and the
// pipe's write end, into which it writes the signal number.

#include <signal.h>

namespace halvo {
namespace mail {
namespace postfix {
namespace auth {

class TermHandler {
public:
    TermHandler();
    ~TermHandler();
    TermHandler(const TermHandler &) = delete;
    TermHandler &operator=(const TermHandler &) = delete;

    // The pipe's read end, readable once a signal came.
    int readEnd() const { return readEnd_; }
    // Empties the pipe (errno kept).
    void drain();
    void restore();

private:
    static void onSignal(int signalNumber, siginfo_t *info, void *context);

    struct sigaction savedTerm_;
    struct sigaction savedInt_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace auth
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
