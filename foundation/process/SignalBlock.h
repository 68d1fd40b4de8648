#ifndef HALVO_FOUNDATION_PROCESS_SIGNALBLOCK_H
#define HALVO_FOUNDATION_PROCESS_SIGNALBLOCK_H

#include <signal.h>

namespace halvo {
namespace process {

// Blocks signals for a scope and brings the caller's mask back at its end.
class SignalBlock {
public:
    SignalBlock() : saved(false) { sigemptyset(&previousMask); }
    // Sets the saved mask back (errno kept). A failure is logged through
    // halvo_log (LOG_ERR "restore sigprocmask: <reason>") unless an exception
    // is in flight; it is never thrown: call restore() to have it.
    ~SignalBlock() noexcept;

    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

    // Adds `signal` to the blocked set; the first call saves the mask in force
    // before it. Failures: halvo::SystemError "get sigprocmask", "sigaddset",
    // "set sigprocmask".
    void block(int signal);

    // Sets the saved mask back, when one was saved (signals that came
    // meanwhile are handled now). Failure: halvo::SystemError "restore
    // sigprocmask".
    void restore();

    // The caller's mask, null until block() has saved it.
    const sigset_t* savedMask() const { return saved ? &previousMask : nullptr; }

private:
    sigset_t previousMask;
    bool saved;
};

}  // namespace process
}  // namespace halvo

#endif
