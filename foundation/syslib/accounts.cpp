/*
 * Manages system accounts by running the platform's tools (usermod, useradd, crontab, grep) as
 * child processes and by changing the identity of the current process. Changes that need an idle
 * account first end the user's processes, and those that touch a jailed user lift the jail before
 * usermod and restore it afterwards. Many failures are returned as a nonzero result, but empty
 * names and unknown users often end the whole program, so callers must check which applies. State
 * passes between steps through the password database, which is read again on each lookup.
 */
#include "foundation/syslib/accounts.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/process/Spawn.h"
#include "foundation/errors/FatalExit.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/fs_util.h"

namespace {

constexpr const char *kUsermod = "/usr/sbin/usermod";
constexpr const char *kUseradd = "/usr/sbin/useradd";
constexpr const char *kCrontab = "/usr/bin/crontab";

// A user name is empty when it is null or does not begin with a letter or
// digit.
bool is_empty_name(const char *name)
{
    // The ASCII test comes first, so bytes above 127 are refused whatever the locale. A name such
    // as "-u" is refused too, which keeps an accepted name from being read as an option by the
    // tools.
    return name == nullptr || !isascii(static_cast<unsigned char>(name[0])) ||
           !isalnum(static_cast<unsigned char>(name[0]));
}

// The password entry of name without a message of its own.
struct passwd *password_entry(const char *name)
{
    // The entry lives in static storage that the next lookup may overwrite, so callers copy the
    // fields they need first.
    return name == nullptr ? nullptr : getpwnam(name);
}

int usermod_lock(const char *option, const char *user)
{
    char *argv[] = {const_cast<char *>(kUsermod), const_cast<char *>(option), const_cast<char *>(user), nullptr};
    const int status = spawn_and_wait(kUsermod, argv);
    // 6: the user does not exist, which leaves nothing to lock or unlock.
    if (status != -1 && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 6))
        return 0;
    return -1;
}

// Runs a tool with stdin and stderr on /dev/null, stdout ours.
int run_silently(const char *path, const char *a, const char *b, const char *c)
{
    // The path is given twice: once as the program to run and once as its argv[0].
    const pid_t pid = fork_execl_pipes(-1, 1, -1, path, path, a, b, c, nullptr);
    return wait_child(pid, path);
}

// Whether a line of usermod's error output is noise of the relabelling
// (SELinux) step rather than a report about the user.
bool is_relabel_noise(const std::string &line)
{
    static const std::string relabel = "usermod: warning: unable to relabel";
    if (line.compare(0, relabel.size(), relabel) == 0)
        return true;
    // Both texts are required, so a missing file reported by usermod itself still reaches the
    // user.
    return line.find("restorecon") != std::string::npos &&
           line.find("No such file or directory") != std::string::npos;
}

// Ends the program with the message of a copy that could not be written,
// the cause (errno) after it, once the incomplete copy is removed.
[[noreturn]] void copy_failed(const char *name)
{
    // The unlink may change errno, so the cause of the failed write is kept across it.
    const int error = errno;
    unlink(name);
    errno = error;
    emit_fatal_message(1, "ERROR: Unable to create temp file '%s' name to store user crontab\n", name);
}

// The crontab of user as crontab -l prints it, without its leading comment
// lines, written to a new temporary file whose name goes to path. Returns
// 1 when the user has a crontab, 0 when crontab -l reports none (or fails).
// Every write of the copy is checked, its data reach the disk before it is
// closed, and a copy that cannot be written whole ends the process before
// anything is changed.
int save_crontab(const char *user, std::string &path)
{
    // This must be a writable array, because mkstemp replaces the X characters in place.
    char name[] = "/tmp/crontab-tmp-XXXXXX";
    const int saved = mkstemp(name);
    if (saved < 0)
        emit_fatal_message(1, "ERROR: Unable to create temp file '%s' name to store user crontab\n", name);
    path = name;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        emit_fatal_message(1, "ERROR: Unable to open crontab of user '%s'\n", user);
    const pid_t pid = fork_execl_pipes(-1, ends[1], -1, kCrontab, kCrontab, "-l", "-u", user, nullptr);
    // While this process holds the write end, the reading loop below would never see end of file.
    close(ends[1]);
    FILE *listing = fdopen(ends[0], "r");
    FILE *copy = fdopen(saved, "w");
    if (listing == nullptr || copy == nullptr)
        emit_fatal_message(1, "ERROR: Unable to open crontab of user '%s'\n", user);
    char *line = nullptr;
    size_t capacity = 0;
    bool in_leading_comments = true;
    while (getline(&line, &capacity, listing) >= 0) {
        // Comments are dropped up to the first other line. From "# a", "0 5 * * * job", "# b" the
        // copy keeps the last two lines.
        if (in_leading_comments && line[0] == '#')
            continue;
        in_leading_comments = false;
        if (fputs(line, copy) == EOF)
            copy_failed(name);
    }
    free(line);
    fclose(listing);
    // The order matters: fflush hands the buffered text to the kernel, ferror catches an earlier
    // failed write, and fsync can then force all of it to disk.
    if (fflush(copy) != 0 || ferror(copy) || fsync(fileno(copy)) != 0)
        copy_failed(name);
    if (fclose(copy) != 0)
        copy_failed(name);
    // The wait follows the reading, since a listing larger than the pipe's buffer would block
    // crontab until someone reads it. The temporary file exists even when 0 is returned, and
    // removing it is left to the caller.
    return wait_child(pid, kCrontab) == 0 ? 1 : 0;
}

// Gives the new home to its user with mode 0750, through a descriptor of
// the directory itself: a link already sitting at the home path is refused,
// not followed. 0, or -1 after the message of set_owner_and_mode.
int give_home(const char *home, uid_t uid, gid_t gid)
{
    // Owner and mode are both set through this descriptor, so they reach the same directory even
    // if the path is replaced in between.
    const int descriptor = open(home, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || fchown(descriptor, uid, gid) != 0) {
        const int error = errno;
        if (descriptor >= 0)
            close(descriptor);
        // Closing may have changed errno, so it is put back for the message and the caller.
        errno = error;
        emit_error_message(0, 0, "ERROR: unable to chown %s: %s\n", home, strerror(error));
        return -1;
    }
    if (fchmod(descriptor, 0750) != 0) {
        const int error = errno;
        close(descriptor);
        errno = error;
        emit_error_message(0, 0, "ERROR: unable to chmod %s: %s\n", home, strerror(error));
        return -1;
    }
    close(descriptor);
    return 0;
}

}  // namespace

// Turns the process into user for good. It returns 0 on success, and every failure ends the
// program, so no caller continues with a half-changed identity.
int switch_to_user(const char *user, int change_to_home, int allow_root)
{
    uid_t uid = 0;
    gid_t gid = 0;
    char *home = nullptr;
    if (user_ids(user, &uid, &gid, &home) != 0) {
        // Messages append the cause found in errno, so it is cleared where no system call has
        // failed.
        errno = 0;
        emit_fatal_message(1, "User %s not found", user == nullptr ? "(null)" : user);
    }
    // The directory is changed while the process still has its original rights.
    if (change_to_home && chdir(home) != 0) {
        emit_error_message(0, 0, "Cannot chdir to %s homedir %s", user, home);
        free(home);
        halvo::endProgram(1);
    }
    free(home);
    // The test is on the uid, so another account name that shares uid 0 is refused as well.
    if (uid == 0 && !allow_root) {
        errno = 0;
        emit_fatal_message(1, "Cannot run as forbidden uid: %d\n", static_cast<int>(uid));
    }
    // Supplementary groups and the gid must be set before the uid, because after setuid the
    // process has no privilege left to change them.
    if (initgroups(user, gid) != 0)
        emit_fatal_message(1, "Unable to init new groups for user %s: %s", user, strerror(errno));
    if (setgid(gid) != 0)
        emit_fatal_message(1, "Failed to setgid: %d\n", static_cast<int>(gid));
    if (setuid(uid) != 0)
        emit_fatal_message(1, "Failed to setuid: %d\n", static_cast<int>(uid));
    return 0;
}

void p_setuid(const char *user)
{
    // Moves to the home directory and refuses uid 0.
    switch_to_user(user, 1, 0);
}

int lock_user_password(const char *user)
{
    return usermod_lock("-L", user);
}

int unlock_user_password(const char *user)
{
    return usermod_lock("-U", user);
}

int set_user_login(const char *user, int enable)
{
    if (is_empty_name(user))
        return -1;
    // Failures are accumulated instead of returned at once, so the later steps still run when one
    // fails. The session is closed when enabling too.
    int failed = run_admin_utilityl("schedadm", enable ? "allow" : "deny", user, nullptr) != 0;
    failed |= close_user_session(user) != 0;
    failed |= (enable ? unlock_user_password(user) : lock_user_password(user)) != 0;
    return failed ? -1 : 0;
}

int close_user_session(const char *user)
{
    // The work is done in a child, because the change of user cannot be undone and the caller must
    // keep its own identity.
    const pid_t pid = halvo::process::runInChild([user] {
        setsid();
        const int null_device = open("/dev/null", O_RDWR);
        if (null_device >= 0) {
            dup2(null_device, 0);
            dup2(null_device, 1);
            // A descriptor of 0 to 2 means the open itself filled a standard stream, which must
            // stay open. Standard error is left alone, so the child's messages still appear.
            if (null_device > 2)
                close(null_device);
        }
        // Refusing root here is essential: kill(-1) sent by root would reach nearly every process
        // on the system.
        switch_to_user(user, 0, 0);
        // As the user, every process the user owns may be signalled (this
        // one excepted).
        kill(-1, SIGTERM);
        // Processes get 10 milliseconds to end on SIGTERM before SIGKILL.
        usleep(10000);
        kill(-1, SIGKILL);
        return 0;
    });
    if (pid < 0) {
        emit_error_message(0, 0, "Error occured during close user '%s' session: %s\n", user, strerror(errno));
        return -1;
    }
    int status = 0;
    // The child runs under the user's uid, so the user's processes can signal it. WUNTRACED makes
    // the wait return when it is stopped, not just when it ends.
    if (waitpid(pid, &status, WUNTRACED) != pid) {
        emit_error_message(0, 0, "Error occured during close user '%s' session: %s\n", user, strerror(errno));
        return -1;
    }
    errno = 0;
    if (WIFSIGNALED(status)) {
        emit_error_message(0, 0, "Unable to close user '%s' session: daemon killed by signal %i\n", user,
                           WTERMSIG(status));
        return -1;
    }
    if (WIFSTOPPED(status)) {
        emit_error_message(0, 0, "Unable to close user '%s' session: daemon stopped by signal %i\n", user,
                           WSTOPSIG(status));
        return -1;
    }
    // The exit status is meaningful here because death by signal and stopping were ruled out
    // above. An unknown user, for example, ends the child with 1 and gives -1.
    if (WEXITSTATUS(status) != 0) {
        emit_error_message(0, 0, "Close user '%s' session failed\n", user);
        return -1;
    }
    return 0;
}

int securelve(const char *user)
{
    // A lookup that finds nobody may leave errno untouched, so an old value would look like a
    // lookup error.
    errno = 0;
    struct passwd *entry = password_entry(user);
    if (entry == nullptr) {
        // These mean only that there is no such user.
        if (errno != 0 && errno != ENOENT && errno != ESRCH && errno != EBADF && errno != EPERM)
            emit_error_message(0, 0, "securelve: Cannot query password file entry for user '%s': %s", user,
                               strerror(errno));
        return 0;
    }
    // The login shell is the sole mark of a jailed user. An unknown user or a failed lookup gives
    // 0, the same as an unjailed one.
    return strcmp(entry->pw_shell, SECURELVE_SHELL) == 0 ? 1 : 0;
}

int jail_user(const char *user)
{
    const int result = fork_execl_report(SECURELVE_USER_TOOL, user, nullptr);
    if (result != 0)
        emit_error_message(0, 0, "Unable to jail user %s. Probably securelve was not initialized by securelve_init",
                           user);
    return result;
}

int unjail_user(const char *user)
{
    const int result = fork_execl_report(SECURELVE_USER_TOOL, "-u", user, nullptr);
    if (result != 0)
        emit_error_message(0, 0, "Unable to unjail user %s", user);
    return result;
}

int set_user_shell(const char *user, const char *shell)
{
    if (is_empty_name(user) || shell == nullptr || !isprint(static_cast<unsigned char>(shell[0]))) {
        errno = 0;
        emit_fatal_message(1, "Error: empty User or Shell");
    }
    // Choosing the jail shell goes through the jail tool, not through usermod.
    if (strcmp(shell, SECURELVE_SHELL) == 0)
        return jail_user(user);
    // The jail is lifted before another shell is set. Its result is ignored, and the caller gets
    // that of usermod.
    if (securelve(user))
        unjail_user(user);
    return fork_execl_report(kUsermod, "-s", shell, user, nullptr);
}

int set_user_uid_from(const char *user, const char *parent_user)
{
    errno = 0;
    if (is_empty_name(user))
        emit_fatal_message(1, "Error: empty User");
    if (is_empty_name(parent_user))
        emit_fatal_message(1, "Error: empty NewParentUser");
    struct passwd *entry = password_entry(user);
    if (entry == nullptr)
        emit_fatal_message(1, "User %s not found", user);
    // The uid is copied now because the lookup of the parent may overwrite the entry.
    const uid_t uid = entry->pw_uid;
    entry = password_entry(parent_user);
    if (entry == nullptr)
        emit_fatal_message(1, "User %s not found", parent_user);
    const uid_t parent_uid = entry->pw_uid;
    if (uid == parent_uid)
        return 0;
    // usermod refuses to change the uid of a user with running processes.
    close_user_session(user);
    const std::string number = std::to_string(parent_uid);
    // The parent already holds this uid, so -o is needed to permit a duplicate.
    return fork_execl_report(kUsermod, "-u", number.c_str(), "-o", user, nullptr);
}

int set_user_home(const char *user, const char *home, int keep_files)
{
    errno = 0;
    if (is_empty_name(user) || home == nullptr || home[0] == '\0')
        emit_fatal_message(1, "Error: empty User or HomeDir");
    struct passwd *entry = password_entry(user);
    if (entry == nullptr)
        emit_fatal_message(1, "User %s not found", user);
    // An unchanged home returns before any session is closed.
    if (strcmp(entry->pw_dir, home) == 0)
        return 0;
    close_user_session(user);
    const bool jailed = securelve(user) == 1;
    if (jailed)
        unjail_user(user);

    char *out = nullptr;
    char *err = nullptr;
    // With -m usermod moves the contents of the old home to the new one; without it the files stay
    // where they are.
    const int result = keep_files
                           ? fork_execl_getouterr(&out, &err, kUsermod, kUsermod, "-d", home, user, nullptr)
                           : fork_execl_getouterr(&out, &err, kUsermod, kUsermod, "-d", home, "-m", user, nullptr);
    if (err != nullptr) {
        const std::string text(err);
        std::string::size_type start = 0;
        // Each line is taken with its newline, and a last line without one is kept. "a\nb" gives
        // "a\n" from 0 to 2, then "b" from 2 to 3.
        while (start < text.size()) {
            std::string::size_type end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string line = text.substr(start, end - start);
            if (!is_relabel_noise(line))
                fputs(line.c_str(), stderr);
            start = end;
        }
        fflush(stderr);
    }
    if (out != nullptr) {
        fputs(out, stdout);
        fflush(stdout);
    }
    free(out);
    free(err);
    // The jail is restored whether or not usermod succeeded.
    if (jailed)
        jail_user(user);
    return result;
}

int rename_user(const char *user, const char *new_name)
{
    // Equal names succeed before the check for empty ones, so two equal empty strings also return
    // 0.
    if (user != nullptr && new_name != nullptr && strcmp(user, new_name) == 0)
        return 0;
    if (is_empty_name(user) || is_empty_name(new_name)) {
        errno = 0;
        emit_fatal_message(1, "Error: empty User or NewUser");
    }
    std::string saved;
    // Without a crontab (crontab -l fails) there is nothing to carry over,
    // and nothing is removed that could not be read.
    const bool has_crontab = save_crontab(user, saved) == 1;
    // The crontab is stored under the user's name, so it is taken away under the old name and
    // installed again after the rename.
    if (has_crontab)
        run_silently(kCrontab, "-r", "-u", user);
    const bool jailed = securelve(user) == 1;
    if (jailed)
        unjail_user(user);
    const int result = fork_execl_report(kUsermod, "-l", new_name, user, nullptr);
    // When the rename fails the old name is still valid, and the crontab and jail go back to it.
    const char *owner = result == 0 ? new_name : user;
    if (has_crontab)
        fork_execl_report(kCrontab, "-u", owner, saved.c_str(), nullptr);
    if (jailed)
        jail_user(owner);
    // The copy is created even for a user without a crontab, so it is removed in both cases.
    unlink(saved.c_str());
    return result;
}

int add_system_user(const char *user, const char *home, const char *parent_user, int skip_home_setup)
{
    if (is_empty_name(user)) {
        halvo_log(LOG_ERR, "Error: empty User");
        return -1;
    }
    // Declared at this level because argv keeps a pointer into it until useradd has run.
    std::string parent_uid;
    if (parent_user != nullptr) {
        if (is_empty_name(parent_user)) {
            halvo_log(LOG_ERR, "Error: empty ParentUser");
            return -1;
        }
        struct passwd *entry = password_entry(parent_user);
        if (entry == nullptr) {
            halvo_log(LOG_ERR, "User %s not found", parent_user);
            return -1;
        }
        parent_uid = std::to_string(entry->pw_uid);
    }
    // The longest list has 8 fixed entries, 3 for the uid, the user and the closing null: 13 of 16
    // places.
    const char *argv[16];
    int count = 0;
    for (const char *argument : {kUseradd, "-M", "-d", home, "-g", "oxacln", "-s", "/bin/false"})
        argv[count++] = argument;
    // With a parent the new account shares its uid, which needs -o. Otherwise useradd picks a free
    // uid from 10000 upwards.
    if (parent_user != nullptr) {
        argv[count++] = "-u";
        argv[count++] = parent_uid.c_str();
        argv[count++] = "-o";
    } else {
        argv[count++] = "-K";
        argv[count++] = "UID_MIN=10000";
    }
    argv[count++] = user;
    argv[count] = nullptr;
    const int result = fork_execv_report(kUseradd, const_cast<char *const *>(argv), 0);
    if (result != 0 || skip_home_setup)
        return result;

    // useradd was told by -M not to create the home, so it is made here as root's. If that fails,
    // give_home cannot open it and reports the error.
    make_dirs_owned(home, 0, 0, 0755);
    // The home goes to the new user and the group oxaserv, never to root by
    // default when either cannot be found.
    const long uid = user_uid_or_none(user, 0);
    if (uid < 0) {
        halvo_log(LOG_ERR, "User %s not found", user);
        return -1;
    }
    const long gid = group_gid_or_none("oxaserv");
    if (gid < 0)
        return -1;
    return give_home(home, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

// Writes to descriptor the lines of /etc/group that concern the user. A missing grep returns -1,
// while a grep that fails ends the program.
int mk_group(const char *user, int gid, int descriptor)
{
    static const char *const candidates[] = {"/bin/grep", "/usr/bin/grep", "/usr/local/bin/grep", nullptr};
    const char *grep = nullptr;
    if (!first_existing_path(&grep, candidates)) {
        fputs("mk_group: grep not found, not writing groups file\n", stderr);
        return -1;
    }
    // For user bob and gid 1001 this selects the oxaserv group, groups with gid 0 or 1001, and
    // groups listing bob as a member. "dev:x:50:al,bob" matches, but "dev:x:50:al,bobby" does not,
    // because a comma or the line's end must follow the name.
    const std::string expression = "^oxaserv:|^[^:]*:[^:]*:(0|" + std::to_string(gid) + "):|[,:]" + user +
                                   "(,[^:]*|)$";
    const pid_t pid = fork_execl_pipes(-1, descriptor, 2, grep, "grep", "-E", expression.c_str(), "/etc/group",
                                       nullptr);
    // grep exits with 1 when no line matches, so an empty selection counts as a failure too.
    if (wait_child(pid, grep) != 0) {
        errno = 0;
        emit_fatal_message(1, "mk_group: grep execution failed");
    }
    return 0;
}

// Looks for the shell below root_prefix but returns its path without the prefix, as seen from
// inside that root. The result is a string literal that must not be freed, or null when neither
// shell qualifies.
const char *find_login_shell(const char *root_prefix)
{
    for (const char *shell : {"/bin/bash", "/bin/sh"}) {
        const std::string path = std::string(root_prefix) + shell;
        struct stat status;
        // stat follows links, so a /bin/sh that links to an executable regular file is accepted.
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR))
            return shell;
    }
    return nullptr;
}
