#include "foundation/process/ForkExec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/errors/FatalExit.h"
#include "foundation/errors/FatalReport.h"
#include "foundation/errors/SystemError.h"
#include "foundation/process/FdHolder.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/process/Spawn.h"
#include "foundation/syslib/accounts.h"
#include "foundation/syslib/child_streams.h"
#include "foundation/syslib/error_log.h"

extern char** environ;

namespace halvo {

namespace {

using process::FdHolder;
using process::retryEintr;

// The environment of the shorter forms that take none.
const EnvironmentMap& emptyEnvironment() {
    static const EnvironmentMap empty;
    return empty;
}

// In the child: writes the whole text to the descriptor, ignoring failures.
void writeAll(int descriptor, const std::string& text) noexcept {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = retryEintr([&] { return ::write(descriptor, data, left); });
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

// In the child: the report of a failure to set it up, on stderr and then on
// stdout as the error stream writes it, straight to the descriptors: the
// caller's buffered output that the child inherited must not go with it.
void reportInChild(const std::string& line) noexcept {
    writeAll(STDERR_FILENO, line + "\n");
    writeAll(STDOUT_FILENO, line + "\n");
}

// In the child: makes the three descriptors its standard streams.
void placeStandardStreams(int stdinDescriptor, int stdoutDescriptor, int stderrDescriptor) {
    int sources[3] = {stdinDescriptor, stdoutDescriptor, stderrDescriptor};
    for (int target = 0; target < 3; ++target) {
        // dup2Custom closes its source, so a descriptor given for two streams
        // is placed the second time from a copy of its own.
        for (int earlier = 0; earlier < target; ++earlier) {
            if (sources[target] >= 0 && sources[target] == sources[earlier]) {
                sources[target] = ::fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
                if (sources[target] < 0)
                    throwSystemError("dup2Custom failed", errno);
                break;
            }
        }
        sources[target] = lift_standard_descriptor(sources[target], target);
        if (sources[target] == LIFT_FAILED)
            throwSystemError("dup2Custom failed", errno);
    }
    for (int target = 0; target < 3; ++target) {
        if (dup2Custom(sources[target], target) < 0)
            throwSystemError("dup2Custom failed", errno);
        // A descriptor that already was the target kept its close-on-exec
        // flag (every pipe end of ours has it): the program must get it.
        if (retryEintr([&] { return ::fcntl(target, F_SETFD, 0); }) < 0)
            throwSystemError("dup2Custom failed", errno);
    }
}

// The child's whole life: it never returns into the caller's code.
[[noreturn]] void runChild(int stdinDescriptor, int stdoutDescriptor, int stderrDescriptor,
                           const std::string& program, char* const arguments[],
                           const std::string& user, const EnvironmentMap& environment) noexcept {
    try {
        placeStandardStreams(stdinDescriptor, stdoutDescriptor, stderrDescriptor);
        close_descriptors_from_3();
        if (!user.empty() && user != "root") {
            // Ends the child itself (status 1, with its message) when the
            // user is unknown or a step of the switch fails.
            if (switch_to_user(user.c_str(), 1, 0) != 0)
                throwSystemError("forkExecvPipes: p_setuid() to '" + user + "' failed", errno);
        }
        for (const auto& variable : environment) {
            if (::setenv(variable.first.c_str(), variable.second.c_str(), 1) != 0)
                throwSystemError("forkExecvPipes: setenv() falied", errno);
        }
        retryEintr([&] { return ::execvp(program.c_str(), arguments); });
        // Reported with status 0 and ended here with _exit, so that none of
        // the caller's exit handlers runs in the child.
        emit_error_message(0, 0, "forkExecvPipes: execv() failed: %s\n", std::strerror(errno));
    } catch (const FatalExit& fatal) {
        endForkedChild(fatal);
    } catch (const std::exception& exception) {
        reportInChild(fatalErrorText(exception));
    } catch (...) {
        reportInChild("UNSPECIFIED ERROR OCCURED");
    }
    ::_exit(1);
}

// The caller's environment with the variables of the map set on top, as the
// child's setenv calls would leave it: a name already there keeps its place
// (its first entry takes the new value), new names follow in name order.
class MergedEnvironment {
public:
    explicit MergedEnvironment(const EnvironmentMap& variables) {
        std::set<std::string> placed;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            if (equals != nullptr) {
                std::string name(*entry, static_cast<size_t>(equals - *entry));
                const auto variable = variables.find(name);
                if (variable != variables.end() && placed.insert(name).second) {
                    texts_.push_back(name + "=" + variable->second);
                    continue;
                }
            }
            texts_.push_back(*entry);
        }
        for (const auto& variable : variables) {
            if (placed.count(variable.first) == 0)
                texts_.push_back(variable.first + "=" + variable.second);
        }
        for (std::string& text : texts_)
            entries_.push_back(&text[0]);
        entries_.push_back(nullptr);
    }

    char* const* entries() { return entries_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> entries_;
};

// The names that setenv takes; any other makes the start go by fork, whose
// child reports the failing setenv.
bool settableNames(const EnvironmentMap& variables) {
    for (const auto& variable : variables) {
        if (variable.first.empty() || variable.first.find('=') != std::string::npos)
            return false;
    }
    return true;
}

// The start without a fork (Spawn.h), when the child needs no user switch:
// false when it cannot be made that way. merged holds the environment the
// request points to.
bool describeSpawn(process::SpawnRequest& request, std::unique_ptr<MergedEnvironment>& merged,
                   int stdinDescriptor, int stdoutDescriptor, int stderrDescriptor,
                   const std::string& program, char* const arguments[], const std::string& user,
                   const EnvironmentMap& environment) {
    if ((!user.empty() && user != "root") || !settableNames(environment))
        return false;
    request.program = program.c_str();
    request.arguments = arguments;
    request.searchPath = true;
    const int descriptors[3] = {stdinDescriptor, stdoutDescriptor, stderrDescriptor};
    for (int stream = 0; stream < 3; ++stream)
        request.streams[stream] =
            descriptors[stream] < 0 ? process::SpawnRequest::kDevNull : descriptors[stream];
    request.closeFrom3 = true;
    if (!environment.empty()) {
        merged.reset(new MergedEnvironment(environment));
        request.environment = merged->entries();
    }
    return true;
}

// One of our ends of the child's pipes, non-blocking, as the caller sees it.
void makeNonBlocking(int descriptor) {
    const int flags = retryEintr([&] { return ::fcntl(descriptor, F_GETFL); });
    if (flags < 0 ||
        retryEintr([&] { return ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK); }) < 0)
        emit_error_message(1, 0, "forkExecvGetOutErr: fcntl(O_NONBLOCK) failed");
}

// A pipe whose ends are closed on exec: the child gets its end through
// dup2Custom, and no other program started meanwhile inherits any of them.
void openPipe(FdHolder& readEnd, FdHolder& writeEnd) {
    int ends[2];
    if (retryEintr([&] { return ::pipe2(ends, O_CLOEXEC); }) != 0)
        emit_error_message(1, 0, "forkExecvGetOutErr: pipe() failed");
    readEnd.own(ends[0]);
    writeEnd.own(ends[1]);
}

// Feeds the child and collects its outputs until all three ends are closed.
// poll() in place of select(): our ends may lie above FD_SETSIZE.
void serviceStreams(FdHolder& inputEnd, FdHolder& outputEnd, FdHolder& errorEnd,
                    std::string& stdinText, std::string& stdoutText, std::string& stderrText) {
    while (inputEnd.fd >= 0 || outputEnd.fd >= 0 || errorEnd.fd >= 0) {
        struct pollfd watched[3];
        FdHolder* holders[3];
        nfds_t count = 0;
        if (inputEnd.fd >= 0) {
            watched[count] = {inputEnd.fd, POLLOUT, 0};
            holders[count++] = &inputEnd;
        }
        if (outputEnd.fd >= 0) {
            watched[count] = {outputEnd.fd, POLLIN, 0};
            holders[count++] = &outputEnd;
        }
        if (errorEnd.fd >= 0) {
            watched[count] = {errorEnd.fd, POLLIN, 0};
            holders[count++] = &errorEnd;
        }
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("forkExecvGetOutErr: select() failed", errno);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            FdHolder& end = *holders[i];
            if (&end == &inputEnd) {
                writeToString(end.fd, stdinText);
                if (stdinText.empty())
                    end.close();
            } else if (!readToString(end.fd, &end == &outputEnd ? stdoutText : stderrText)) {
                end.close();
            }
        }
    }
}

// The child's exit code; -1 when a signal ended it or the wait failed.
int exitCodeOf(pid_t pid) {
    int status = 0;
    if (process::waitForChild(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int dup2Custom(int descriptor, int target) {
    if (descriptor == target)
        return descriptor;
    if (descriptor == -1) {
        descriptor = retryEintr([] { return ::open("/dev/null", O_RDWR); });
        if (descriptor < 0)
            throwSystemError("dup2Custom failed", errno);
        // A closed target is where the lowest free descriptor opens.
        if (descriptor == target)
            return descriptor;
    }
    const int result = retryEintr([&] { return ::dup2(descriptor, target); });
    const int dupError = errno;
    ::close(descriptor);
    errno = dupError;
    return result;
}

void writeToString(int descriptor, std::string& text) {
    // A child that stopped reading must not end us with SIGPIPE.
    SigpipeBlock noSigpipe;
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return;
            if (errno == EPIPE) {
                text.clear();
                return;
            }
            throwSystemError("writeToString failed", errno);
        }
        text.erase(0, static_cast<size_t>(written));
    }
}

bool readToString(int descriptor, std::string& text) {
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, block, sizeof block);
        if (got > 0) {
            text.append(block, static_cast<size_t>(got));
            continue;
        }
        if (got == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return true;
        throwSystemError("readToString failed", errno);
    }
}

pid_t forkExecvPipes(int stdinDescriptor, int stdoutDescriptor, int stderrDescriptor,
                     const std::string& program, char* const arguments[], const std::string& user,
                     const EnvironmentMap& environment) {
    // Nothing buffered in our streams is written a second time by the child.
    std::fflush(nullptr);
    process::SpawnRequest request;
    std::unique_ptr<MergedEnvironment> merged;
    const bool spawnable = describeSpawn(request, merged, stdinDescriptor, stdoutDescriptor,
                                         stderrDescriptor, program, arguments, user, environment);
    const pid_t pid = process::spawnOrFork(spawnable ? &request : nullptr, [&] {
        runChild(stdinDescriptor, stdoutDescriptor, stderrDescriptor, program, arguments, user,
                 environment);
    });
    if (pid < 0)
        throwSystemError("forkExecvPipes: fork() failed", errno);
    return pid;
}

int forkExecvGetOutErr(std::string& stdinText, std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[],
                       const std::string& user, const EnvironmentMap& environment) {
    FdHolder childInput, inputEnd, outputEnd, childOutput, errorEnd, childError;
    openPipe(childInput, inputEnd);
    openPipe(outputEnd, childOutput);
    openPipe(errorEnd, childError);
    makeNonBlocking(inputEnd.fd);
    makeNonBlocking(outputEnd.fd);
    makeNonBlocking(errorEnd.fd);

    const pid_t pid = forkExecvPipes(childInput.fd, childOutput.fd, childError.fd, program,
                                     arguments, user, environment);
    childInput.close();
    childOutput.close();
    childError.close();

    try {
        serviceStreams(inputEnd, outputEnd, errorEnd, stdinText, stdoutText, stderrText);
    } catch (...) {
        // The child sees end of file on its input and a reader gone on its
        // outputs, so it ends and is reaped.
        inputEnd.closeQuietly();
        outputEnd.closeQuietly();
        errorEnd.closeQuietly();
        const int savedErrno = errno;
        exitCodeOf(pid);
        errno = savedErrno;
        throw;
    }
    return exitCodeOf(pid);
}

int forkExecvGetOutErr(std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[],
                       const std::string& user, const EnvironmentMap& environment) {
    std::string noInput;
    return forkExecvGetOutErr(noInput, stdoutText, stderrText, program, arguments, user,
                              environment);
}

int forkExecvGetOutErr(std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[],
                       const std::string& user) {
    return forkExecvGetOutErr(stdoutText, stderrText, program, arguments, user,
                              emptyEnvironment());
}

int forkExecvGetOutErr(std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[]) {
    return forkExecvGetOutErr(stdoutText, stderrText, program, arguments, std::string());
}

int forkExecvGetOutErr(std::string& stdoutText, const std::string& program,
                       char* const arguments[]) {
    std::string dropped;
    return forkExecvGetOutErr(stdoutText, dropped, program, arguments);
}

}  // namespace halvo
