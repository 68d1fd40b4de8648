#include "foundation/process/Pipe.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/errors/SystemError.h"
#include "foundation/process/ChildProcess.h"
#include "foundation/process/ProcessSetCatcher.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/process/SignalBlock.h"

namespace halvo {
namespace process {

namespace {

const size_t kChunkSize = 1024;

// One of the caller's read ends with the callback its bytes go to.
struct Reader {
    FdHolder* end;
    ChunkReader reader;
};

// The started commands of one run, freed last first.
class ChildTable {
public:
    ChildTable() = default;
    ChildTable(const ChildTable&) = delete;
    ChildTable& operator=(const ChildTable&) = delete;

    ~ChildTable() {
        while (!records.empty()) {
            delete records.back();
            records.pop_back();
        }
    }

    void add(std::unique_ptr<ChildProcess> record) {
        records.reserve(records.size() + 1);
        records.push_back(record.release());
    }

    std::vector<ChildProcess*> records;
};

// Ignores SIGPIPE for the rest of a run (see Pipe.h) and sets the previous
// disposition back at its end.
class SigpipeIgnored {
public:
    SigpipeIgnored() {
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (retryEintr([&] { return ::sigaction(SIGPIPE, &ignore, &previous); }) != 0)
            throw SystemError("sigaction", errno);
    }
    ~SigpipeIgnored() {
        int savedErrno = errno;
        retryEintr([&] { return ::sigaction(SIGPIPE, &previous, nullptr); });
        errno = savedErrno;
    }
    SigpipeIgnored(const SigpipeIgnored&) = delete;
    SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

private:
    struct sigaction previous;
};

void setNonBlocking(int descriptor) {
    int flags = retryEintr([&] { return ::fcntl(descriptor, F_GETFL); });
    if (flags < 0 || retryEintr([&] { return ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK); }) < 0)
        throw SystemError("fcntl", errno);
}

void resolve(CommandSpec& command, const PipeFlags& defaults) {
    if (command.workingDirectory.empty() && !defaults.workingDirectory.empty())
        command.workingDirectory = defaults.workingDirectory;
    if (command.environment == nullptr && defaults.environment != nullptr)
        command.environment = defaults.environment;
    if (defaults.closeDescriptors)
        command.closeDescriptors = true;
    command.inheritedDescriptors.insert(command.inheritedDescriptors.end(),
                                        defaults.inheritedDescriptors.begin(),
                                        defaults.inheritedDescriptors.end());
    if (command.preExec.empty() && !defaults.preExec.empty())
        command.preExec = defaults.preExec;
    if (defaults.stderrMode != STREAM_DEFAULT && command.stderrMode == STREAM_DEFAULT) {
        command.stderrMode = defaults.stderrMode;
        command.stderrReader = defaults.stderrReader;
    }
    if (command.onExit.empty() && !defaults.onExit.empty())
        command.onExit = defaults.onExit;
}

// Starts every command with SIGCHLD blocked, so that the handler cannot reap
// a child before the catcher knows it.
void spawnAll(std::vector<CommandSpec>& commands, StreamMode stdinMode, StreamMode stdoutMode,
              ProcessSetCatcher& catcher, ChildTable& table, std::vector<CommandResult>& results) {
    SignalBlock block;
    block.block(SIGCHLD);
    catcher.install();
    for (size_t i = 0; i < commands.size(); ++i) {
        bool last = i + 1 == commands.size();
        StreamMode input = i == 0 ? stdinMode : table.records[i - 1]->stdoutEnd.fd;
        StreamMode output = last ? stdoutMode : STREAM_PIPE;
        table.add(startCommand(commands[i], input, output, block.savedMask()));
        ChildProcess& child = *table.records[i];
        if (i > 0)
            table.records[i - 1]->stdoutEnd.close();
        readChildError(child);
        catcher.registerChild(child.pid);
        results.push_back(CommandResult{0, -1});
    }
    block.restore();
}

// Reads one chunk of `source` into its callback. Returns false when nothing
// can be read now or the end was reached (the end closes the descriptor).
bool pumpChunk(Reader& source) {
    std::vector<char> chunk(kChunkSize);
    int descriptor = source.end->fd;
    ssize_t count = retryEintr([&] { return ::read(descriptor, chunk.data(), chunk.size()); });
    if (count > 0) {
        chunk.resize(static_cast<size_t>(count));
        if (!source.reader.empty())
            source.reader(chunk);
        return true;
    }
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        throw SystemError("read", errno);
    }
    source.end->closeQuietly();
    return false;
}

const short kReadable = POLLIN | POLLHUP | POLLERR | POLLNVAL;
const short kWritable = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

}  // namespace

Pipe::Pipe(const CommandSpec& command)
    : stdinMode(STREAM_DEFAULT), stdoutMode(STREAM_DEFAULT), commands(1, command) {}

Pipe::~Pipe() {}

int32_t Pipe::launch() {
    if (!results.empty())
        throw std::logic_error("the pipe has been launched already");
    if (commands.empty())
        throw std::logic_error("No processes to launch were assigned so far");

    for (CommandSpec& command : commands)
        resolve(command, *this);
    StreamMode input = stdinMode == STREAM_DEFAULT ? STREAM_INHERIT : stdinMode;
    StreamMode output = stdoutMode == STREAM_DEFAULT ? STREAM_INHERIT : stdoutMode;

    // Declared in this order so that the records go first, then the catcher.
    ProcessSetCatcher catcher;
    ChildTable table;
    spawnAll(commands, input, output, catcher, table, results);
    SigpipeIgnored sigpipeIgnored;

    ChildProcess& first = *table.records.front();
    ChildProcess& last = *table.records.back();

    bool writerActive = false;
    bool moreInput = false;
    std::vector<char> pendingInput;
    size_t written = 0;
    if (input == STREAM_PIPE) {
        if (!stdinWriter.empty()) {
            setNonBlocking(first.stdinEnd.fd);
            writerActive = true;
            moreInput = true;
        } else {
            first.stdinEnd.close();
        }
    }

    std::vector<Reader> readers;
    if (output == STREAM_PIPE) {
        setNonBlocking(last.stdoutEnd.fd);
        readers.push_back(Reader{&last.stdoutEnd, stdoutReader});
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].stderrMode == STREAM_PIPE) {
            setNonBlocking(table.records[i]->stderrEnd.fd);
            readers.push_back(Reader{&table.records[i]->stderrEnd, commands[i].stderrReader});
        }
    }

    // Nobody reads the rest any more: drop it and never ask the writer again.
    auto stopFeeding = [&] {
        first.stdinEnd.closeQuietly();
        writerActive = false;
        pendingInput.clear();
        written = 0;
    };

    std::vector<pollfd> waitSet;
    std::vector<int> readerSlot(readers.size(), -1);
    size_t finishedCount = 0;
    while (finishedCount < commands.size()) {
        bool inputPending = false;
        if (writerActive) {
            if (moreInput && written == pendingInput.size()) {
                pendingInput.clear();
                moreInput = stdinWriter(pendingInput);
                written = 0;
            }
            inputPending = written < pendingInput.size();
            if (!inputPending && !moreInput) {
                first.stdinEnd.closeQuietly();
                writerActive = false;
            }
        }

        waitSet.clear();
        waitSet.push_back(pollfd{catcher.selfPipeReadEnd(), POLLIN, 0});
        int writerSlot = -1;
        if (writerActive && inputPending) {
            writerSlot = static_cast<int>(waitSet.size());
            waitSet.push_back(pollfd{first.stdinEnd.fd, POLLOUT, 0});
        }
        for (size_t r = 0; r < readers.size(); ++r) {
            readerSlot[r] = -1;
            if (readers[r].end->fd >= 0) {
                readerSlot[r] = static_cast<int>(waitSet.size());
                waitSet.push_back(pollfd{readers[r].end->fd, POLLIN, 0});
            }
        }
        // A failed wait is reported as "select", whatever call does the waiting.
        if (retryEintr([&] { return ::poll(waitSet.data(), waitSet.size(), -1); }) < 0)
            throw SystemError("select", errno);

        if (waitSet[0].revents & kReadable) {
            catcher.drain();
            for (size_t i = 0; i < commands.size(); ++i) {
                CommandResult& result = results[i];
                if (result.finished)
                    continue;
                ProcessSetCatcher::ChildState state = catcher.lookup(table.records[i]->pid);
                if (!state.ended)
                    continue;
                result.finished = 1;
                result.waitStatus = state.waitStatus;
                ++finishedCount;
                if (!commands[i].onExit.empty())
                    commands[i].onExit(static_cast<unsigned>(i), result.waitStatus);
                if (i == 0 && writerActive) {
                    writerSlot = -1;
                    stopFeeding();
                }
            }
        }

        if (writerActive && writerSlot >= 0 && (waitSet[writerSlot].revents & kWritable)) {
            int savedErrno = errno;
            size_t length = pendingInput.size() - written;
            ssize_t count;
            for (;;) {
                count = ::write(first.stdinEnd.fd, pendingInput.data() + written, length);
                if (count >= 0)
                    break;
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    length /= 2;
                    if (length == 0)
                        throw SystemError("write", EAGAIN);
                    continue;
                }
                if (errno == EPIPE)
                    break;
                throw SystemError("write", errno);
            }
            if (count < 0) {
                // The command stopped reading: whether it exited or closed
                // its input, its status and messages tell what happened.
                stopFeeding();
            } else if (count == 0) {
                first.stdinEnd.close();
                writerActive = false;
            } else {
                written += static_cast<size_t>(count);
            }
            errno = savedErrno;
        }

        for (size_t r = 0; r < readers.size(); ++r) {
            int slot = readerSlot[r];
            if (slot >= 0 && readers[r].end->fd >= 0 && (waitSet[slot].revents & kReadable))
                pumpChunk(readers[r]);
        }
    }

    // What the commands left in their pipes; output of their own children
    // that comes later is not waited for.
    for (Reader& reader : readers) {
        if (reader.end->fd < 0)
            continue;
        while (pumpChunk(reader)) {
        }
        reader.end->closeQuietly();
    }

    return results.back().waitStatus;
}

}  // namespace process
}  // namespace halvo
