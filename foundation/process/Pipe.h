#ifndef HALVO_FOUNDATION_PROCESS_PIPE_H
#define HALVO_FOUNDATION_PROCESS_PIPE_H

#include <cstdint>
#include <vector>

#include "foundation/process/CommandSpec.h"

namespace halvo {
namespace process {

// The outcome of one command of a launched pipeline.
struct CommandResult {
    int32_t finished;    // 1 once the command has ended by an exit or a signal
    int32_t waitStatus;  // the status word of waitpid, -1 until finished
};

// A chain of commands: the standard output of each feeds the standard input
// of the next; the first command's input and the last one's output are the
// pipeline's ends, and every command has a standard error of its own. The
// inherited PipeFlags are the defaults of every command: launch() fills
// what a command leaves unset (working directory, by path or descriptor as
// one setting; environment, descriptor closing, pre-exec hook, standard
// error mode with its reader, exit handler) and keeps the resolved values
// in `commands`.
//
// A typical run:
//     std::string out, err;
//     Pipe pipe(CommandSpec("/usr/sbin/postmap", "-s", "hash:/path/table"));
//     pipe.stdinMode = STREAM_DEVNULL;
//     pipe.stdoutMode = STREAM_PIPE;
//     pipe.stdoutReader = makeStringCollector(out);
//     pipe.stderrMode = STREAM_PIPE;
//     pipe.stderrReader = makeStringCollector(err);
//     int32_t status = pipe.launch();  // failed: WIFSIGNALED or exit code != 0
//
// Signals. While the commands are started SIGCHLD is blocked; the caller's
// mask comes back once all of them are registered, and every executed
// program starts with the caller's mask. A run learns of ended children only
// through its SIGCHLD handler, so the caller must not have SIGCHLD blocked.
// While a run lasts, its handler reaps every child of the process (the
// statuses of children started elsewhere are lost), and runs do not nest: a
// launch from inside a callback of another run fails with std::logic_error
// "ProcessSetCatcher instance has been installed already".
//
// A first command that stops reading its input (it closed it or ended)
// while input is still pending is no failure of the run: its input end is
// closed, the pending input dropped, the writer not called again, and the
// run goes on to its normal end. Its exit status and what it wrote decide,
// as for any other command; which of the write failing and the command's end
// is noticed first makes no difference.
//
// SIGPIPE. From the moment every command has been started until launch()
// returns or throws, SIGPIPE is ignored in the calling process and then set
// back to the disposition it had, so such a write fails with EPIPE instead of
// ending our program. The callbacks run with SIGPIPE ignored too. The
// commands themselves start with the caller's disposition, as they would
// without the pipeline.
class Pipe : public PipeFlags {
public:
    // A pipeline of a copy of `command`; both ends and the default standard
    // error are STREAM_DEFAULT (inherited).
    explicit Pipe(const CommandSpec& command);
    virtual ~Pipe();

    // Runs every command to its end and returns the wait status of the last
    // one (the others are in `results`). There is no time-out. Failures:
    //  - std::logic_error "the pipe has been launched already" (results not
    //    empty; assign a new Pipe to run again), "No processes to launch were
    //    assigned so far";
    //  - a command that cannot be started: std::invalid_argument "invalid FD
    //    for stdin" (stdout, stderr), or what the child reported before its
    //    exec (halvo::SystemError "execv: ...", "cwd chdir: ...",
    //    "cwd fchdir: ...", an exception of the pre-exec hook); the
    //    commands started before it are in `results` and keep running;
    //  - halvo::SystemError for a failed call of the run ("fcntl", "close",
    //    "select" for the wait for the next event, "write" other than EPIPE,
    //    "read", ...), std::out_of_range "no such pid";
    //  - any exception of a callback, unchanged.
    // On every exception the descriptors of the run are closed, the SIGCHLD
    // action and SIGPIPE disposition come back, and running children are
    // neither signalled nor waited for.
    int32_t launch();

    StreamMode stdinMode;
    ChunkWriter stdinWriter;
    StreamMode stdoutMode;
    ChunkReader stdoutReader;
    std::vector<CommandSpec> commands;
    std::vector<CommandResult> results;
};

}  // namespace process
}  // namespace halvo

#endif
