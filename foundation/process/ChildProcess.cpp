/*
 * Starts a child process with the requested standard streams and raises in the caller any failure
 * that kept its program from running. The constructor first prepares the child's stream
 * descriptors, then tries a start without a fork, and forks only if that gives no pid. In the
 * fork, the set-up runs step by step to the exec, and a thrown error becomes text records on the
 * control pipe. The caller reads these with readChildError until end-of-file, which comes when the
 * exec or the child's exit closes the last write end.
 */
#include "foundation/process/ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/errors/FatalExit.h"
#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/process/Spawn.h"

namespace halvo {
namespace process {

namespace {

// These names travel as the text of the ET record. runChild writes them and readChildError
// compares against them, so an error type added on one side needs its match on the other, or it
// surfaces as std::bad_exception.
const char kTypeSystemError[] = "SystemError";
const char kTypeRuntimeError[] = "std::runtime_error";
const char kTypeException[] = "std::exception";

// How one of the child's standard streams is to be set up.
struct ChildSide {
    int fd = -1;        // descriptor to put on the stream, -1 to keep it
    bool owned = false; // opened for the child (closed once moved)
};

int openDevNull(int flags, const char* failureMessage) {
    // Close-on-exec keeps this descriptor out of the program. The copy that dup2 makes on stream
    // 0, 1 or 2 does not inherit the flag and stays open.
    int descriptor = retryEintr([&] { return ::open("/dev/null", flags | O_CLOEXEC); });
    if (descriptor < 0)
        throw SystemError(failureMessage, errno);
    return descriptor;
}

// Sends prefix and text as one record. It runs while a failure is already being handled, so it
// must not throw: if the string can't be built or a write fails, the record is dropped or cut
// short.
void writeRecord(int controlDescriptor, const char* prefix, const char* text) noexcept {
    std::string record;
    try {
        record = prefix;
        record += text;
    } catch (...) {
        return;
    }
    // The NUL byte ends the record.
    const char* data = record.c_str();
    // The count includes the terminator from c_str(): "ET: " with "SystemError" is 15 characters,
    // so 16 bytes go out. A short write continues from where it stopped.
    size_t left = record.size() + 1;
    while (left > 0) {
        ssize_t written = retryEintr([&] { return ::write(controlDescriptor, data, left); });
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

// Puts `side` on stream `target` (0, 1 or 2). A descriptor already at its
// number only loses close-on-exec, which every descriptor the library opens
// carries.
void placeStream(ChildSide& side, int target, const char* failureMessage) {
    if (side.fd < 0)
        return;
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the exec would
    // close the stream. The flag is cleared by hand instead.
    if (side.fd == target) {
        if (retryEintr([&] { return ::fcntl(target, F_SETFD, 0); }) < 0)
            throw SystemError(failureMessage, errno);
        return;
    }
    if (retryEintr([&] { return ::dup2(side.fd, target); }) < 0)
        throw SystemError(failureMessage, errno);
    if (side.owned) {
        int descriptor = side.fd;
        // The number is forgotten before the close, so the side never names a closed descriptor.
        // EINTR is accepted and not retried, since on Linux the descriptor is released even then.
        side.fd = -1;
        if (::close(descriptor) != 0 && errno != EINTR)
            throw SystemError("close", errno);
    }
}

// Arguments of the forked child's set-up. The pointers are borrowed from the constructor's
// parameters and own nothing; `sides` is modified as descriptors are moved and closed.
struct ChildSetup {
    char* const* arguments;
    const char* program;
    const char* workingDirectory;
    int workingDirectoryDescriptor;
    const char* const* environment;
    bool closeDescriptors;
    bool searchPath;
    bool newSession;
    const PreExecHook* preExec;
    const sigset_t* execMask;
    const std::vector<int>* keptDescriptors;
    ChildSide sides[3];
    bool stderrToStdout;
    bool stdoutInherited;
};

// Carries out the set-up in the forked child and executes the program. It never returns normally:
// a successful exec replaces the process, and each failing step throws, with a text naming the
// step, for runChild to report.
void setUpAndExecute(ChildProcess& record, ChildSetup& setup) {
    static const char* const dupFailure[3] = {"stdin dup2", "stdout dup2", "stderr dup2"};

    record.controlPipe.readEnd.close();
    int control = record.controlPipe.writeEnd.fd;
    // A successful exec must close the write end, because that end-of-file is what tells
    // readChildError that the program runs.
    if (retryEintr([&] { return ::fcntl(control, F_SETFD, FD_CLOEXEC); }) < 0)
        throw SystemError("control pipe close-on-exec fcntl", errno);
    // The child's copies of the caller's pipe ends go before the streams are placed. If one had a
    // number below 3, closing it later would close a stream just set up.
    record.stdinEnd.close();
    record.stdoutEnd.close();
    record.stderrEnd.close();

    // A descriptor on another stream's number (say our own standard output
    // lent as the child's standard error) is first moved out of the way, so
    // that setting up one stream never overwrites the source of the next.
    for (int stream = 0; stream < 3; ++stream) {
        ChildSide& side = setup.sides[stream];
        if (side.fd >= 0 && side.fd < 3 && side.fd != stream) {
            // For example, with descriptor 1 lent as standard error, sides[2].fd is 1. It is
            // duplicated to a free number from 3 up, so placing standard output on 1 can't destroy
            // it. The duplicate is marked owned, so placeStream closes it after use.
            int moved = retryEintr([&] { return ::fcntl(side.fd, F_DUPFD_CLOEXEC, 3); });
            if (moved < 0)
                throw SystemError(dupFailure[stream], errno);
            side.fd = moved;
            side.owned = true;
        }
    }
    for (int stream = 0; stream < 3; ++stream)
        placeStream(setup.sides[stream], stream, dupFailure[stream]);
    // This must follow the placing of standard output, as it copies whatever descriptor 1 is by
    // then. With an inherited standard output the copy is skipped and standard error stays as
    // inherited, the same condition the constructor applies to the spawn.
    if (setup.stderrToStdout && !setup.stdoutInherited) {
        if (retryEintr([] { return ::dup2(1, 2); }) < 0)
            throw SystemError(dupFailure[2], errno);
    }

    if (setup.workingDirectory != nullptr) {
        if (retryEintr([&] { return ::chdir(setup.workingDirectory); }) != 0)
            throw SystemError("cwd chdir", errno);
    }
    if (setup.workingDirectoryDescriptor >= 0) {
        if (retryEintr([&] { return ::fchdir(setup.workingDirectoryDescriptor); }) != 0)
            throw SystemError("cwd fchdir", errno);
    }

    const std::vector<int>& kept = *setup.keptDescriptors;
    for (int descriptor : kept) {
        // Clearing close-on-exec lets the descriptor survive the exec. Numbers below 3 are skipped
        // because they are the streams placed above. A number that isn't open makes fcntl fail and
        // ends the start.
        if (descriptor >= 3 && retryEintr([&] { return ::fcntl(descriptor, F_SETFD, 0); }) < 0)
            throw SystemError("kept descriptor fcntl", errno);
    }
    if (setup.closeDescriptors) {
        // Closing numbers that were never open sets errno to EBADF, so the earlier value is put
        // back after the loop.
        int savedErrno = errno;
        struct rlimit limit;
        rlim_t top = 20;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
            top = limit.rlim_cur;
        // With a soft limit of 1024 this tries 3 to 1023; if the limit can't be read, 3 to 19. The
        // control pipe is spared so that the steps below can still report a failure.
        for (rlim_t descriptor = 3; descriptor < top; ++descriptor) {
            const int number = static_cast<int>(descriptor);
            if (number != control && std::find(kept.begin(), kept.end(), number) == kept.end())
                ::close(number);
        }
        errno = savedErrno;
    }

    if (setup.newSession) {
        if (retryEintr([] { return static_cast<int>(::setsid()); }) < 0)
            throw SystemError("setsid", errno);
    }

    // The hook sees the finished streams, directory and session, but still the signal mask from
    // before the change below. An exception it throws is reported by runChild like any other
    // failure.
    if (setup.preExec != nullptr && !setup.preExec->empty())
        (*setup.preExec)();

    // The program starts with the caller's mask, not with SIGCHLD blocked as
    // it was for the start of the pipeline.
    if (setup.execMask != nullptr) {
        if (retryEintr([&] { return ::sigprocmask(SIG_SETMASK, setup.execMask, nullptr); }) != 0)
            throw SystemError("sigprocmask", errno);
    }

    char* const* environment = const_cast<char* const*>(setup.environment);
    // A given environment takes precedence over searchPath: execve runs `program` as a path,
    // without a PATH search. The exec calls return only on failure, so the throw after each is
    // reached only then.
    if (environment != nullptr) {
        retryEintr([&] { return ::execve(setup.program, setup.arguments, environment); });
        throw SystemError("execve", errno);
    }
    if (setup.searchPath) {
        retryEintr([&] { return ::execvp(setup.program, setup.arguments); });
        throw SystemError("execvp", errno);
    }
    retryEintr([&] { return ::execv(setup.program, setup.arguments); });
    throw SystemError("execv", errno);
}

// The child's whole life before the exec: nothing here returns into the
// caller's code, and a failure ends the child with _exit.
[[noreturn]] void runChild(ChildProcess& record, ChildSetup& setup) noexcept {
    int control = record.controlPipe.writeEnd.fd;
    try {
        setUpAndExecute(record, setup);
    } catch (const FatalExit& fatal) {
        // Reported already; the child ends with its status.
        endForkedChild(fatal);
    } catch (const SystemError& error) {
        writeChildError(control, kTypeSystemError, error.what());
        char code[47];
        // The longest text, "EC: -2147483648", takes 16 bytes with its terminator, so the buffer
        // can't truncate it.
        std::snprintf(code, sizeof code, "EC: %d", error.errorNumber());
        if (control >= 0)
            writeRecord(control, "", code);
        ::_exit(67);
    } catch (const std::runtime_error& error) {
        // This handler must stand before the one for std::exception, its base class, or the more
        // exact type would be lost in the record.
        writeChildError(control, kTypeRuntimeError, error.what());
        ::_exit(66);
    } catch (const std::exception& error) {
        writeChildError(control, kTypeException, error.what());
        ::_exit(66);
    } catch (...) {
        writeChildError(control, kTypeRuntimeError, "unknown error");
        ::_exit(65);
    }
    ::_exit(65);
}

// Text shorter than the prefix doesn't match, since compare takes only the characters there are:
// "ET" against "ET: " gives false.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Reads the number of an EC record. Text that isn't wholly a number in 32-bit range gives EINVAL,
// so "2" yields 2, while "", "2x" and "99999999999" yield EINVAL.
int parseCode(const std::string& text) {
    // strtol reports overflow only through errno and never clears it, so a stale value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return EINVAL;
    return static_cast<int>(value);
}

// The start without a fork (Spawn.h) for a child that runs no hook of ours;
// -1 when it was not made that way.
pid_t spawnChild(char* const arguments[], const char* program, const char* workingDirectory,
                 int workingDirectoryDescriptor,
                 const char* const* environment, bool closeDescriptors, bool searchPath,
                 bool newSession, const PreExecHook& preExec, const int sides[3],
                 bool stderrToStdout, const sigset_t* execMask,
                 const std::vector<int>& keptDescriptors) {
    // A hook is code of the caller's that has to run in the child before the exec, which only the
    // forked route does.
    if (!preExec.empty())
        return -1;
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = const_cast<char* const*>(environment);
    // Mirrors the forked route, where a given environment rules out the PATH search.
    request.searchPath = environment == nullptr && searchPath;
    for (int stream = 0; stream < 3; ++stream)
        request.streams[stream] = sides[stream] >= 0 ? sides[stream] : SpawnRequest::kInherit;
    request.stderrToStdout = stderrToStdout;
    request.closeFrom3 = closeDescriptors;
    request.workingDirectory = workingDirectory;
    request.workingDirectoryDescriptor = workingDirectoryDescriptor;
    request.newSession = newSession;
    request.mask = execMask;
    request.keptDescriptors = keptDescriptors.data();
    request.keptCount = static_cast<int>(keptDescriptors.size());
    return spawnProgram(request);
}

}  // namespace

// The two records are separate writes, each with its own NUL. readChildError raises nothing
// without an ET record, so EM alone would be ignored.
void writeChildError(int controlDescriptor, const char* type, const char* message) noexcept {
    if (controlDescriptor < 0)
        return;
    writeRecord(controlDescriptor, "ET: ", type);
    writeRecord(controlDescriptor, "EM: ", message);
}

ChildProcess::ChildProcess(char* const arguments[], const char* program,
                           const char* workingDirectory, const char* const* environment,
                           bool closeDescriptors, bool searchPath, bool newSession,
                           const PreExecHook& preExec, StreamMode stdinMode,
                           StreamMode stdoutMode, StreamMode stderrMode,
                           const sigset_t* execMask, const std::vector<int>& keptDescriptors,
                           int workingDirectoryDescriptor)
    : pid(-1) {
    // The child's sides of its streams; the caller closes its copies of
    // them right after the fork.
    FdHolder stdinSide;
    // The holders keep what the constructor opens for the child until the start is done, also when
    // a later step throws.
    FdHolder stdoutSide;
    FdHolder stderrSide;
    bool stderrToStdout = false;

    switch (stdinMode) {
    case STREAM_DEVNULL:
        stdinSide.own(openDevNull(O_RDONLY, "stdin /dev/null open"));
        break;
    case STREAM_INHERIT:
        break;
    case STREAM_PIPE: {
        // For standard input the child gets the read end and the caller the write end; for the two
        // output streams it is the other way round. release() hands each end to its holder, so
        // `ends` no longer closes it.
        PipeEnds ends;
        ends.open("stdin pipe");
        stdinSide.own(ends.readEnd.release());
        stdinEnd.own(ends.writeEnd.release());
        break;
    }
    default:
        if (stdinMode < 0)
            throw std::invalid_argument("invalid FD for stdin");
        // A mode of 0 or more that matches no case is the number of a descriptor the caller lends:
        // 7 makes descriptor 7 the child's standard input. It is borrowed, so it stays the
        // caller's to close.
        stdinSide.borrow(stdinMode);
    }

    switch (stdoutMode) {
    case STREAM_DEVNULL:
        stdoutSide.own(openDevNull(O_WRONLY, "stdout /dev/null open"));
        break;
    case STREAM_INHERIT:
        break;
    case STREAM_PIPE: {
        PipeEnds ends;
        ends.open("stdout pipe");
        stdoutSide.own(ends.writeEnd.release());
        stdoutEnd.own(ends.readEnd.release());
        break;
    }
    default:
        if (stdoutMode < 0)
            throw std::invalid_argument("invalid FD for stdout");
        stdoutSide.borrow(stdoutMode);
    }

    switch (stderrMode) {
    case STREAM_TO_STDOUT:
        // No descriptor is prepared here: the standard output's target may not be settled until
        // the child places its streams, so only the wish is passed on.
        stderrToStdout = true;
        break;
    case STREAM_PIPE: {
        PipeEnds ends;
        ends.open("stderr pipe");
        stderrSide.own(ends.writeEnd.release());
        stderrEnd.own(ends.readEnd.release());
        break;
    }
    case STREAM_DEVNULL:
        stderrSide.own(openDevNull(O_WRONLY, "stderr /dev/null open"));
        break;
    case STREAM_INHERIT:
        break;
    default:
        if (stderrMode < 0)
            throw std::invalid_argument("invalid FD for stderr");
        stderrSide.borrow(stderrMode);
    }

    const int sides[3] = {stdinSide.fd, stdoutSide.fd, stderrSide.fd};
    // A failed spawn isn't an error for the caller, as the fork below takes over; errno is
    // restored so that the attempt leaves no trace.
    const int savedErrno = errno;
    pid = spawnChild(arguments, program, workingDirectory, workingDirectoryDescriptor, environment,
                     closeDescriptors, searchPath, newSession, preExec, sides,
                     stderrToStdout && stdoutMode != STREAM_INHERIT, execMask, keptDescriptors);
    errno = savedErrno;
    if (pid > 0) {
        // The caller must drop the child's ends: while it held the write end of the standard
        // output pipe, reading stdoutEnd would never reach end-of-file.
        stdinSide.close();
        stdoutSide.close();
        stderrSide.close();
        return;
    }

    // Opened only on this route. The unopened pipe of a spawned child is how readChildError knows
    // there is nothing to read.
    controlPipe.open("pipe");

    // The spawn above failed or could not be asked for: the child is forked
    // and tells through the control pipe which step of its set-up failed.
    const pid_t child = spawnOrFork(nullptr, [&] {
        ChildSetup setup;
        setup.arguments = arguments;
        setup.program = program;
        setup.workingDirectory = workingDirectory;
        setup.workingDirectoryDescriptor = workingDirectoryDescriptor;
        setup.environment = environment;
        setup.closeDescriptors = closeDescriptors;
        setup.searchPath = searchPath;
        setup.newSession = newSession;
        setup.preExec = &preExec;
        setup.execMask = execMask;
        setup.keptDescriptors = &keptDescriptors;
        // Only a descriptor held as owned is closed after its move. A lent one stays open, as it
        // may also serve another stream or be among the kept descriptors.
        setup.sides[0] = ChildSide{stdinSide.fd, stdinSide.ownedFd != -1};
        setup.sides[1] = ChildSide{stdoutSide.fd, stdoutSide.ownedFd != -1};
        setup.sides[2] = ChildSide{stderrSide.fd, stderrSide.ownedFd != -1};
        setup.stderrToStdout = stderrToStdout;
        setup.stdoutInherited = stdoutMode == STREAM_INHERIT;
        runChild(*this, setup);
    });
    if (child < 0) {
        pid = -1;
        throw SystemError("pipe", errno);
    }
    pid = child;
    // Without this close the caller itself would keep the pipe open for writing, and
    // readChildError would block forever.
    controlPipe.writeEnd.close();
    stdinSide.close();
    stdoutSide.close();
    stderrSide.close();
}

// Blocks until the child ends and returns the raw waitpid status, to be read with WIFEXITED and
// the like; after a reported SystemError, WEXITSTATUS gives 67. The child is reaped by this, so a
// second call normally fails with ECHILD.
int ChildProcess::wait() {
    int status = 0;
    pid_t reaped = retryEintr([&] { return ::waitpid(pid, &status, 0); });
    if (reaped <= 0)
        throw SystemError("unable to wait for child process exit", errno);
    return status;
}

std::unique_ptr<ChildProcess> startCommand(const CommandSpec& command, StreamMode stdinMode,
                                           StreamMode stdoutMode, const sigset_t* execMask) {
    // If `program` and the arguments are both empty, the name stays empty and the start is left to
    // fail.
    const std::string& program =
        !command.program.empty() || command.arguments.empty() ? command.program
                                                               : command.arguments.front();
    std::vector<char*> arguments;
    arguments.reserve(command.arguments.size() + 1);
    for (const std::string& argument : command.arguments)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    // The exec functions find the end of the arguments by this null pointer. The others point into
    // `command`, which must stay unchanged until the constructor returns.
    arguments.push_back(nullptr);

    // "ls" is searched, "./run" and "/bin/ls" are not. "bin/tool" also sets the flag, but execvp
    // doesn't search for a name containing a slash.
    bool searchPath = program.empty() || (program[0] != '.' && program[0] != '/');
    StreamMode stderrMode = command.stderrMode == STREAM_DEFAULT ? STREAM_INHERIT : command.stderrMode;
    const char* workingDirectory =
        command.workingDirectory.empty() ? nullptr : command.workingDirectory.c_str();

    return std::unique_ptr<ChildProcess>(new ChildProcess(
        arguments.data(), program.c_str(), workingDirectory, command.environment,
        command.closeDescriptors, searchPath, command.newSession, command.preExec, stdinMode, stdoutMode,
        stderrMode, execMask, command.inheritedDescriptors, command.workingDirectoryDescriptor));
}

// Collects records until end-of-file, then raises the failure they describe. It blocks while the
// child is still in its set-up, a slow pre-exec hook included.
void readChildError(ChildProcess& child) {
    // A child started without a fork has no channel: it runs the program.
    if (child.controlPipe.readEnd.fd < 0)
        return;
    std::vector<std::string> records;
    std::string pending;
    char block[1024];
    for (;;) {
        ssize_t count =
            retryEintr([&] { return ::read(child.controlPipe.readEnd.fd, block, sizeof block); });
        if (count < 0)
            throw SystemError("control pipe read", errno);
        if (count == 0)
            break;
        // A read may end in the middle of a record or hold several, so `pending` carries the
        // unfinished part over to the next block.
        for (ssize_t i = 0; i < count; ++i) {
            if (block[i] == '\0') {
                records.push_back(pending);
                pending.clear();
            } else {
                pending += block[i];
            }
        }
    }
    // A last record without its NUL, left by a child whose write was cut short, still counts.
    if (!pending.empty())
        records.push_back(pending);
    child.controlPipe.readEnd.closeQuietly();

    bool haveType = false;
    std::string type;
    std::string message;
    int code = 0;
    for (const std::string& record : records) {
        if (startsWith(record, "ET: ")) {
            haveType = true;
            type = record.substr(4);
        } else if (startsWith(record, "EM: ")) {
            message = record.substr(4);
        } else if (startsWith(record, "EC: ")) {
            code = parseCode(record.substr(4));
        } else {
            std::clog << "child output: " << record << '\n';
        }
    }
    // No ET record means that the program was executed, or that the child ended on a FatalExit,
    // for which runChild writes no record; then its wait status has to tell.
    if (!haveType)
        return;
    if (message.empty())
        message = "an error in child process";
    // The child's failure is raised again as the type its record names: the
    // standard types stay standard, like std::exception and
    // std::bad_exception below.
    if (type == kTypeSystemError)
        throw SystemError(message, code != 0 ? code : errno);
    if (type == kTypeRuntimeError)
        throw std::runtime_error(message);
    // std::exception has no standard constructor taking a text, so the child's message isn't
    // carried over.
    if (type == kTypeException)
        throw std::exception();
    throw std::bad_exception();
}

}  // namespace process
}  // namespace halvo
