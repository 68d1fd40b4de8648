// Leaves text in its stdout buffer, registers an atexit handler and has a
// static destructor, then starts a program that does not exist. A child that
// ended through exit() would print the buffer, the handler and the destructor
// a second time.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "foundation/process/Pipe.h"

namespace {

struct PrintsAtDestruction {
    ~PrintsAtDestruction() { std::fputs("static destructor\n", stdout); }
} printsAtDestruction;

void atExit() { std::fputs("atexit handler\n", stdout); }

}  // namespace

int main() {
    std::atexit(atExit);
    std::fputs("buffered before launch\n", stdout);
    halvo::process::Pipe pipe(halvo::process::CommandSpec("/nonexistent/halvo-probe"));
    try {
        pipe.launch();
        std::fputs("launched\n", stdout);
    } catch (const std::exception& error) {
        std::printf("caught: %s\n", error.what());
    }
    return 0;
}
