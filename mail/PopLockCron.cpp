#include "mail/PopLockCron.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "foundation/syslib/child_streams.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/kill_seam.h"
#include "foundation/syslib/owned_fd.h"
#include "foundation/syslib/str_util.h"

namespace halvo {
namespace mail {

namespace {

const char kCrontab[] = "/usr/bin/crontab";

struct FreeText {
    void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// An active line that runs command: it contains the command text and its
// first character other than blank, tab and newline is not "#".
bool isEntryLine(const std::string& line, const std::string& command)
{
    if (line.find(command) == std::string::npos)
        return false;
    const std::string::size_type first = line.find_first_not_of(" \t\n");
    return first == std::string::npos || line[first] != '#';
}

// The crontab text of user: true with *text set (empty for a user without
// a crontab), false after a message when it could not be read.
bool readCrontab(const std::string& user, std::string* text)
{
    char* out = nullptr;
    char* err = nullptr;
    const int result = fork_execl_getouterr(&out, &err, kCrontab, "crontab", "-l", "-u", user.c_str(),
                                            static_cast<char*>(nullptr));
    Text output(out);
    Text errors(err);
    if (result == 0) {
        *text = output ? output.get() : "";
        return true;
    }
    const std::string message = errors ? errors.get() : "";
    if (result == 1 && message == "no crontab for " + user + "\n") {
        text->clear();
        return true;
    }
    std::string reason = message;
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    if (reason.empty())
        reason = result < 0 ? "killed by a signal" : "exit status " + std::to_string(result);
    halvo_log(LOG_ERR, "Failed to read crontab for user '%s': %s\n", user.c_str(), reason.c_str());
    return false;
}

// The new crontab: the lines of current with the entry lines of command
// replaced as setCronEntry describes.
std::string editCrontab(const std::string& current, const std::string& command, const std::string* line)
{
    std::string edited;
    bool written = false;
    std::string::size_type begin = 0;
    while (begin < current.size()) {
        std::string::size_type end = current.find('\n', begin);
        end = end == std::string::npos ? current.size() : end + 1;
        std::string text = current.substr(begin, end - begin);
        begin = end;
        if (isEntryLine(text, command)) {
            if (line != nullptr && !written) {
                edited += *line + "\n";
                written = true;
            }
            continue;
        }
        if (text.back() != '\n')
            text += '\n';
        edited += text;
    }
    if (line != nullptr && !written)
        edited += *line + "\n";
    return edited;
}

// Runs "crontab -u USER -" with text on its stdin: 0, or -1 after a message.
// The text is a finished file before crontab starts: crontab installs what
// it read when its input ends, and a pipe ends early when we are killed.
int writeCrontab(const std::string& user, const std::string& text)
{
    const OwnedFd input(anonymous_file_with(text.data(), text.size()));
    if (!input.ok()) {
        halvo_log(LOG_ERR, "Unable to execute: %s\n", ("crontab -u " + user + " -").c_str());
        return -1;
    }
    const pid_t pid = fork_execl_pipes(input.get(), STDOUT_FILENO, STDERR_FILENO, kCrontab, "crontab", "-u",
                                       user.c_str(), "-", static_cast<char*>(nullptr));
    kill_seam_point("HALVO_KILL_AFTER_CRONTAB_START");
    if (wait_child(pid, "crontab") != 0) {
        halvo_log(LOG_ERR, "Failed to set new crontab for user '%s'\n", user.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

std::string PopLockCleanupCronLine(int interval, int start)
{
    const int step = std::min(std::max(interval, 1), 60);
    std::string minutes = std::to_string(start);
    for (int minute = start + step; minute < 60; minute += step)
        minutes += "," + std::to_string(minute);
    return minutes + "\t*\t*\t*\t*\t" + kPopLockCleanupCommand;
}

int setCronEntry(const std::string& user, const std::string& command, const std::string* line)
{
    std::string current;
    if (!readCrontab(user, &current))
        return -1;
    return writeCrontab(user, editCrontab(current, command, line));
}

int setPopLockCleanupCron(int interval)
{
    if (interval <= 0)
        return setCronEntry("root", kPopLockCleanupCommand, nullptr);
    const int step = std::min(interval, 60);
    const std::string line = PopLockCleanupCronLine(step, random_below(step));
    return setCronEntry("root", kPopLockCleanupCommand, &line);
}

}  // namespace mail
}  // namespace halvo
