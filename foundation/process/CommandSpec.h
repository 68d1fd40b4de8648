#ifndef HALVO_FOUNDATION_PROCESS_COMMANDSPEC_H
#define HALVO_FOUNDATION_PROCESS_COMMANDSPEC_H

#include <cstdint>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace halvo {
namespace process {

// What one standard stream of a child is connected to: one of the values
// below, or an open descriptor (0 or more) of the caller, which stays the
// caller's (never closed, its flags never changed).
typedef int32_t StreamMode;

enum : StreamMode {
    // Unset: a command's standard error takes the pipeline's; whatever stays
    // unset is inherited.
    STREAM_DEFAULT = -1,
    // The descriptor the child inherits from the caller.
    STREAM_INHERIT = -2,
    // "/dev/null", read-only for standard input, write-only otherwise.
    STREAM_DEVNULL = -3,
    // A new pipe served by the run: standard input from the pipeline's
    // ChunkWriter, standard output and error into their ChunkReader (bytes
    // without a reader are dropped; without a writer input ends at once).
    STREAM_PIPE = -4,
    // Standard error only: a copy of the child's standard output as set up
    // (inherited when standard output is inherited).
    STREAM_TO_STDOUT = -5
};

// Receives one chunk (1 to 1024 bytes) of a child's output, in the order read.
typedef boost::function<void (const std::vector<char>& chunk)> ChunkReader;
// Appends the next piece of the first command's input to the (emptied)
// buffer; returns false when the input is complete (what it appended in that
// call is still written).
typedef boost::function<bool (std::vector<char>& buffer)> ChunkWriter;
// Told the position of a command in the pipeline (from 0) and its wait
// status once it has ended.
typedef boost::function<void (unsigned position, int32_t waitStatus)> ExitHandler;
// Runs in the child just before the program is executed; an exception that
// leaves it makes the start fail in the caller.
typedef boost::function<void ()> PreExecHook;

// Settings a command shares with its pipeline.
struct CommonFlags {
    CommonFlags()
        : workingDirectoryDescriptor(-1), environment(nullptr), closeDescriptors(false), newSession(false) {}

    // Directory the child changes to; empty for none.
    std::string workingDirectory;
    // An open descriptor of the caller's (3 and up; it stays the caller's)
    // of a directory the child changes to after workingDirectory, as fchdir
    // does, before closeDescriptors: that directory whatever its path has
    // become; -1 for none.
    int workingDirectoryDescriptor;
    // Null-terminated "NAME=value" array, not owned; the caller keeps it alive
    // until the run returns. When set, the program runs with exactly this
    // environment and by its path (no search of PATH); null inherits ours.
    const char* const* environment;
    // Close every descriptor from 3 up to the open-file limit before the exec.
    bool closeDescriptors;
    // Descriptors of the caller (3 and up; others are ignored) that the child
    // keeps at their numbers without close-on-exec, also with
    // closeDescriptors: the file locks a child's write runs under, so that
    // they last as long as the child even when the caller is killed first.
    std::vector<int> inheritedDescriptors;
    // Start the child in a session (and process group) of its own, so that
    // a signal sent to the caller's process group or terminal does not end
    // it half-way through a change that it makes from finished input.
    bool newSession;
    PreExecHook preExec;
};

// Settings of one command's own standard error and end.
struct PipeFlags : CommonFlags {
    PipeFlags() : stderrMode(STREAM_DEFAULT) {}

    StreamMode stderrMode;
    // Receives standard error when stderrMode is STREAM_PIPE.
    ChunkReader stderrReader;
    ExitHandler onExit;
};

// One command of a pipeline.
struct CommandSpec : PipeFlags {
    // `arguments` becomes the path and the arguments that follow it, up to
    // (not including) the first empty string; the rest is ignored. `program`
    // stays empty, so the path is what runs.
    explicit CommandSpec(const std::string& path,
                         const std::string& argument1 = std::string(),
                         const std::string& argument2 = std::string(),
                         const std::string& argument3 = std::string(),
                         const std::string& argument4 = std::string(),
                         const std::string& argument5 = std::string(),
                         const std::string& argument6 = std::string(),
                         const std::string& argument7 = std::string(),
                         const std::string& argument8 = std::string(),
                         const std::string& argument9 = std::string());

    // The program to execute; empty means the first argument. A name that
    // begins with neither "." nor "/" is searched for along PATH (unless
    // `environment` is set).
    std::string program;
    // The argument vector as the program receives it, its own name first.
    std::vector<std::string> arguments;
};

// A ChunkReader that appends every chunk, unchanged (NUL bytes included), to
// `text`, which must outlive the run.
ChunkReader makeStringCollector(std::string& text);

}  // namespace process
}  // namespace halvo

#endif
