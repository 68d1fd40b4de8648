/*
 * Runs pipelines of real commands and checks the data they pass, the status they return and the
 * state they leave behind. A test builds a Pipe from a CommandSpec, adds commands, stream modes
 * and callbacks as plain fields, and then calls launch(), which asks the writer for input, hands
 * output to the readers in chunks and returns the last command's raw wait status. Failures to
 * start arrive as exceptions, and pipe.results tells what was started and how it ended. The tests
 * share one process, so those that redirect stdout, block a signal or change PATH put the old
 * state back themselves.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/errors/SystemError.h"
#include "foundation/process/Pipe.h"
#include "tests/support/moved_directory.h"

using halvo::SystemError;
using namespace halvo::process;

namespace {

// The script is the third entry of the argument list. It must not be empty, since a CommandSpec's
// arguments end at the first empty string.
CommandSpec shell(const std::string& script) {
    return CommandSpec("/bin/sh", "-c", script);
}

// A writer that hands out `data` in pieces of `piece` bytes.
ChunkWriter feed(const std::string& data, size_t piece, unsigned* calls = nullptr) {
    // The position lives on the heap because a std::function may be copied; the copies then go on
    // from the same place instead of starting over.
    auto offset = std::make_shared<size_t>(0);
    return [data, piece, offset, calls](std::vector<char>& buffer) {
        if (calls != nullptr)
            ++*calls;
        // The last piece is whatever is left. 102400 bytes in pieces of 3000 make 34 full pieces
        // and one of 400, so 35 calls.
        size_t length = std::min(piece, data.size() - *offset);
        buffer.insert(buffer.end(), data.begin() + *offset, data.begin() + *offset + length);
        *offset += length;
        // False comes together with the last bytes, not in an extra call after them. 5000 bytes in
        // pieces of 1000 take five calls, and the fifth already returns false.
        return *offset < data.size();
    };
}

// A writer that never ends.
ChunkWriter endless(unsigned* calls) {
    // It always returns true, so a run fed by it can end only if the run itself stops asking.
    // `calls` is what the tests use to see when that happened.
    return [calls](std::vector<char>& buffer) {
        ++*calls;
        buffer.assign(65536, 'x');
        return true;
    };
}

// Returns the complete line, name included, or an empty string if there is none. The colon is part
// of the match, so a longer name with the same beginning is not taken for it.
std::string collectedStatusLine(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line;
    }
    return std::string();
}

// Reads to end of file instead of asking for a size, which is what /proc files need, as they
// report a size of 0. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The count includes the descriptor that opendir itself holds. It is there in every call, so it
// cancels out when counts from before and after a run are compared.
size_t openDescriptors() {
    size_t count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(directory);
    return count;
}

// Returns the handler as a function pointer. With a null new action sigaction only reports, so
// asking changes nothing.
void (*currentHandler(int signal))(int) {
    struct sigaction action;
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// A fresh directory for one test, removed with its contents when the object goes out of scope,
// also when an ASSERT leaves the test early.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char pattern[] = "/tmp/halvo-pipeline.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TemporaryDirectory() { std::system(("rm -rf " + path).c_str()); }
    std::string path;
};

}  // namespace

TEST(CommandSpecTest, ArgumentsEndAtTheFirstEmptyString) {
    // The empty string ends the list, so "dropped" is lost although it follows. The second row
    // shows that nine arguments after the program name are kept in order.
    struct Case {
        CommandSpec spec;
        std::vector<std::string> arguments;
    } cases[] = {
        {CommandSpec("/usr/sbin/postconf", "-e", "mydomain = x.test", "", "dropped"),
         {"/usr/sbin/postconf", "-e", "mydomain = x.test"}},
        {CommandSpec("p", "1", "2", "3", "4", "5", "6", "7", "8", "9"),
         {"p", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {CommandSpec("postmap"), {"postmap"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.arguments, c.spec.arguments);
        EXPECT_EQ("", c.spec.program);
    }
}

// 100 KB with every byte value through stdin, back on stdout and stderr at
// once: a child that fills one pipe while it is still fed must not stall.
TEST(PipeTest, HundredKilobytesInAndOutOnBothStreams) {
    std::string data;
    // 7 is odd, so i * 7 runs through all 256 byte values. The i / 251 term shifts the pattern
    // slowly, so that a lost or swapped block does not line up with its neighbour by accident.
    for (size_t i = 0; i < 100 * 1024; ++i)
        data += static_cast<char>((i * 7 + i / 251) & 0xff);
    std::string out, err;
    size_t largestChunk = 0;
    // Makes a reader that appends to its own text while both readers share one maximum. The
    // strings are captured by reference and must outlive the run.
    auto collect = [&largestChunk](std::string& text) {
        return ChunkReader([&text, &largestChunk](const std::vector<char>& chunk) {
            largestChunk = std::max(largestChunk, chunk.size());
            text.append(chunk.begin(), chunk.end());
        });
    };

    // tee copies its stdin to stdout and, through /dev/fd/2, to stderr, so every byte fed comes
    // back twice.
    Pipe pipe(shell("tee /dev/fd/2"));
    pipe.stdinMode = STREAM_PIPE;
    pipe.stdinWriter = feed(data, 3000);
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = collect(out);
    pipe.stderrMode = STREAM_PIPE;
    pipe.stderrReader = collect(err);

    EXPECT_EQ(0, pipe.launch());
    EXPECT_TRUE(out == data);
    EXPECT_TRUE(err == data);
    // Readers get output in chunks whose largest is 1024 bytes, so a reader must expect one stream
    // to arrive in many calls.
    EXPECT_EQ(1024u, largestChunk);
}

// Three commands fed through the first: every later command would keep the
// first one's input open if it inherited our end of it.
TEST(PipeTest, ThreeCommandsPassDataAndCollectEveryStandardError) {
    // 20000 lines of 5 bytes are 100000 bytes, more than a default Linux pipe of 65536 holds, so
    // the commands must run side by side to get through.
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += "line\n";
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += "LINE\n";

    std::string out, err;
    std::vector<std::pair<unsigned, int32_t>> ended;
    Pipe pipe(shell("cat; echo one >&2"));
    pipe.commands.push_back(CommandSpec("tr", "a-z", "A-Z"));
    pipe.commands.push_back(shell("cat; echo three >&2"));
    pipe.stdinMode = STREAM_PIPE;
    pipe.stdinWriter = feed(data, 8192);
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(out);
    pipe.stderrMode = STREAM_PIPE;
    pipe.stderrReader = makeStringCollector(err);
    // Positions count from 0 in the order of pipe.commands, so the three commands report as 0, 1
    // and 2.
    pipe.onExit = [&ended](unsigned position, int32_t status) { ended.emplace_back(position, status); };

    EXPECT_EQ(0, pipe.launch());
    EXPECT_TRUE(out == expected);
    // The order is certain: the first shell still holds its stdout open while it prints "one", so
    // the last cat cannot see end of file, and "three" cannot be printed, before that.
    EXPECT_EQ("one\nthree\n", err);
    // Commands may be reported in any order of ending, so the pairs are sorted by position before
    // they are compared.
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ((std::vector<std::pair<unsigned, int32_t>>{{0, 0}, {1, 0}, {2, 0}}), ended);
    ASSERT_EQ(3u, pipe.results.size());
    for (const CommandResult& result : pipe.results) {
        EXPECT_EQ(1, result.finished);
        EXPECT_EQ(0, result.waitStatus);
    }
}

TEST(PipeTest, StreamModesConnectWhatTheySay) {
    const std::string script = "echo a; echo b >&2; echo c";
    TemporaryDirectory directory;
    const std::string file = directory.path + "/out";
    // STREAM_TO_STDOUT sends stderr wherever stdout goes, pipe or file, and so keeps the order a,
    // b, c. In the rows with stdoutToFile the descriptor takes the place of stdoutMode, and the
    // stdout reader gets nothing.
    struct Case {
        StreamMode stdoutMode;
        StreamMode stderrMode;
        bool stdoutToFile;
        std::string out;
        std::string err;
        std::string fileText;
    } cases[] = {
        {STREAM_PIPE, STREAM_TO_STDOUT, false, "a\nb\nc\n", "", ""},
        {STREAM_PIPE, STREAM_DEVNULL, false, "a\nc\n", "", ""},
        {STREAM_PIPE, STREAM_PIPE, false, "a\nc\n", "b\n", ""},
        {STREAM_DEVNULL, STREAM_PIPE, false, "", "b\n", ""},
        {STREAM_PIPE, STREAM_PIPE, true, "", "b\n", "a\nc\n"},
        {STREAM_PIPE, STREAM_TO_STDOUT, true, "", "", "a\nb\nc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stdoutMode) + " " + std::to_string(c.stderrMode) +
                     (c.stdoutToFile ? " file" : ""));
        // O_TRUNC empties the file, so text from the previous row cannot satisfy this one.
        int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        std::string out, err;
        Pipe pipe(shell(script));
        pipe.stdinMode = STREAM_DEVNULL;
        // A mode that is not negative is one of our own descriptors, lent to the child.
        pipe.stdoutMode = c.stdoutToFile ? descriptor : c.stdoutMode;
        pipe.stdoutReader = makeStringCollector(out);
        pipe.stderrMode = c.stderrMode;
        pipe.stderrReader = makeStringCollector(err);
        EXPECT_EQ(0, pipe.launch());
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.err, err);
        // A borrowed descriptor stays open and the caller's.
        EXPECT_EQ(0, fcntl(descriptor, F_GETFL) & O_NONBLOCK);
        // A result of 0 shows that the run had not closed the descriptor already; a second close
        // would fail with EBADF.
        EXPECT_EQ(0, close(descriptor));
        EXPECT_EQ(c.fileText, readFile(file));
    }
}

TEST(PipeTest, CommandsTakeThePipelineDefaultsTheyLeaveUnset) {
    TemporaryDirectory directory;
    // Written like an envp array: "name=value" entries closed by a null pointer. The pipe refers
    // to this very array, as the pointer comparison at the end shows, so it has to live until the
    // run is over.
    const char* const environment[] = {"HALVO_A=1", "HALVO_B=two", nullptr};
    std::string out, err, ownErr;
    Pipe pipe(shell("pwd; env; echo first >&2"));
    pipe.commands.push_back(shell("cat; echo second >&2"));
    // The second command brings its own stderr mode and reader. Its message must land in ownErr
    // alone, while the first command falls back on the pipeline's collector.
    pipe.commands[1].stderrMode = STREAM_PIPE;
    pipe.commands[1].stderrReader = makeStringCollector(ownErr);
    pipe.workingDirectory = directory.path;
    pipe.environment = environment;
    pipe.stdinMode = STREAM_DEVNULL;
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(out);
    pipe.stderrMode = STREAM_PIPE;
    pipe.stderrReader = makeStringCollector(err);

    EXPECT_EQ(0, pipe.launch());
    // dash exports PWD and keeps the environment it was given otherwise.
    EXPECT_EQ(directory.path + "\nHALVO_A=1\nHALVO_B=two\nPWD=" + directory.path + "\n", out);
    EXPECT_EQ("first\n", err);
    EXPECT_EQ("second\n", ownErr);
    // launch() writes the defaults into the command entries themselves, so after the run they show
    // the mode, directory and environment that were used.
    EXPECT_EQ(STREAM_PIPE, pipe.commands[0].stderrMode);
    EXPECT_EQ(directory.path, pipe.commands[1].workingDirectory);
    EXPECT_EQ(environment, pipe.commands[1].environment);
}

// A working directory by descriptor is the directory the descriptor holds
// wherever its path has gone, taken after the path and before descriptors
// are closed, from the command or the pipeline (path and descriptor as one
// setting), whether the child is spawned or (with a hook) forked; one that
// is no directory fails the start.
TEST(PipeTest, AWorkingDirectoryByDescriptorIsThatDirectoryWhereverItMoved) {
    const halvo_test::MovedDirectory moved;
    const int held = moved.descriptor, notADirectory = moved.notADirectory;
    const std::string& expected = moved.pwdLine;
    struct Case {
        bool forked, onPipeline, closeDescriptors;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, false}};
    // Four rows cover forked and spawned, pipeline and command, closing and not closing, each with
    // both values, without trying all eight combinations.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.forked ? "forked" : "spawned") + (c.onPipeline ? ", pipeline's" : ", command's") +
                     (c.closeDescriptors ? ", closing" : ""));
        for (const int descriptor : {held, notADirectory}) {
            std::string out;
            Pipe pipe(shell("pwd -P"));
            // The path leads somewhere else on purpose: if it had the last word, the shell would
            // print "/" and not the moved directory.
            pipe.workingDirectory = "/";
            (c.onPipeline ? pipe.workingDirectoryDescriptor : pipe.commands[0].workingDirectoryDescriptor) = descriptor;
            // The hook does nothing; being set is enough to make the run fork.
            if (c.forked)
                pipe.preExec = [] {};
            pipe.closeDescriptors = c.closeDescriptors;
            pipe.stdinMode = STREAM_DEVNULL;
            pipe.stdoutMode = STREAM_PIPE;
            pipe.stdoutReader = makeStringCollector(out);
            if (descriptor == held) {
                EXPECT_EQ(0, pipe.launch());
                EXPECT_EQ(expected, out);
                continue;
            }
            try {
                pipe.launch();
                ADD_FAILURE() << "launched";
            } catch (const SystemError& error) {
                // The start error carries the failing step and then the system's text twice, so
                // the expected string repeats strerror(ENOTDIR).
                EXPECT_EQ("cwd fchdir: " + std::string(strerror(ENOTDIR)) + ": " + strerror(ENOTDIR),
                          std::string(error.what()));
            }
            EXPECT_EQ("", out);
        }
    }

    // Path and descriptor are one setting: a command with a path of its own
    // takes no descriptor of the pipeline's.
    std::string out;
    // The first shell prints its own "/", which the second passes on with cat before printing its
    // own directory. The second has no directory setting and takes the pipeline's descriptor,
    // hence "/" followed by the moved directory's line.
    Pipe pipe(shell("pwd -P"));
    pipe.commands.push_back(shell("cat; pwd -P"));
    pipe.commands[0].workingDirectory = "/";
    pipe.workingDirectoryDescriptor = held;
    pipe.stdinMode = STREAM_DEVNULL;
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(out);
    EXPECT_EQ(0, pipe.launch());
    EXPECT_EQ("/\n" + expected, out);
    // The descriptor stays at -1 after the defaults were filled in, because the command's own path
    // counts as its whole setting.
    EXPECT_EQ(-1, pipe.commands[0].workingDirectoryDescriptor);
}

TEST(PipeTest, DescriptorClosingLeavesOnlyTheStandardStreams) {
    // Opened without O_CLOEXEC, so the descriptor would normally be inherited by the program.
    int inheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);
    // The shell tests a fixed list of numbers: the standard streams and the one opened above. The
    // final exit 0 is needed because the last test fails when that descriptor is gone, which would
    // otherwise become the exit code.
    const std::string script = "for fd in 0 1 2 " + std::to_string(inheritable) +
                               "; do test -e /proc/self/fd/$fd && echo $fd; done; exit 0";
    struct Case {
        bool closeDescriptors;
        std::string out;
    } cases[] = {
        {false, "0\n1\n2\n" + std::to_string(inheritable) + "\n"},
        {true, "0\n1\n2\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        Pipe pipe(shell(script));
        pipe.closeDescriptors = c.closeDescriptors;
        pipe.stdinMode = STREAM_DEVNULL;
        pipe.stdoutMode = STREAM_PIPE;
        pipe.stdoutReader = makeStringCollector(out);
        EXPECT_EQ(0, pipe.launch());
        EXPECT_EQ(c.out, out);
    }
    close(inheritable);
}

// Our own standard output lent as the child's standard error while the
// child's standard output is a pipe: setting up the pipe on descriptor 1
// must not redirect the lent descriptor with it.
TEST(PipeTest, LentStandardDescriptorKeepsItsTarget) {
    TemporaryDirectory directory;
    const std::string file = directory.path + "/our-stdout";
    int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(target, 0);
    // Text still buffered would otherwise be written to the file once descriptor 1 points there.
    std::fflush(stdout);
    int savedStdout = dup(1);
    dup2(target, 1);
    close(target);

    std::string out;
    Pipe pipe(shell("echo a; echo b >&2"));
    pipe.stdinMode = STREAM_DEVNULL;
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(out);
    // Mode 1 lends our descriptor 1 as the child's stderr. If the child put its pipe on 1 first
    // and then copied 1 to 2, "b" would go into the pipe with "a" and the file would stay empty.
    pipe.stderrMode = 1;
    // The status is only stored here and checked once stdout is back, because the test framework
    // prints its failures to stdout.
    int32_t status = pipe.launch();
    dup2(savedStdout, 1);
    close(savedStdout);

    EXPECT_EQ(0, status);
    EXPECT_EQ("a\n", out);
    EXPECT_EQ("b\n", readFile(file));
}

TEST(PipeTest, WriterEndsAndPauses) {
    struct Case {
        const char* name;
        bool withWriter;
        // The table's writers get the number of the call as well, starting at 1, so one function
        // can answer differently the first and the second time.
        std::function<bool(std::vector<char>&, unsigned)> writer;
        std::string script;
        std::string out;
        unsigned calls;
    } cases[] = {
        {"no writer: input ends at once", false, nullptr, "cat", "", 0},
        {"writer done at its first call", true,
         [](std::vector<char>&, unsigned) { return false; }, "cat", "", 1},
        {"the bytes of the last call are written", true,
         [](std::vector<char>& buffer, unsigned) {
             // Bytes and false in one answer: the input ends, but only after these three bytes
             // have been written.
             buffer.assign({'e', 'n', 'd'});
             return false;
         },
         "cat", "end", 1},
        // A writer with nothing yet is asked again only when the run wakes
        // up for output.
        {"empty answer waits for a wake-up", true,
         [](std::vector<char>& buffer, unsigned call) {
             // An empty buffer with true means "nothing yet". The shell's "tick" then wakes the
             // run, the writer is asked a second time and delivers "data", which makes two calls
             // in total.
             if (call == 1)
                 return true;
             buffer.assign({'d', 'a', 't', 'a'});
             return false;
         },
         "echo tick; cat", "tick\ndata", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned calls = 0;
        std::string out;
        Pipe pipe(shell(c.script));
        pipe.stdinMode = STREAM_PIPE;
        if (c.withWriter) {
            auto writer = c.writer;
            pipe.stdinWriter = [writer, &calls](std::vector<char>& buffer) {
                // The buffer comes in empty each time, so a writer may append to it or assign it
                // with the same effect.
                EXPECT_TRUE(buffer.empty());
                return writer(buffer, ++calls);
            };
        }
        pipe.stdoutMode = STREAM_PIPE;
        pipe.stdoutReader = makeStringCollector(out);
        EXPECT_EQ(0, pipe.launch());
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.calls, calls);
    }
}

TEST(PipeTest, WaitStatusOfTheLastCommand) {
    // launch() returns the raw wait status, not the exit code: exit 1 is 1 << 8 = 256, and a death
    // by signal 9 is plain 9. Callers must use WIFEXITED, WEXITSTATUS and the like on it.
    struct Case {
        std::string script;
        int32_t status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 256},
        {"kill -9 $$", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::string out;
        Pipe pipe(shell(c.script));
        pipe.stdinMode = STREAM_DEVNULL;
        pipe.stdoutMode = STREAM_PIPE;
        pipe.stdoutReader = makeStringCollector(out);
        EXPECT_EQ(c.status, pipe.launch());
        EXPECT_EQ(c.status, pipe.results.back().waitStatus);
    }
}

// The last command stops reading early: the producer dies of SIGPIPE (it
// starts with the default disposition) and the run returns the consumer's
// status with everything it wrote.
TEST(PipeTest, ConsumerThatExitsEarly) {
    std::string out;
    Pipe pipe(CommandSpec("yes"));
    // head takes 1000 bytes, which is 500 times "y\n", and exits while yes would go on forever.
    pipe.commands.push_back(CommandSpec("head", "-c", "1000"));
    pipe.stdinMode = STREAM_DEVNULL;
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(out);

    EXPECT_EQ(0, pipe.launch());
    std::string expected;
    for (int i = 0; i < 500; ++i)
        expected += "y\n";
    EXPECT_EQ(expected, out);
    // A status equal to the signal number means killed by that signal. Had the producer inherited
    // an ignored SIGPIPE, it would have seen a write error instead. Its death does not affect
    // launch(), which returns the status of head.
    EXPECT_EQ(SIGPIPE, pipe.results[0].waitStatus);
}

// A fed command that stops reading is judged by its status and messages
// like any other: whether the write fails with EPIPE first or the command's
// end is seen first, the pending input is dropped, the writer is not asked
// again and the run ends normally. A command that ends at once is fed 1 MiB
// over many rounds, so that both orders occur.
TEST(PipeTest, FedCommandThatStopsReadingIsJudgedByItsStatus) {
    // A precondition: without the default action here, the checks for SIG_DFL after the run would
    // say nothing, and a stray SIGPIPE would not end the test program.
    ASSERT_EQ(SIG_DFL, currentHandler(SIGPIPE));
    struct Case {
        const char* name;
        std::string script;
        bool endless;
        int rounds;
    } cases[] = {
        {"closes its input and goes on", "exec 0<&-; sleep 0.3; echo 'fatal: input closed' >&2; exit 1", true, 1},
        {"ends without reading", "echo 'fatal: input closed' >&2; exit 1", false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t descriptorsBefore = openDescriptors();
        for (int round = 0; round < c.rounds; ++round) {
            unsigned calls = 0;
            unsigned callsAtExit = 0;
            std::string err;
            Pipe pipe(shell(c.script));
            pipe.stdinMode = STREAM_PIPE;
            // The finite input is 1048576 bytes in pieces of 65536, thus at most 16 calls. It
            // exceeds what a default pipe holds, so input is still pending when the command ends.
            pipe.stdinWriter = c.endless ? endless(&calls) : feed(std::string(1 << 20, 'i'), 65536, &calls);
            pipe.stdoutMode = STREAM_DEVNULL;
            pipe.stderrMode = STREAM_PIPE;
            pipe.stderrReader = makeStringCollector(err);
            // Records how often the writer had been asked when the command's end was reported. Any
            // later call would make `calls` larger than this.
            pipe.onExit = [&](unsigned, int32_t) { callsAtExit = calls; };
            // 1 << 8 is exit code 1. The broken input raises no exception; the command's own
            // status and message are the result.
            ASSERT_EQ(1 << 8, pipe.launch()) << "round " << round;
            ASSERT_EQ("fatal: input closed\n", err) << "round " << round;
            ASSERT_EQ(callsAtExit, calls) << "round " << round;
        }
        EXPECT_EQ(SIG_DFL, currentHandler(SIGPIPE));
        EXPECT_EQ(SIG_DFL, currentHandler(SIGCHLD));
        // Counted over all rounds, so even one descriptor left behind per run would show.
        EXPECT_EQ(descriptorsBefore, openDescriptors());
    }
}

// The wait for the next event fails when the run has more descriptors to
// watch than the process may have open.
TEST(PipeTest, FailedWaitIsReportedAsSelect) {
#if defined(HALVO_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers' own memory checks need descriptors that the lowered limit forbids";
#endif
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const struct rlimit saved = limit;
    Pipe pipe(CommandSpec("cat"));
    pipe.stdinMode = STREAM_PIPE;
    // The limit is lowered from inside the writer, when the run already has its descriptors open;
    // lowered before launch(), it would make opening them fail instead. Open descriptors stay
    // usable, so the next thing to fail is the wait.
    pipe.stdinWriter = [&limit](std::vector<char>& buffer) {
        buffer.assign(10, 'x');
        limit.rlim_cur = 1;
        EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
        // More input is promised, so the run has to go on to its next wait.
        return true;
    };
    pipe.stdoutMode = STREAM_DEVNULL;
    std::string raised = "nothing raised";
    try {
        pipe.launch();
    } catch (const SystemError& error) {
        raised = error.what();
        EXPECT_EQ(EINVAL, error.errorNumber());
    }
    // Only the soft limit was lowered, so it can be raised again, and this happens before the last
    // comparison.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    EXPECT_EQ("select: " + std::string(strerror(EINVAL)), raised);
}

// The fed command ends while its input is held open by a child of its own:
// the ended command is noticed, the pending input dropped, and the writer
// never asked again.
TEST(PipeTest, FedCommandThatEndsStopsTheWriter) {
    unsigned calls = 0;
    unsigned callsAtExit = 0;
    // The background sleep keeps the pipe's read end open as descriptor 3, which is needed because
    // a non-interactive shell gives background commands /dev/null as stdin. Writes therefore get
    // no EPIPE, and the shell's own end is the only sign that feeding must stop.
    Pipe pipe(shell("exec 3<&0; sleep 3 >/dev/null 2>&1 & exit 5"));
    pipe.stdinMode = STREAM_PIPE;
    pipe.stdinWriter = endless(&calls);
    pipe.onExit = [&](unsigned, int32_t) { callsAtExit = calls; };

    EXPECT_EQ(5 << 8, pipe.launch());
    // The writer was asked at least once, so the equality below does not just compare two zeros.
    EXPECT_LE(1u, callsAtExit);
    EXPECT_EQ(callsAtExit, calls);
}

// A reader that throws ends the run with its exception; every descriptor of
// the run is closed and the signal actions are back, so the next run works.
TEST(PipeTest, ReaderThatThrowsEndsTheRun) {
    size_t descriptorsBefore = openDescriptors();
    // exec turns the shell into the sleep, so the command is still running, with its input unread,
    // at the moment the reader throws.
    Pipe pipe(shell("echo x; exec sleep 2"));
    pipe.stdinMode = STREAM_PIPE;
    pipe.stdinWriter = feed(std::string(200000, 'i'), 65536);
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = [](const std::vector<char>&) { throw std::runtime_error("reader refused"); };
    pipe.stderrMode = STREAM_PIPE;
    try {
        pipe.launch();
        ADD_FAILURE() << "the run ended normally";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ("reader refused", std::string(error.what()));
    }
    EXPECT_EQ(descriptorsBefore, openDescriptors());
    EXPECT_EQ(SIG_DFL, currentHandler(SIGCHLD));
    EXPECT_EQ(SIG_DFL, currentHandler(SIGPIPE));
    // The command was started and so has an entry, but finished stays 0 because the run ended
    // before its end was seen.
    ASSERT_EQ(1u, pipe.results.size());
    EXPECT_EQ(0, pipe.results[0].finished);

    // A second run could not start if the first had left its signal handling installed.
    Pipe next(CommandSpec("/bin/true"));
    EXPECT_EQ(0, next.launch());
}

// Pipes numbered past what a select() set can hold are served like any other.
TEST(PipeTest, DescriptorsAboveTheSelectLimit) {
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // The soft limit is raised only when it is too low and the hard limit allows it; if 1200
    // cannot be had, the assertion below fails the test instead of skipping it.
    if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
        limit.rlim_cur = 1200;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }
    ASSERT_GE(limit.rlim_cur, 1200u);
    std::vector<int> filler;
    // open returns the lowest free number, so once it gives 1100 or more, everything below is
    // taken and the run's pipes must lie above FD_SETSIZE (1024).
    while (filler.empty() || filler.back() < 1100) {
        filler.push_back(open("/dev/null", O_RDONLY));
        ASSERT_GE(filler.back(), 0);
    }

    std::string out, err;
    Pipe pipe(shell("cat; echo done >&2"));
    pipe.stdinMode = STREAM_PIPE;
    pipe.stdinWriter = feed(std::string(5000, 'z'), 1000);
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(out);
    pipe.stderrMode = STREAM_PIPE;
    pipe.stderrReader = makeStringCollector(err);
    int32_t status = pipe.launch();
    for (int descriptor : filler)
        close(descriptor);

    EXPECT_EQ(0, status);
    EXPECT_EQ(std::string(5000, 'z'), out);
    EXPECT_EQ("done\n", err);
}

// The refused launch leaves the running one intact: its command ends only
// after the refusal, and the run still learns of that end.
TEST(PipeTest, LaunchFromInsideARunIsRefused) {
    std::string refusal;
    void (*handlerBefore)(int) = nullptr;
    void (*handlerAfter)(int) = nullptr;
    Pipe inner(CommandSpec("/bin/true"));
    Pipe outer(shell("echo x; cat"));
    outer.stdinMode = STREAM_PIPE;
    // Gives no bytes and keeps the input open until the refusal has been recorded, then returns
    // false. This holds cat, and with it the outer run, alive until the inner launch has been
    // tried.
    outer.stdinWriter = [&refusal](std::vector<char>&) { return refusal.empty(); };
    outer.stdoutMode = STREAM_PIPE;
    outer.stdoutReader = [&](const std::vector<char>&) {
        // The SIGCHLD handler is noted before and after the attempt. A refused launch that
        // replaced or removed it would leave the outer run unable to notice the end of cat.
        handlerBefore = currentHandler(SIGCHLD);
        try {
            inner.launch();
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
        handlerAfter = currentHandler(SIGCHLD);
        EXPECT_EQ(handlerBefore, handlerAfter);
    };
    EXPECT_EQ(0, outer.launch());
    EXPECT_EQ("ProcessSetCatcher instance has been installed already", refusal);
    // The refusal came before anything was started and does not count as the one permitted launch,
    // so the same pipe can run afterwards.
    EXPECT_TRUE(inner.results.empty());
    EXPECT_EQ(0, inner.launch());
}

TEST(PipeTest, LaunchOnlyOncePerAssignedPipe) {
    Pipe pipe(shell("exit 2"));
    // The constructor puts in one command, so an empty pipeline has to be made by removing it.
    pipe.commands.clear();
    try {
        pipe.launch();
        ADD_FAILURE() << "an empty pipe launched";
    } catch (const std::logic_error& error) {
        EXPECT_EQ("No processes to launch were assigned so far", std::string(error.what()));
    }

    // Assigning a new Pipe also replaces the mark that it was launched, so the variable can be
    // used for another run.
    pipe = Pipe(shell("exit 2"));
    EXPECT_EQ(2 << 8, pipe.launch());
    try {
        pipe.launch();
        ADD_FAILURE() << "launched twice";
    } catch (const std::logic_error& error) {
        EXPECT_EQ("the pipe has been launched already", std::string(error.what()));
    }
    // The refused second launch left the results of the first as they were.
    EXPECT_EQ(1u, pipe.results.size());

    pipe = Pipe(shell("exit 4"));
    EXPECT_EQ(4 << 8, pipe.launch());
}

TEST(PipeTest, InvalidStreamModeFailsBeforeAnyProcess) {
    TemporaryDirectory directory;
    // STREAM_TO_STDOUT makes sense for stderr alone and is refused for the other two streams; -6
    // is no valid mode for any. The streams before the tested one are valid in each row, so the
    // message names the right one.
    struct Case {
        StreamMode stdinMode, stdoutMode, stderrMode;
        std::string message;
    } cases[] = {
        {STREAM_TO_STDOUT, STREAM_INHERIT, STREAM_INHERIT, "invalid FD for stdin"},
        {-6, STREAM_INHERIT, STREAM_INHERIT, "invalid FD for stdin"},
        {STREAM_DEVNULL, STREAM_TO_STDOUT, STREAM_INHERIT, "invalid FD for stdout"},
        {STREAM_DEVNULL, STREAM_DEVNULL, -6, "invalid FD for stderr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The command would leave a file in its working directory, which is how the test can tell
        // that no process ran, beyond the empty results.
        Pipe pipe(shell("touch started"));
        pipe.workingDirectory = directory.path;
        pipe.stdinMode = c.stdinMode;
        pipe.stdoutMode = c.stdoutMode;
        pipe.stderrMode = c.stderrMode;
        try {
            pipe.launch();
            ADD_FAILURE() << "launched";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(c.message, std::string(error.what()));
        }
        EXPECT_TRUE(pipe.results.empty());
        EXPECT_NE(0, access((directory.path + "/started").c_str(), F_OK));
    }
}

// Failures before the exec come back as exceptions, never as a status.
TEST(PipeTest, StartFailuresComeBackAsExceptions) {
    const std::string enoent = strerror(ENOENT);
    const char* const environment[] = {"PATH=/bin:/usr/bin", nullptr};
    // A row changes a pipe that is otherwise ready and names the exact exception type, its text
    // and the number of commands already started. The prefix tells the way taken: execv for a name
    // with a slash, execvp for a bare name, execve once an environment is given. In that last case
    // "true" is not found, although the given PATH contains it.
    struct Case {
        const char* name;
        std::function<void(Pipe&)> prepare;
        const std::type_info& type;
        std::string text;
        size_t started;
    } cases[] = {
        {"missing program by path",
         [](Pipe& pipe) { pipe.commands[0] = CommandSpec("/nonexistent/program"); },
         typeid(SystemError), "execv: " + enoent + ": " + enoent, 0},
        {"missing program along PATH",
         [](Pipe& pipe) { pipe.commands[0] = CommandSpec("halvo-no-such-program"); },
         typeid(SystemError), "execvp: " + enoent + ": " + enoent, 0},
        {"with an environment nothing is searched",
         [&environment](Pipe& pipe) {
             pipe.commands[0] = CommandSpec("true");
             pipe.environment = environment;
         },
         typeid(SystemError), "execve: " + enoent + ": " + enoent, 0},
        {"missing working directory",
         [](Pipe& pipe) { pipe.workingDirectory = "/nonexistent/directory"; },
         typeid(SystemError), "cwd chdir: " + enoent + ": " + enoent, 0},
        {"second command missing",
         [](Pipe& pipe) { pipe.commands.push_back(CommandSpec("/nonexistent/second")); },
         typeid(SystemError), "execv: " + enoent + ": " + enoent, 1},
        {"hook throws a runtime error",
         [](Pipe& pipe) { pipe.preExec = [] { throw std::runtime_error("hook refused"); }; },
         typeid(std::runtime_error), "hook refused", 0},
        {"hook throws another exception",
         [](Pipe& pipe) { pipe.preExec = [] { throw std::logic_error("hook logic"); }; },
         typeid(std::exception), std::exception().what(), 0},
        {"hook throws a value",
         [](Pipe& pipe) { pipe.preExec = [] { throw 42; }; },
         typeid(std::runtime_error), "unknown error", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        Pipe pipe(shell("echo ran"));
        pipe.stdinMode = STREAM_DEVNULL;
        pipe.stdoutMode = STREAM_PIPE;
        pipe.stdoutReader = makeStringCollector(out);
        // Applied last, so that a row can override the settings above it.
        c.prepare(pipe);
        try {
            pipe.launch();
            ADD_FAILURE() << "launched";
        } catch (const std::exception& error) {
            // typeid compares the exact type, which a catch clause would not. A runtime_error from
            // the hook keeps type and text, another std::exception comes back as plain
            // std::exception without its text, and a thrown value becomes a runtime_error saying
            // "unknown error".
            EXPECT_EQ(c.type, typeid(error)) << typeid(error).name();
            EXPECT_EQ(c.text, std::string(error.what()));
            if (const SystemError* system = dynamic_cast<const SystemError*>(&error)) {
                EXPECT_EQ(ENOENT, system->errorNumber());
            }
        }
        EXPECT_EQ("", out);
        // Only the row with the missing second command gives 1: the first command was running when
        // the second failed. The other rows fail on their first command and leave no entry.
        EXPECT_EQ(c.started, pipe.results.size());
    }
}

// The program starts with our mask and dispositions, not with SIGCHLD
// blocked as during the start; ours are back after the run.
TEST(PipeTest, ProgramStartsWithTheCallersSignalMask) {
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // Blocking SIGUSR1 gives the mask a recognisable bit; an empty mask would not show whether it
    // had been passed on.
    ASSERT_EQ(0, sigprocmask(SIG_BLOCK, &usr1, &before));
    std::string ours = readFile("/proc/self/status");

    std::string childStatus;
    Pipe pipe(CommandSpec("cat", "/proc/self/status"));
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(childStatus);
    EXPECT_EQ(0, pipe.launch());
    // Read before the old mask returns on the next line, since it is compared with the state taken
    // before the run.
    std::string after = readFile("/proc/self/status");
    sigprocmask(SIG_SETMASK, &before, nullptr);

    // The mask is hexadecimal with signal n at bit n - 1. SIGUSR1 is 10 on common Linux platforms,
    // so bit 9 gives 200; SIGCHLD, number 17 there, would add 10000 if it were still blocked.
    EXPECT_EQ("SigBlk:\t0000000000000200", collectedStatusLine(childStatus, "SigBlk"));
    EXPECT_EQ(collectedStatusLine(ours, "SigBlk"), collectedStatusLine(childStatus, "SigBlk"));
    EXPECT_EQ(collectedStatusLine(ours, "SigIgn"), collectedStatusLine(childStatus, "SigIgn"));
    EXPECT_EQ(collectedStatusLine(ours, "SigBlk"), collectedStatusLine(after, "SigBlk"));
    EXPECT_EQ(collectedStatusLine(ours, "SigIgn"), collectedStatusLine(after, "SigIgn"));
}

// A child that fails before its exec ends at once: our buffered output,
// atexit handlers and static destructors run once, in our process only.
TEST(PipeTest, FailedChildRunsNothingOfTheCaller) {
    std::string out;
    // The probe writes to a pipe here, so its stdout is fully buffered and its first line is still
    // in memory when it forks. A child leaving through exit() would print that line again.
    Pipe pipe(CommandSpec(HALVO_EXIT_PROBE));
    pipe.stdinMode = STREAM_DEVNULL;
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(out);
    EXPECT_EQ(0, pipe.launch());
    const std::string enoent = strerror(ENOENT);
    // Each line is expected once. The handler comes before the destructor because exit() works
    // backwards, and the static object was constructed before main registered the handler.
    EXPECT_EQ("buffered before launch\n"
              "caught: execv: " + enoent + ": " + enoent + "\n"
              "atexit handler\n"
              "static destructor\n",
              out);
}

// A program file without an interpreter line: found along PATH it is run by
// the shell, as execvp does; named by its path it is refused, as execv does.
TEST(PipeTest, ScriptWithoutInterpreterLineRunsOnlyAlongPath) {
    TemporaryDirectory directory;
    const std::string script = directory.path + "/halvo-plain-script";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is executed.
    std::ofstream(script) << "echo ran\n";
    ASSERT_EQ(0, chmod(script.c_str(), 0700));
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    const std::string savedPath = getenv("PATH");
    // The temporary directory comes first; the system directories stay so that ordinary commands
    // are still found.
    ASSERT_EQ(0, setenv("PATH", (directory.path + ":/usr/bin:/bin").c_str(), 1));

    std::string out;
    Pipe alongPath(CommandSpec("halvo-plain-script"));
    alongPath.stdoutMode = STREAM_PIPE;
    alongPath.stdoutReader = makeStringCollector(out);
    EXPECT_EQ(0, alongPath.launch());
    EXPECT_EQ("ran\n", out);

    // Braces are needed: with parentheses the line would declare a function named byPath that
    // takes a CommandSpec.
    Pipe byPath{CommandSpec(script)};
    byPath.stdoutMode = STREAM_PIPE;
    byPath.stdoutReader = makeStringCollector(out);
    try {
        byPath.launch();
        ADD_FAILURE() << "launched";
    } catch (const SystemError& error) {
        EXPECT_EQ(ENOEXEC, error.errorNumber());
        EXPECT_EQ("execv: " + std::string(strerror(ENOEXEC)) + ": " + strerror(ENOEXEC),
                  std::string(error.what()));
    }
    // Still the text of the first run alone, so the refused script printed nothing.
    EXPECT_EQ("ran\n", out);
    setenv("PATH", savedPath.c_str(), 1);
}
