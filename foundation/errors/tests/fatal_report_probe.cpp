// A program that ends the way its first argument says, through the shared
// main routine, so that tests can watch its real stdout, stderr and status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "foundation/errors/ErrorStream.h"
#include "foundation/errors/FSError.h"
#include "foundation/errors/FatalReport.h"
#include "foundation/errors/PostfixErrors.h"
#include "foundation/errors/SystemError.h"
#include "foundation/errors/Traceable.h"
#include "foundation/process/Spawn.h"
#include "foundation/syslib/error_log.h"

namespace halvo {
namespace probe {
bool Failed;
}  // namespace probe
}  // namespace halvo

namespace {

// Says on stdout that its frame was left, by a return or by unwinding.
struct Unwound {
    ~Unwound() {
        std::fputs("unwound\n", stdout);
        std::fflush(stdout);
    }
};

int probe(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (!std::strcmp(mode, "runtime_error"))
        throw std::runtime_error("boom");
    if (!std::strcmp(mode, "int"))
        throw 42;
    if (!std::strcmp(mode, "system_error"))
        halvo::throwSystemError("dup2Custom failed", 2);
    if (!std::strcmp(mode, "fs_error"))
        throw halvo::mail::FSError("rename", "/a", "/b", 2);
    if (!std::strcmp(mode, "postfix_error"))
        throw halvo::mail::postfix::PostfixConfigurationError("postmap failed");
    if (!std::strcmp(mode, "exc"))
        throw halvo::Exc<&halvo::probe::Failed>("Probe", "%1% exited with %2%", 30, "probe",
                                                "probe", 1) % "postconf" % 1;
    if (!std::strcmp(mode, "unflushed")) {
        halvo::utilityErrorStream << "abc";
        std::cout << "marker\n" << std::flush;
        return 0;
    }
    if (!std::strcmp(mode, "flushed")) {
        halvo::utilityErrorStream << "abc" << std::flush;
        std::cout << "marker\n" << std::flush;
        return 0;
    }
    if (!std::strcmp(mode, "exit")) {
        halvo::utilityErrorStream << "abc";
        std::exit(3);
    }
    if (!std::strcmp(mode, "fatal")) {
        const Unwound unwound;
        errno = 0;
        emit_error_message(3, 0, "stopped: %s", "here");
        std::fputs("went on\n", stdout);
        return 0;
    }
    if (!std::strcmp(mode, "fatal_child")) {
        // The child's fatal end stays in the child: only the parent goes on,
        // and only the parent's frames are unwound.
        const Unwound unwound;
        std::fflush(stdout);
        const pid_t child = halvo::process::spawnOrFork(nullptr, [] {
            errno = 0;
            emit_error_message(4, 0, "child stopped");
            _exit(0);
        });
        int status = -1;
        halvo::process::waitForChild(child, &status, 0);
        std::printf("child status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 0;
    }
    return 7;
}

}  // namespace

int main(int argc, char** argv) { return halvo::runMain(probe, argc, argv); }
