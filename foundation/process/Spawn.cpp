#include "foundation/process/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/syslib/child_streams.h"

extern char** environ;

namespace halvo {
namespace process {

namespace {

// The attributes and file actions of one start, destroyed with it.
class SpawnSetup {
public:
    SpawnSetup() {
        attributesMade = ::posix_spawnattr_init(&attributes) == 0;
        actionsMade = ::posix_spawn_file_actions_init(&actions) == 0;
    }
    ~SpawnSetup() {
        if (attributesMade)
            ::posix_spawnattr_destroy(&attributes);
        if (actionsMade)
            ::posix_spawn_file_actions_destroy(&actions);
        for (int descriptor : lifted) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool attributesMade;
    bool actionsMade;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    // The caller's copies of sources that lay on another stream's number.
    int lifted[3] = {-1, -1, -1};
};

// glibc's posix_spawn leaves its own signals (those below SIGRTMIN that
// sigaddset refuses) ignored in the child, and an ignored signal stays
// ignored across the exec; a forked child would start the program with
// their default action. Asking for the default action of just those gives
// the program what fork would have given it. The set is written bit by
// bit, as the kernel reads it, since sigaddset does not take them.
void addGlibcSignals(sigset_t* set) {
    const int bits = static_cast<int>(8 * sizeof(unsigned long));
    unsigned long* words = reinterpret_cast<unsigned long*>(set);
    for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal)
        words[(signal - 1) / bits] |= 1UL << ((signal - 1) % bits);
}

// 0, or the error number of the first step that failed.
int describe(const SpawnRequest& request, SpawnSetup& setup) {
    if (!setup.attributesMade || !setup.actionsMade)
        return ENOMEM;
    posix_spawn_file_actions_t* actions = &setup.actions;
    int sources[3];
    for (int stream = 0; stream < 3; ++stream) {
        sources[stream] = request.streams[stream];
        // kDevNull has the value of LIFT_FAILED: only a descriptor is lifted.
        if (sources[stream] < 0)
            continue;
        sources[stream] = lift_standard_descriptor(sources[stream], stream);
        if (sources[stream] == LIFT_FAILED)
            return errno;
        if (sources[stream] != request.streams[stream])
            setup.lifted[stream] = sources[stream];
    }
    for (int stream = 0; stream < 3; ++stream) {
        int failure = 0;
        if (sources[stream] == SpawnRequest::kDevNull)
            failure = ::posix_spawn_file_actions_addopen(actions, stream, "/dev/null", O_RDWR, 0);
        else if (sources[stream] == SpawnRequest::kClosed)
            failure = ::posix_spawn_file_actions_addclose(actions, stream);
        else if (sources[stream] >= 0)
            failure = ::posix_spawn_file_actions_adddup2(actions, sources[stream], stream);
        if (failure != 0)
            return failure;
    }
    if (request.stderrToStdout) {
        if (int failure = ::posix_spawn_file_actions_adddup2(actions, 1, 2))
            return failure;
    }
    // The directory before any descriptor is closed: the one to change to
    // may be among them.
    if (request.workingDirectory != nullptr) {
        if (int failure = ::posix_spawn_file_actions_addchdir_np(actions, request.workingDirectory))
            return failure;
    }
    if (request.workingDirectoryDescriptor >= 0) {
        if (int failure = ::posix_spawn_file_actions_addfchdir_np(actions, request.workingDirectoryDescriptor))
            return failure;
    }
    std::vector<int> kept;
    for (int i = 0; i < request.keptCount; ++i) {
        if (request.keptDescriptors[i] >= 3)
            kept.push_back(request.keptDescriptors[i]);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (request.closeFrom3) {
        // The gaps between kept descriptors are closed one by one (a number
        // that is not open is no failure of a close action), the rest at once.
        int next = 3;
        for (int descriptor : kept) {
            for (; next < descriptor; ++next) {
                if (int failure = ::posix_spawn_file_actions_addclose(actions, next))
                    return failure;
            }
            next = descriptor + 1;
        }
        if (int failure = ::posix_spawn_file_actions_addclosefrom_np(actions, next))
            return failure;
    }
    // A descriptor placed on its own number loses close-on-exec.
    for (int descriptor : kept) {
        if (int failure = ::posix_spawn_file_actions_adddup2(actions, descriptor, descriptor))
            return failure;
    }
    short flags = POSIX_SPAWN_SETSIGDEF;
    sigset_t defaults;
    sigemptyset(&defaults);
    addGlibcSignals(&defaults);
    if (int failure = ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults))
        return failure;
    if (request.newSession)
        flags |= POSIX_SPAWN_SETSID;
    if (request.mask != nullptr) {
        flags |= POSIX_SPAWN_SETSIGMASK;
        if (int failure = ::posix_spawnattr_setsigmask(&setup.attributes, request.mask))
            return failure;
    }
    return ::posix_spawnattr_setflags(&setup.attributes, flags);
}

}  // namespace

pid_t spawnProgram(const SpawnRequest& request) {
    const int savedErrno = errno;
    SpawnSetup setup;
    int failure = describe(request, setup);
    pid_t pid = -1;
    if (failure == 0) {
        char* const* environment = request.environment != nullptr ? request.environment : environ;
        failure = request.searchPath
                      ? ::posix_spawnp(&pid, request.program, &setup.actions, &setup.attributes,
                                       request.arguments, environment)
                      : ::posix_spawn(&pid, request.program, &setup.actions, &setup.attributes,
                                      request.arguments, environment);
    }
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    errno = savedErrno;
    return pid;
}

// The status of a child whose body let an exception out: a fatal error's
// own exit status, 1 for any other exception.
int statusOfEscapedException() noexcept {
    try {
        throw;
    } catch (const FatalExit& fatal) {
        return fatal.status();
    } catch (...) {
        return 1;
    }
}

pid_t runInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    int status = 1;
    try {
        status = body();
    } catch (...) {
        status = statusOfEscapedException();
    }
    std::fflush(nullptr);
    ::_exit(status);
}

FILE* openShellPipe(const char* command, const char* mode, pid_t* pid) {
    *pid = -1;
    const bool reading = mode[0] == 'r';
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    // The child's stream: 1 (it writes what we read) or 0.
    const int childStream = reading ? 1 : 0;
    const int childEnd = ends[reading ? 1 : 0];
    const int ourEnd = ends[reading ? 0 : 1];
    char* arguments[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                         const_cast<char*>(command), nullptr};
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = arguments;
    request.streams[childStream] = childEnd;
    // As popen, a shell that cannot be started is no child: no fork is
    // made to report it.
    const pid_t child = spawnProgram(request);
    const int startError = errno;
    ::close(childEnd);
    FILE* stream = child > 0 ? ::fdopen(ourEnd, reading ? "r" : "w") : nullptr;
    if (stream == nullptr) {
        const int error = child > 0 ? errno : startError;
        ::close(ourEnd);
        if (child > 0)
            waitForChild(child, nullptr, 0);
        errno = error;
        return nullptr;
    }
    *pid = child;
    return stream;
}

int closeShellPipe(FILE* stream, pid_t pid) {
    std::fclose(stream);
    int status = 0;
    return waitForChild(pid, &status, 0) == pid ? status : -1;
}

pid_t waitForChild(pid_t pid, int* status, int options) {
    pid_t ended;
    do
        ended = ::waitpid(pid, status, options);
    while (ended < 0 && errno == EINTR);
    return ended;
}

}  // namespace process
}  // namespace halvo
