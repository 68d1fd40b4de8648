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
    // The working directory, by path or by descriptor, is one setting: a
    // command that names either keeps its own.
    if (command.workingDirectory.empty() && command.workingDirectoryDescriptor < 0) {
        command.workingDirectory = defaults.workingDirectory;
        command.workingDirectoryDescriptor = defaults.workingDirectoryDescriptor;
    }
    if (command.environment == nullptr && defaults.environment != nullptr)
        command.environment = defaults.environment;
    if (defaults.closeDescriptors)
        command.closeDescriptors = true;
    if (defaults.newSession)
        command.newSession = true;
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

// The first command's input, fed chunk by chunk from the writer.
class InputFeed {
public:
    InputFeed(FdHolder& end, const ChunkWriter& writer) : end_(end), writer_(writer) {}
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;

    // For a piped input: with a writer its end becomes non-blocking and is
    // fed, without one it is closed at once.
    void start(StreamMode input) {
        if (input != STREAM_PIPE)
            return;
        if (writer_.empty()) {
            end_.close();
            return;
        }
        setNonBlocking(end_.fd);
        active_ = true;
        more_ = true;
    }

    bool active() const { return active_; }
    int descriptor() const { return end_.fd; }

    // Asks the writer for the next chunk once the last one is written, and
    // closes the end when the writer has given everything. Whether bytes
    // wait to be written.
    bool prepare() {
        if (!active_)
            return false;
        if (more_ && written_ == pending_.size()) {
            pending_.clear();
            more_ = writer_(pending_);
            written_ = 0;
        }
        const bool bytesPending = written_ < pending_.size();
        if (!bytesPending && !more_) {
            end_.closeQuietly();
            active_ = false;
        }
        return bytesPending;
    }

    // Nobody reads the rest any more: drop it and never ask the writer again.
    void stop() {
        end_.closeQuietly();
        active_ = false;
        pending_.clear();
        written_ = 0;
    }

    // Writes what the end takes now, halving a write the pipe refuses whole.
    void writeSome() {
        int savedErrno = errno;
        size_t length = pending_.size() - written_;
        ssize_t count;
        for (;;) {
            count = ::write(end_.fd, pending_.data() + written_, length);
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
            // The command stopped reading: whether it exited or closed its
            // input, its status and messages tell what happened.
            stop();
        } else if (count == 0) {
            end_.close();
            active_ = false;
        } else {
            written_ += static_cast<size_t>(count);
        }
        errno = savedErrno;
    }

private:
    FdHolder& end_;
    const ChunkWriter& writer_;
    bool active_ = false;
    bool more_ = false;
    std::vector<char> pending_;
    size_t written_ = 0;
};

// The read ends of a run, made non-blocking: the last command's output when
// piped, then each piped standard error in command order.
std::vector<Reader> openReaders(StreamMode output, const ChunkReader& stdoutReader,
                                const std::vector<CommandSpec>& commands, ChildTable& table) {
    std::vector<Reader> readers;
    if (output == STREAM_PIPE) {
        setNonBlocking(table.records.back()->stdoutEnd.fd);
        readers.push_back(Reader{&table.records.back()->stdoutEnd, stdoutReader});
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].stderrMode == STREAM_PIPE) {
            setNonBlocking(table.records[i]->stderrEnd.fd);
            readers.push_back(Reader{&table.records[i]->stderrEnd, commands[i].stderrReader});
        }
    }
    return readers;
}

// One wait of the run: the catcher's self-pipe first, the input end while
// bytes wait for it, then every open read end.
class WaitSet {
public:
    explicit WaitSet(size_t readerCount) : readerSlot_(readerCount, -1) {}

    void build(int catcherEnd, const InputFeed& feed, bool inputPending,
               const std::vector<Reader>& readers) {
        entries_.clear();
        entries_.push_back(pollfd{catcherEnd, POLLIN, 0});
        writerSlot_ = -1;
        if (feed.active() && inputPending) {
            writerSlot_ = static_cast<int>(entries_.size());
            entries_.push_back(pollfd{feed.descriptor(), POLLOUT, 0});
        }
        for (size_t r = 0; r < readers.size(); ++r) {
            readerSlot_[r] = -1;
            if (readers[r].end->fd >= 0) {
                readerSlot_[r] = static_cast<int>(entries_.size());
                entries_.push_back(pollfd{readers[r].end->fd, POLLIN, 0});
            }
        }
    }

    void wait() {
        // A failed wait is reported as "select", whatever call does the waiting.
        if (retryEintr([&] { return ::poll(entries_.data(), entries_.size(), -1); }) < 0)
            throw SystemError("select", errno);
    }

    bool childrenEnded() const { return (entries_[0].revents & kReadable) != 0; }
    bool inputWritable() const {
        return writerSlot_ >= 0 && (entries_[writerSlot_].revents & kWritable) != 0;
    }
    bool readable(size_t reader) const {
        const int slot = readerSlot_[reader];
        return slot >= 0 && (entries_[slot].revents & kReadable) != 0;
    }

private:
    std::vector<pollfd> entries_;
    std::vector<int> readerSlot_;
    int writerSlot_ = -1;
};

// Records the commands that have ended since the last look and runs their
// exit handlers; the first one's end stops the feeding of its input. How
// many ended.
size_t recordEnded(ProcessSetCatcher& catcher, const ChildTable& table,
                   const std::vector<CommandSpec>& commands, std::vector<CommandResult>& results,
                   InputFeed& feed) {
    catcher.drain();
    size_t ended = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        CommandResult& result = results[i];
        if (result.finished)
            continue;
        ProcessSetCatcher::ChildState state = catcher.lookup(table.records[i]->pid);
        if (!state.ended)
            continue;
        result.finished = 1;
        result.waitStatus = state.waitStatus;
        ++ended;
        if (!commands[i].onExit.empty())
            commands[i].onExit(static_cast<unsigned>(i), result.waitStatus);
        if (i == 0 && feed.active())
            feed.stop();
    }
    return ended;
}

// Feeds the input and pumps the outputs until every command has ended.
void serviceRun(ProcessSetCatcher& catcher, const ChildTable& table,
                const std::vector<CommandSpec>& commands, std::vector<CommandResult>& results,
                InputFeed& feed, std::vector<Reader>& readers) {
    WaitSet waitSet(readers.size());
    size_t finishedCount = 0;
    while (finishedCount < commands.size()) {
        const bool inputPending = feed.prepare();
        waitSet.build(catcher.selfPipeReadEnd(), feed, inputPending, readers);
        waitSet.wait();
        if (waitSet.childrenEnded())
            finishedCount += recordEnded(catcher, table, commands, results, feed);
        if (feed.active() && waitSet.inputWritable())
            feed.writeSome();
        for (size_t r = 0; r < readers.size(); ++r) {
            if (readers[r].end->fd >= 0 && waitSet.readable(r))
                pumpChunk(readers[r]);
        }
    }
}

// What the commands left in their pipes; output of their own children that
// comes later is not waited for.
void drainReaders(std::vector<Reader>& readers) {
    for (Reader& reader : readers) {
        if (reader.end->fd < 0)
            continue;
        while (pumpChunk(reader)) {
        }
        reader.end->closeQuietly();
    }
}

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

    InputFeed feed(table.records.front()->stdinEnd, stdinWriter);
    feed.start(input);
    std::vector<Reader> readers = openReaders(output, stdoutReader, commands, table);
    serviceRun(catcher, table, commands, results, feed, readers);
    drainReaders(readers);
    return results.back().waitStatus;
}

}  // namespace process
}  // namespace halvo
