/*
 * Finds processes by walking /proc, by reading pid files or by running system tools, and sends
 * them signals. proc_scan goes through the numeric directories of /proc, fills a record by the
 * caller's flags and hands it to a callback that decides whether to go on; proc_find_by_name is
 * built on this. pid_file_process_running joins read_pid_file with proc_find_pid. pidof_running,
 * killall_signal and send_signal_field start child programs, and the last of them reads the output
 * of ps line by line. Directory names, pid files and ps lines all get their numbers checked by
 * parse_pid.
 */
#include "foundation/syslib/proc_scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/owned_fd.h"

namespace {

constexpr const char *kPs = "/bin/ps";
constexpr const char *kKillall = "/usr/bin/killall";
constexpr const char *kPidofPaths[] = {"/sbin/pidof", "/bin/pidof"};

struct DirCloser {
    void operator()(DIR *directory) const { closedir(directory); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

using Descriptor = halvo::OwnedFd;

// The whole content of a file below /proc/<pid>/; false when it cannot be
// opened or read.
bool read_proc_file(int pid_directory, const char *name, std::string &content)
{
    Descriptor file(openat(pid_directory, name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return false;
    content.clear();
    char buffer[4096];
    for (;;) {
        // Files of /proc are produced as they are read and give no useful size beforehand, so only
        // a read of 0 bytes marks the end.
        const ssize_t length = read(file.get(), buffer, sizeof buffer);
        if (length < 0)
            return false;
        if (length == 0)
            return true;
        content.append(buffer, static_cast<size_t>(length));
    }
}

// The target of a symbolic link below /proc/<pid>/, however long.
bool read_proc_link(int pid_directory, const char *name, std::string &target)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlinkat(pid_directory, name, buffer.data(), buffer.size());
        if (length < 0)
            return false;
        // readlinkat cuts a long target without an error. A completely filled buffer may therefore
        // hold a cut one, and the call is repeated with twice the room: 256, 512, 1024.
        if (static_cast<size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A decimal number of digits only, above 0 and within the range of a pid;
// -1 otherwise. end receives the first byte after the digits.
pid_t parse_pid(const char *text, const char **end)
{
    const char *cursor = text;
    long long value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        value = value * 10 + (*cursor - '0');
        // Checked after each digit, so value never exceeds INT_MAX before the next multiplication
        // and cannot overflow. On this return end stays unset; callers must test the result before
        // they look at it.
        if (value > INT_MAX)
            return -1;
        ++cursor;
    }
    if (end != nullptr)
        *end = cursor;
    if (cursor == text || value <= 0)
        return -1;
    return static_cast<pid_t>(value);
}

// The stat line is "<pid> (<name>) <state> <ppid> ...". The name is what
// the process set itself and may hold blanks and parentheses, so it ends at
// the last ")" of the line.
bool parse_stat(const std::string &stat, std::string &name, pid_t &ppid)
{
    // For "12 (a) b) S 1" the first "(" and the last ")" give the name "a) b", and the scan behind
    // it reads state S and parent 1.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
        return false;
    ppid = parent;
    return true;
}

// The real, effective and saved ids of the "Uid:" or "Gid:" line of the
// status file (the fourth number, the file-system id, is not kept).
bool parse_id_line(const std::string &status, const char *label, unsigned long ids[3])
{
    const size_t label_length = strlen(label);
    // The label is compared at line starts only, so the same text inside another line does not
    // count.
    for (size_t line = 0; line < status.size(); line = status.find('\n', line) + 1) {
        if (status.compare(line, label_length, label) == 0) {
            unsigned long file_system = 0;
            return sscanf(status.c_str() + line + label_length, " %lu %lu %lu %lu", &ids[0],
                          &ids[1], &ids[2], &file_system) == 4;
        }
        // Without this stop a last line that lacks a line feed would turn npos + 1 into 0 and
        // start the search over.
        if (status.find('\n', line) == std::string::npos)
            break;
    }
    return false;
}

// The storage behind one record: the record's texts point into it.
struct RecordStorage {
    // The strings must stay unchanged and in place once the record points to them, since growing
    // or moving them could leave those pointers dangling.
    std::string name;
    std::string exe;
    std::string cmdline;
    std::vector<char *> argv;
};

// Fills the record of pid by flags; false when the process is to be skipped.
bool fill_record(int proc_directory, const char *entry, int flags, proc_record &record,
                 RecordStorage &storage)
{
    // The files below are opened through this one descriptor, so they belong to the same process
    // even if the pid is given to a new one meanwhile. A process that has ended since the listing
    // fails here or at a later read and is skipped.
    Descriptor pid_directory(openat(proc_directory, entry, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (pid_directory.get() < 0)
        return false;
    // Name and parent come from the same line, so either flag fills both.
    if (flags & (PROC_SCAN_NAME | PROC_SCAN_PARENT)) {
        std::string stat;
        if (!read_proc_file(pid_directory.get(), "stat", stat) ||
            !parse_stat(stat, storage.name, record.ppid))
            return false;
        record.name = &storage.name[0];
    }
    if (flags & PROC_SCAN_EXE) {
        // Kernel threads have no readable exe link, so a scan that asks for it leaves them out, as
        // it does processes the caller may not inspect.
        if (!read_proc_link(pid_directory.get(), "exe", storage.exe))
            return false;
        record.exe = &storage.exe[0];
    }
    if (flags & PROC_SCAN_CMDLINE) {
        if (!read_proc_file(pid_directory.get(), "cmdline", storage.cmdline))
            return false;
        // Each argument ends with a NUL; a process that rewrote its command
        // line may leave the last one without.
        if (!storage.cmdline.empty() && storage.cmdline.back() != '\0')
            storage.cmdline.push_back('\0');
        // The NUL at the end makes each find succeed. "ls", NUL, "-l", NUL is 6 bytes: arguments
        // start at 0 and 3, and the next start, 6, ends the loop. An empty command line gives no
        // arguments.
        for (size_t at = 0; at < storage.cmdline.size(); at = storage.cmdline.find('\0', at) + 1)
            storage.argv.push_back(&storage.cmdline[at]);
        // The terminator goes in before data() is taken, because push_back may move the array.
        storage.argv.push_back(nullptr);
        record.argv = storage.argv.data();
    }
    if (flags & (PROC_SCAN_UIDS | PROC_SCAN_GIDS)) {
        std::string status;
        if (!read_proc_file(pid_directory.get(), "status", status))
            return false;
        unsigned long uids[3];
        unsigned long gids[3];
        if (!parse_id_line(status, "Uid:", uids) || !parse_id_line(status, "Gid:", gids))
            return false;
        record.ruid = static_cast<uid_t>(uids[0]);
        record.euid = static_cast<uid_t>(uids[1]);
        record.suid = static_cast<uid_t>(uids[2]);
        record.rgid = static_cast<gid_t>(gids[0]);
        record.egid = static_cast<gid_t>(gids[1]);
        record.sgid = static_cast<gid_t>(gids[2]);
    }
    return true;
}

// Returns 1 to let proc_scan go on and 0 to stop it at the first match. It needs PROC_SCAN_EXE, as
// record->exe is null without it.
int find_exe_callback(const proc_record *record, void *data)
{
    auto *wanted = static_cast<std::pair<const char *, pid_t> *>(data);
    if (strcmp(record->exe, wanted->first) != 0)
        return 1;
    wanted->second = record->pid;
    return 0;
}

}  // namespace

// Returns -1 when /proc cannot be opened, otherwise the callback's last value, or 1 if it was
// never called. A value of 0 or less ends the scan; a positive one continues it.
int proc_scan(int flags, proc_scan_callback callback, void *data)
{
    DirHandle proc(opendir("/proc"));
    if (!proc) {
        halvo_log(LOG_ERR, "unable to open /proc filesystem: %s\n", strerror(errno));
        return -1;
    }
    int result = 1;
    while (dirent *entry = readdir(proc.get())) {
        const char *end = nullptr;
        const pid_t pid = parse_pid(entry->d_name, &end);
        // The order matters: end is still null when parse_pid gave up on a number that is too
        // large. Names such as "self" or "12a" are passed over here.
        if (pid <= 0 || *end != '\0')
            continue;
        // Some file systems do not report the entry type; an unknown one is let through, and
        // O_DIRECTORY in fill_record turns away what is no directory.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        // Fields that flags did not ask for keep -1 or null.
        proc_record record = {pid,
                              static_cast<pid_t>(-1),
                              static_cast<uid_t>(-1),
                              static_cast<uid_t>(-1),
                              static_cast<uid_t>(-1),
                              static_cast<gid_t>(-1),
                              static_cast<gid_t>(-1),
                              static_cast<gid_t>(-1),
                              nullptr,
                              nullptr,
                              nullptr};
        // Lives for one turn of the loop, so a callback must copy any text it wants to keep.
        RecordStorage storage;
        if (!fill_record(dirfd(proc.get()), entry->d_name, flags, record, storage))
            continue;
        result = callback(&record, data);
        if (result <= 0)
            break;
    }
    return result;
}

// Returns 0 when the process exists and 1 when it does not. Signal 0 delivers nothing and only
// makes the checks; EPERM means the process is there but belongs to someone else.
int proc_find_pid(pid_t pid)
{
    // kill takes 0 and negative numbers as process groups or as every process, so they must not
    // reach it.
    if (pid <= 0)
        return 1;
    return kill(pid, 0) == 0 || errno == EPERM ? 0 : 1;
}

// Gives the first process whose exe link equals path exactly, or -1 when there is none or the scan
// fails.
pid_t proc_find_by_name(const char *path)
{
    if (path == nullptr)
        return -1;
    std::pair<const char *, pid_t> wanted(path, -1);
    if (proc_scan(PROC_SCAN_EXE, find_exe_callback, &wanted) < 0)
        return -1;
    return wanted.second;
}

// The caller owns the returned text and releases it with free(); null means that the link could
// not be read.
char *proc_exe_of_pid(pid_t pid)
{
    if (pid <= 0)
        return nullptr;
    const std::string directory = "/proc/" + std::to_string(pid);
    Descriptor pid_directory(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string target;
    if (pid_directory.get() < 0 || !read_proc_link(pid_directory.get(), "exe", target))
        return nullptr;
    return strdup(target.c_str());
}

pid_t read_pid_file(const char *path)
{
    Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        // A missing pid file is the ordinary sign of a stopped service and is not logged.
        if (errno != ENOENT)
            halvo_log(LOG_ERR, "open() pidfile '%s' failed: %s", path, strerror(errno));
        return -1;
    }
    // Postfix pads its pid on the left to a width of 32 and more.
    char text[4096];
    const ssize_t length = read(file.get(), text, sizeof text - 1);
    if (length < 0) {
        halvo_log(LOG_ERR, "read from pidfile '%s' failed", path);
        return -1;
    }
    text[length] = '\0';
    const char *start = text;
    while (*start == ' ' || *start == '\t' || *start == '\n')
        ++start;
    // No end is asked for, so text after the digits is ignored: "  123" and a line feed give 123.
    return parse_pid(start, nullptr);
}

// An unreadable or malformed file gives -1, which proc_find_pid answers with 1, not running.
int pid_file_process_running(const char *path)
{
    return proc_find_pid(read_pid_file(path));
}

int pidof_running(const char *name)
{
    // Debian keeps pidof in /bin only; other systems in /sbin.
    const char *pidof = kPidofPaths[0];
    for (const char *candidate : kPidofPaths) {
        if (access(candidate, X_OK) == 0) {
            pidof = candidate;
            break;
        }
    }
    const char *argv[] = {pidof, name, nullptr};
    return fork_execv_report(pidof, const_cast<char *const *>(argv), 1);
}

int killall_signal(const char *name, int signal)
{
    // Wide enough for the dash, any int and the closing NUL.
    char option[16];
    snprintf(option, sizeof option, "-%d", signal);
    return fork_execl_report(kKillall, option, name, static_cast<char *>(nullptr));
}

// Signals each process whose ps line contains pattern. Returns the number of such processes, or -1
// when the pattern is empty or ps fails.
int send_signal_field(const char *field, const char *pattern, int signal)
{
    // strstr finds an empty pattern everywhere, so without this check every listed process would
    // be signalled.
    if (pattern == nullptr || pattern[0] == '\0') {
        errno = 0;
        emit_error_message(0, 0, "send_signal_field(): empty pattern");
        return -1;
    }
    const std::string columns = std::string("pid,") + (field != nullptr ? field : "");
    char *output = nullptr;
    const int status = fork_execl_getout(&output, kPs, kPs, "-Aww", "-o", columns.c_str(),
                                         static_cast<char *>(nullptr));
    std::unique_ptr<char, decltype(&free)> owned(output, free);
    if (status != 0) {
        fprintf(stderr, "%s\n", output != nullptr ? output : "");
        fflush(stderr);
        errno = 0;
        emit_error_message(0, 0, "send_signal_field(): %s failed", kPs);
        return -1;
    }
    if (output == nullptr)
        return 0;

    // ps never passes on a line feed of a command (it shows one as a blank),
    // so no process can begin a line of its own: each line starts with the
    // pid ps put there.
    const char *heading_end = strchr(output, '\n');
    // Skips the heading, so that a pattern such as "PID" cannot match it.
    const char *cursor = heading_end != nullptr ? heading_end + 1 : output + strlen(output);
    int count = 0;
    while (const char *match = strstr(cursor, pattern)) {
        // Walks back from the match to the start of its line, where the pid stands, but not past
        // cursor.
        const char *line = match;
        while (line > cursor && line[-1] != '\n')
            --line;
        const char *line_end = strchr(match, '\n');
        if (line_end == nullptr)
            line_end = match + strlen(match);
        const char *digits = line;
        while (*digits == ' ' || *digits == '\t')
            ++digits;
        const char *after = nullptr;
        const pid_t pid = parse_pid(digits, &after);
        // The digits must be followed by a blank, so a line of another shape is reported and no
        // signal is sent for it.
        if (pid <= 0 || (*after != ' ' && *after != '\t')) {
            errno = 0;
            emit_error_message(0, 0, "send_signal_field(): malformed ps output: %.*s",
                               static_cast<int>(line_end - line), line);
        } else {
            // Counted before kill, so the result includes processes that could not be signalled.
            ++count;
            if (kill(pid, signal) != 0) {
                // Kept at once, since the calls that follow may change errno.
                const int failure = errno;
                const char *reason = strerror(failure);
                emit_error_message(0, 0, "send_signal_field(): failed to kill %d: %s", pid, reason);
                halvo_log(LOG_INFO, "send_signal_field(): failed to kill %d: %s", pid, reason);
            }
        }
        if (*line_end == '\0')
            break;
        // Goes on behind the whole line, so a pattern that occurs twice in it brings one signal
        // only.
        cursor = line_end + 1;
    }
    return count;
}
