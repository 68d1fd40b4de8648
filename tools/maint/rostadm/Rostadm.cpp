// rostadm's commands over Mailman's tools, mm_cfg.py, the list's Postfix
// entries and the panel database.
#include "tools/maint/rostadm/Rostadm.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <mysql.h>

#include "foundation/errors/FatalExit.h"
#include "foundation/files/FileLock.h"
#include "foundation/files/ScopedFileLock.h"
#include "foundation/names/MailNames.h"
#include "foundation/process/Spawn.h"
#include "foundation/syslib/child_streams.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/features.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/host_fqdn.h"
#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/kill_seam.h"
#include "foundation/syslib/owned_fd.h"
#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/service.h"
#include "foundation/syslib/str_util.h"
#include "tools/common/options/CommandTable.h"
#include "tools/maint/rostadm/ListEntries.h"

namespace {

const char* grep_path = nullptr;

const char kAwkProgram[] =
    "BEGIN {NEWFILE=ARGV[1]\".tmp-backup\";TMPFILE=ARGV[1]\".new\";ARGV[1]=\"\"; NEWDOMAIN=ARGV[2];ARGV[2]=\"\"; "
    "OLDDOMAIN=ARGV[3];ARGV[3]=\"\"; printf \"\" > TMPFILE; printf \"\" > NEWFILE; } "
    "/DEFAULT_URL_HOST[[:space:]]*=.*/{ print >> NEWFILE; next; } "
    "/DEFAULT_EMAIL_HOST[[:space:]]*=.*/{ print >> NEWFILE; next; } "
    "/DEFAULT_HOST_NAME[[:space:]]*=.*/{ print >> NEWFILE; next; } "
    "/DEFAULT_URL[[:space:]]*=.*/{ print >> NEWFILE; next; } "
    "$0 == \"add_virtualhost('lists.\" OLDDOMAIN \"')\"{ next; } {print >> TMPFILE; print >> NEWFILE; } "
    "END{printf (\"add_virtualhost('lists.%s')\\n\", NEWDOMAIN) >> TMPFILE;"
    "printf (\"DEFAULT_URL_HOST='lists.%s'\\n\", NEWDOMAIN) >> TMPFILE;"
    "printf (\"DEFAULT_EMAIL_HOST='%s'\\n\", NEWDOMAIN) >> TMPFILE;"
    "printf (\"add_virtualhost('lists.%s')\\n\", NEWDOMAIN) >> NEWFILE;}";

// The error routine for rostadm's messages. errno is cleared first: what
// earlier library calls left in it has nothing to do with the message, and a
// message about a failed system call names the system's text itself.
__attribute__((format(printf, 2, 3))) int say(int status, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    const int result = emit_error_messagev(status, 0, format, arguments);
    va_end(arguments);
    return result;
}

// The format filled with the configured directory and the tail.
std::string configuredPath(const char* format, int directory, const char* tail)
{
    char* text = str_printf(format, conf_value(directory), tail);
    std::string result(text);
    free(text);
    return result;
}

std::string rootPath(const char* format, const char* tail = "")
{
    return configuredPath(format, CONF_MAILMAN_ROOT_D, tail);
}

std::string listDirectory(const char* name)
{
    return configuredPath("%s/lists/%s", CONF_MAILMAN_VAR_D, name);
}

std::string mmCfgPath(const char* suffix = "")
{
    return rootPath("%s/Mailman/mm_cfg.py%s", suffix);
}

std::string toolPath(const char* tool)
{
    return rootPath("%s/bin/%s", tool);
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void usageError()
{
    print_usage();
    say(1, "\nError: wrong command line arguments.\n");
    halvo::endProgram(1);
}

// The exit code of a child (the status byte above the signal's, also for a
// stopped child); -1 when the wait failed.
int waitForChild(pid_t pid)
{
    int status = 0;
    if (halvo::process::waitForChild(pid, &status, WUNTRACED) != pid)
        return -1;
    return (status >> 8) & 0xff;
}

// A list name is a mailname of the names unit that never begins with "-".
// It becomes an argument of Mailman's tools, where "-a" or "--fromall" would
// be read as the option for every list, and a path below MAILMAN_VAR_D/lists,
// which a mailname (no "/", no leading dot) never leaves.
bool isListName(const std::string& name)
{
    if (name.empty() || name[0] == '-')
        return false;
    try {
        halvo::names::checkedMailname(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void refuseInvalidListName(const std::string& name)
{
    if (!isListName(name))
        say(1, "Invalid/prohibited list name '%s'\n", name.c_str());
}

std::string loweredName(const char* name)
{
    std::string copy = name;
    str_tolower(&copy[0]);
    refuseInvalidListName(copy);
    return copy;
}

// The domain (already in ASCII form) checked and folded by the names unit;
// nothing after "Invalid domain name '%s'\n" when the unit refuses it, and
// the command then prints its own failure message.
std::optional<std::string> checkedDomain(const std::string& domain)
{
    try {
        return halvo::names::checkedDomainName(domain);
    } catch (const std::exception&) {
        say(0, "Invalid domain name '%s'\n", domain.c_str());
        return std::nullopt;
    }
}

// An admin or member address as the names unit's e-mail check passes it (its
// domain part in ASCII form); a refused address ends the run. An address that
// a tool takes on its command line (newlist's admin address) must not begin
// with "-" either, or the tool could read it as an option; a member address
// is fed as a line of standard input, where only a line break could do harm.
std::string checkedAddress(const char* address, bool onCommandLine)
{
    std::string checked;
    try {
        checked = halvo::names::checkedEmailAddress(address);
    } catch (const std::exception&) {
    }
    if (checked.empty() || (onCommandLine && checked[0] == '-'))
        say(1, "Invalid e-mail address '%s'\n", address);
    return checked;
}

void checkFixUrl()
{
    const std::string target = rootPath("%s/bin/fix_url.py");
    struct stat info;
    if (stat(target.c_str(), &info) == 0)
        return;
    if (errno != ENOENT)
        say(1, "Cannot stat fix_url: %s", strerror(errno));
    errno = 0;
    if (!isDirectory(rootPath("%s/bin"))) {
        fputs("No valid mailman bindir detected\n", stderr);
        return;
    }
    char* source = str_printf("%s/admin/share/fix_url.py", conf_value(CONF_PRODUCT_ROOT_D));
    const int status = fork_execl_report_alloc("/bin/cp", "/bin/cp", source, target.c_str(), (char*)nullptr);
    free(source);
    if (status != 0)
        halvo::endProgram(status);
}

void findGrep()
{
    for (const char* candidate : {"/usr/bin/grep", "/bin/grep"}) {
        struct stat info;
        if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH)) {
            grep_path = candidate;
            return;
        }
    }
    say(1, "rostadm: Cannot find grep program");
}

bool pathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// What an edit of mm_cfg.py (mm_cfg_backup, mm_cfg_set_host, newlist,
// mm_cfg_restore) cut short by a kill leaves beside it tells how far it got:
// - mm_cfg.py.new exists from the start of the backup copy until the copy is
//   renamed to mm_cfg.py.tmp-backup, and again from awk's start (awk creates
//   it before it empties mm_cfg.py.tmp-backup) until the edited file is
//   renamed over mm_cfg.py. All that time mm_cfg.py is the site's own file,
//   and the files beside it may be parts: both go.
// - mm_cfg.py.tmp-backup without mm_cfg.py.new is whole: the copy of the
//   site's file, or the site's file with the edit's add_virtualhost line,
//   which mm_cfg_restore puts over the edited file that newlist saw.
// So after a kill at any point the next edit starts from the site's file
// (with at most that add_virtualhost line) and never takes the temporary
// host for the site's defaults.
void finishInterruptedEdit()
{
    const std::string edited = mmCfgPath(".new"), backup = mmCfgPath(".tmp-backup");
    if (pathExists(edited)) {
        unlink(edited.c_str());
        unlink(backup.c_str());
    } else if (pathExists(backup)) {
        mm_cfg_restore();
    }
}

// The lock of mm_cfg.py, held while rostadm edits it, with what an
// interrupted edit left behind put right first.
class MmCfgLock {
public:
    MmCfgLock() : lock_(mmCfgPath()) { finishInterruptedEdit(); }

private:
    halvo::ScopedFileLock lock_;
};

// Keeps an edit of mm_cfg.py from outliving rostadm: from before the edited
// file goes in place until the site's file is back, a child of ours waits on
// a pipe whose write end rostadm holds, and so does every child that reads
// the edited file (readersEnd()). Told that the edit is done (one byte), it
// ends; when the pipe ends without that (rostadm was killed, by itself or
// with its process group), which is only once every reader has ended too,
// it puts right what the edit left with finishInterruptedEdit and ends: a
// reader that outlives rostadm still reads the edited file, never the
// site's one. It runs in a session of its own, so
// that a kill of rostadm's process group does not reach it, and keeps
// rostadm's locks, the lock of mm_cfg.py among them, so that no other edit
// starts before it is done; it keeps no other descriptor of ours (its
// standard streams are /dev/null), so that no pipe of our callers stays
// open for it. Without a pipe or a child the edit goes on unguarded, as the
// next edit under the lock still puts it right.
class EditGuardian {
public:
    EditGuardian()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        const int readEnd = ends[0];
        std::vector<int> kept = halvo::heldLockDescriptors();
        kept.push_back(readEnd);
        std::sort(kept.begin(), kept.end());
        guardian_ = halvo::process::runInChild([readEnd, &kept]() { return guard(readEnd, kept); });
        close(readEnd);
        if (guardian_ > 0)
            writeEnd_.reset(ends[1]);
        else
            close(ends[1]);
    }

    // The guardian is told that the edit is done; it ends without a change.
    void editDone()
    {
        if (writeEnd_.ok()) {
            const char done = 'd';
            halvo::SigpipeBlock noSigpipe;
            (void)write(writeEnd_.get(), &done, 1);
        }
    }

    // What a child that reads the edited file keeps open for as long as it
    // runs (-1 without a guardian).
    int readersEnd() const { return writeEnd_.ok() ? writeEnd_.get() : -1; }

    // Without editDone the guardian puts the edit right before it ends;
    // either way it is waited for here.
    ~EditGuardian()
    {
        writeEnd_.reset();
        if (guardian_ > 0) {
            int status;
            halvo::process::waitForChild(guardian_, &status, 0);
        }
    }

    EditGuardian(const EditGuardian&) = delete;
    EditGuardian& operator=(const EditGuardian&) = delete;

private:
    static int guard(int readEnd, const std::vector<int>& kept)
    {
        setsid();
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int stream = 0; stream < 3 && null >= 0; stream++)
            dup2(null, stream);
        unsigned next = 3;
        for (const int fd : kept) {
            if (unsigned(fd) > next)
                close_range(next, unsigned(fd) - 1, 0);
            next = unsigned(fd) + 1;
        }
        close_range(next, ~0U, 0);
        char word;
        ssize_t length;
        do
            length = read(readEnd, &word, 1);
        while (length < 0 && errno == EINTR);
        if (length != 1)
            finishInterruptedEdit();
        return 0;
    }

    pid_t guardian_ = -1;
    halvo::OwnedFd writeEnd_;
};

// The list that a create is making, noted beside mm_cfg.py under its lock
// from before the edit until the create ends, as "<name> <domain>\n", in a
// note of that list's own ("mm_cfg.py.newlist-<name>": a list name holds no
// "/"). A create killed after newlist made the list leaves the note behind;
// the same create again then takes the list as the one it made and
// finishes, where any other create of an existing list is refused. Another
// list's create neither overwrites nor removes it.
std::string creationNotePath(const char* name)
{
    return mmCfgPath((std::string(".newlist-") + name).c_str());
}

std::string creationNoteText(const char* name, const char* domain)
{
    return std::string(name) + " " + domain + "\n";
}

// 0, or the errno of the failure (ENOSPC for a write cut short).
int writeCreationNote(const char* name, const char* domain)
{
    const std::string text = creationNoteText(name, domain);
    halvo::OwnedFd note(
        open(creationNotePath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!note.ok())
        return errno;
    const ssize_t written = write(note.get(), text.data(), text.size());
    if (written < 0)
        return errno;
    return written == ssize_t(text.size()) ? 0 : ENOSPC;
}

bool creationNoted(const char* name, const char* domain)
{
    const std::string expected = creationNoteText(name, domain);
    halvo::OwnedFd note(open(creationNotePath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!note.ok())
        return false;
    std::string text(expected.size() + 1, '\0');
    const ssize_t length = read(note.get(), &text[0], text.size());
    return length == ssize_t(expected.size()) && text.compare(0, expected.size(), expected) == 0;
}

void dropCreationNote(const char* name)
{
    unlink(creationNotePath(name).c_str());
}

// run_with_input_line whose child also keeps the descriptor kept (when not
// -1) open at its number.
int runWithInputLine(const char* path, char* const argv[], const char* line, int kept)
{
    halvo::OwnedFd readEnd, writeEnd;
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return 1;
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
    }
    halvo::process::SpawnRequest request;
    request.program = path;
    request.arguments = argv;
    request.searchPath = true;
    request.streams[0] = readEnd.get();
    if (kept >= 0) {
        request.keptDescriptors = &kept;
        request.keptCount = 1;
    }
    const pid_t pid = halvo::process::spawnOrFork(&request, [&] {
        if (dup2(readEnd.get(), STDIN_FILENO) < 0)
            _exit(1);
        // A pipe end that already was descriptor 0 kept its close-on-exec
        // flag through dup2: clear it.
        if (readEnd.get() == STDIN_FILENO && fcntl(STDIN_FILENO, F_SETFD, 0) != 0)
            _exit(1);
        if (kept >= 0 && fcntl(kept, F_SETFD, 0) != 0)
            _exit(1);
        execvp(path, argv);
        _exit(1);
    });
    if (pid < 0)
        return 1;
    readEnd.reset();
    std::string text = line != nullptr ? line : "";
    text += "\n";
    const size_t written = write_to_child(writeEnd.get(), text.data(), text.size());
    writeEnd.reset();
    const int code = waitForChild(pid);
    return code == 0 && written == text.size() ? 0 : 1;
}

}  // namespace

extern "C" {

int run_with_input_line(const char* path, char* const argv[], const char* line)
{
    return runWithInputLine(path, argv, line, -1);
}

int run_without_input(const char* path, char* const argv[])
{
    halvo::process::SpawnRequest request;
    request.program = path;
    request.arguments = argv;
    request.searchPath = true;
    request.streams[0] = halvo::process::SpawnRequest::kClosed;
    const pid_t pid = halvo::process::spawnOrFork(&request, [&] {
        close(STDIN_FILENO);
        execvp(path, argv);
        _exit(1);
    });
    if (pid < 0)
        return 1;
    return waitForChild(pid) == 0 ? 0 : 1;
}

void mm_cfg_set_host(const char* path, const char* new_domain, const char* old_domain)
{
    char* const argv[] = {(char*)"/usr/bin/awk", (char*)kAwkProgram, (char*)path, (char*)new_domain,
                          (char*)old_domain,     (char*)path,        nullptr};
    const int status = fork_execv_report("/usr/bin/awk", argv, 0);
    if (status != 0)
        halvo::endProgram(status);
    kill_seam_step();
    const std::string written = std::string(path) + ".new";
    if (rename(written.c_str(), path) != 0)
        say(1, "Cannot write config: %s", strerror(errno));
}

void mm_cfg_restore(void)
{
    if (rename(mmCfgPath(".tmp-backup").c_str(), mmCfgPath().c_str()) != 0)
        say(1, "Cannot restore config: %s", strerror(errno));
}

int mm_cfg_backup(void)
{
    // The copy is made under the name of the edited file and renamed when
    // whole, so that a backup that exists is never a part of mm_cfg.py
    // (finishInterruptedEdit).
    const std::string source = mmCfgPath(), copy = mmCfgPath(".new"), backup = mmCfgPath(".tmp-backup");
    char* const argv[] = {(char*)"cp", (char*)"-f", (char*)source.c_str(), (char*)copy.c_str(), nullptr};
    if (run_without_input("cp", argv) != 0)
        return 1;
    return rename(copy.c_str(), backup.c_str()) == 0 ? 0 : 1;
}

int mm_cfg_drop_backup(void)
{
    const std::string backup = mmCfgPath(".tmp-backup");
    char* const argv[] = {(char*)"rm", (char*)"-f", (char*)backup.c_str(), nullptr};
    return run_without_input("rm", argv);
}

void print_apache_aliases(void)
{
    char* icons = str_printf("%s/icons/", "/var/www");
    char* archives = str_printf("%s/archives/public/", conf_value(CONF_MAILMAN_VAR_D));
    const feature_pair aliases[] = {{"/icons/", icons}, {"/pipermail/", archives}};
    print_feature_array("Maillist_Apache_Aliases", 2, aliases);
    free(icons);
    free(archives);
}

void print_apache_script_aliases(void)
{
    char* cgi = str_printf("%s/cgi-bin/", conf_value(CONF_MAILMAN_ROOT_D));
    const feature_pair scripts[] = {{"/mailman/", cgi}};
    print_feature_array("Maillist_Apache_ScriptAliases", 1, scripts);
    free(cgi);
}

void print_features(void)
{
    static const char* const keys[] = {"MailList_SetName",       "MailList_SetDomain", "MailList_AdminEMail",
                                       "MailList_SetAdminEMail", "MailList_Enable",    "MailList_SetEnable",
                                       "MailList_WebAdmin",      "MailList_MemberAdd", "MailList_MemberDel",
                                       "MailList_MembersList"};
    for (const char* key : keys)
        print_feature(key, "true");
    print_apache_aliases();
    print_apache_script_aliases();
}

int maillist_create(const char* name, const char* domain, const char* admin, const char* password,
                    const char* notify)
{
    const size_t nameLength = strlen(name);
    for (const char* const* suffix = list_entry_suffixes; *suffix != nullptr; ++suffix) {
        const size_t length = strlen(*suffix);
        if (length < nameLength && strcasecmp(name + nameLength - length, *suffix) == 0 &&
            name[nameLength - length - 1] == '-') {
            say(0, "Invalid/prohibited list name '%s'\n", name);
            return 1;
        }
    }
    if (!is_shell_safe(domain)) {
        say(0, "Invalid domain name '%s'\n", domain);
        return 1;
    }
    const std::string configList = toolPath("config_list");
    struct stat info;
    bool exists = stat(configList.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
    if (!exists) {
        char* const argv[] = {(char*)configList.c_str(), (char*)"-c", (char*)"-o", (char*)"/dev/null", (char*)name,
                              nullptr};
        exists = fork_execv_report(configList.c_str(), argv, 1) == 0;
    }
    // Two runs must not interleave their edits of mm_cfg.py: the second
    // would keep the first one's temporary host. The lock also orders this
    // run after a create of the same list that is still under way.
    std::optional<MmCfgLock> configLock;
    bool resumed = false;
    if (exists) {
        // The list that a killed create of this list in this domain made:
        // this run finishes that create.
        configLock.emplace();
        resumed = creationNoted(name, domain);
        if (!resumed) {
            say(0, "List '%s' already exists\n", name);
            return 1;
        }
    }
    const bool withEntries = strcmp(domain, "-") != 0;
    if (withEntries && add_list_entries(name, domain) != 0) {
        remove_list_entries(name, domain);
        say(1, "Error: cannot create qmail aliases for mailing list.\n");
    }
    kill_seam_step();
    int result = 0;
    if (!resumed) {
        configLock.emplace();
        const int noteError = writeCreationNote(name, domain);
        if (noteError != 0 || mm_cfg_backup() != 0) {
            dropCreationNote(name);
            if (withEntries)
                remove_list_entries(name, domain);
            // The note's own failure is named in the same message; cp names
            // its own.
            std::string cause;
            if (noteError != 0)
                cause = "\nUnable to write file \"" + creationNotePath(name) + "\": " + strerror(noteError) + ".";
            say(1, "Error: cannot configure Mailman for new domain.%s\n", cause.c_str());
        }
        kill_seam_step();
        char host[256];
        const char* hostName = domain;
        if (!withEntries)
            hostName = host_fqdn(host, sizeof host) == 0 ? host : "localhost.localdomain";
        EditGuardian guardian;
        mm_cfg_set_host(mmCfgPath().c_str(), hostName, hostName);
        kill_seam_step();

        const std::string newlist = toolPath("newlist");
        std::vector<char*> argv = {(char*)"newlist"};
        if (strcmp(notify, "quiet") == 0)
            argv.push_back((char*)"-q");
        argv.insert(argv.end(), {(char*)name, (char*)admin, (char*)password, nullptr});
        result = runWithInputLine(newlist.c_str(), argv.data(), nullptr, guardian.readersEnd());
        kill_seam_step();
        mm_cfg_restore();
        guardian.editDone();
        kill_seam_step();
    }

    if (result == 0 && !withEntries && strcmp(name, "mailman") == 0) {
        char* command = str_printf("%s mailman on", "/sbin/chkconfig");
        char* output = nullptr;
        const int status = popen_exec(&output, command);
        free(command);
        if (status != 0) {
            say(0, "rostadm: cannot schedule mailman to start at boot\n%s\n", output != nullptr ? output : "");
            result = status;
        }
        free(output);
        if (service_action("mailman", "start") != 0)
            say(0, "rostadm: failed to start mailman service\n");
    }
    if (result != 0 && withEntries)
        remove_list_entries(name, domain);
    dropCreationNote(name);
    return result;
}

int maillist_remove(const char* name, const char* domain)
{
    const std::string rmlist = toolPath("rmlist");
    char* const argv[] = {(char*)"rmlist", (char*)"-a", (char*)name, nullptr};
    const int result = run_without_input(rmlist.c_str(), argv);
    kill_seam_step();
    // A remove killed after rmlist leaves the entries of a list that Mailman
    // no longer has; rmlist fails the next time, and the same remove then
    // finishes by removing them. Without entries left the failure stands.
    if (result != 0 && (isDirectory(listDirectory(name)) || list_entries_left(name, domain) != 1))
        return result;
    return remove_list_entries(name, domain);
}

int maillist_turn(const char* name, const char* domain, const char* word)
{
    const bool on = strcmp(word, "on") == 0;
    // The directory is opened without following a link, so that a link
    // planted in its place never hands root's chmod another target.
    const int directory = open(listDirectory(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return -1;
    const int changed = fchmod(directory, on ? 02775 : 02000);
    close(directory);
    if (changed != 0)
        return -1;
    return on ? add_list_entries(name, domain) : remove_list_entries(name, domain);
}

int maillist_change_domain(const char* name, const char* old_domain, const char* new_domain)
{
    for (const char* domain : {old_domain, new_domain}) {
        if (!is_shell_safe(domain)) {
            say(0, "Invalid domain name '%s'\n", domain);
            return 1;
        }
    }
    const std::string withlist = toolPath("withlist");
    char* urlHost = str_printf("--urlhost=lists.%s", new_domain);
    char* const argv[] = {(char*)withlist.c_str(), (char*)"-l", (char*)"-r", (char*)"fix_url", (char*)name, urlHost,
                          nullptr};
    const int status = fork_execv_report(withlist.c_str(), argv, 0);
    free(urlHost);
    if (status != 0)
        return 1;
    errno = 0;
    if (const struct group* mailman = getgrnam("mailman")) {
        chown_tree(listDirectory(name).c_str(), 0, mailman->gr_gid, 0);
    } else if (errno != 0) {
        say(0, "Mailman group not found: %s", strerror(errno));
    } else {
        say(0, "Mailman group not found");
    }
    const std::string defaults = rootPath("%s/Mailman/Defaults.py");
    if (fork_execl_report_alloc(grep_path, grep_path, "-q", "^def.*add_virtualhost.*:", defaults.c_str(),
                                (char*)nullptr) != 0)
        return 0;
    const MmCfgLock configLock;
    EditGuardian guardian;
    mm_cfg_set_host(mmCfgPath().c_str(), new_domain, old_domain);
    mm_cfg_restore();
    guardian.editDone();
    return 0;
}

int maillist_change_password(const char* name, const char* password)
{
    const std::string tool = toolPath("change_pw");
    char* const argv[] = {(char*)"change_pw", (char*)"-l", (char*)name, (char*)"-p", (char*)password, (char*)"-q",
                          nullptr};
    return run_without_input(tool.c_str(), argv);
}

int maillist_add_member(const char* name, const char* domain, const char* address)
{
    (void)domain;
    const std::string tool = toolPath("add_members");
    char* const argv[] = {(char*)"add_members", (char*)"-r", (char*)"-", (char*)name, nullptr};
    return run_with_input_line(tool.c_str(), argv, address);
}

int maillist_del_member(const char* name, const char* domain, const char* address)
{
    (void)domain;
    const std::string tool = toolPath("remove_members");
    char* const argv[] = {(char*)"remove_members", (char*)"-f", (char*)"-", (char*)name, nullptr};
    return run_with_input_line(tool.c_str(), argv, address);
}

int maillist_list_members(const char* name)
{
    const std::string tool = toolPath("list_members");
    char* const argv[] = {(char*)"list_members", (char*)name, nullptr};
    fflush(stdout);
    return run_without_input(tool.c_str(), argv);
}

namespace {

// The value of a column, "" for NULL.
const char* columnText(const char* value)
{
    return value != nullptr ? value : "";
}

long idOf(const char* text)
{
    return *columnText(text) == '\0' ? -1 : strtol(text, nullptr, 10);
}

// The bit of a DomainServices or MailLists status that says the service or
// list was switched off together with its domain; a status of 0 is active,
// other bits are other reasons for it to be off.
const long kOffWithDomain = 2;

int turnDomain(MYSQL* connection, const char* domain, bool on, const char* word)
{
    char* escaped = panel_db_escape(connection, domain);
    char* query = str_printf("SELECT id FROM domains WHERE name='%s'", escaped != nullptr ? escaped : "");
    free(escaped);
    long domainId = -1;
    {
        halvo::paneldb::StoredRows rows;
        if (halvo::paneldb::panel_db_query_rows(connection, query, rows) == halvo::paneldb::ROWS_STORED)
            if (MYSQL_ROW row = rows.next())
                domainId = idOf(row[0]);
    }
    free(query);
    if (domainId <= 0) {
        say(0, "Unable to get domain '%s' id from db: %s", domain, halvo::paneldb::panel_db_error(connection));
        return -1;
    }

    query = str_printf("SELECT id, status FROM DomainServices WHERE dom_id='%d' AND type='maillists'", int(domainId));
    halvo::paneldb::StoredRows services;
    const bool stored = halvo::paneldb::panel_db_query_rows(connection, query, services) == halvo::paneldb::ROWS_STORED;
    free(query);
    if (!stored) {
        say(0, "Unable to get Domain Service miallists status from db: %s", halvo::paneldb::panel_db_error(connection));
        return -1;
    }
    MYSQL_ROW service = services.next();
    if (service == nullptr)
        return 0;
    const long serviceId = idOf(service[0]);
    const char* statusText = columnText(service[1]);
    const long oldStatus = strtol(statusText, nullptr, 10);
    if (*statusText == '\0' || serviceId < 1 || oldStatus < 0) {
        say(0, "invalid values in db DomainServices.id = '%s', DomainServices.status = '%s'", columnText(service[0]),
            statusText);
        return -1;
    }
    long newStatus;
    if (on) {
        if (!(oldStatus & kOffWithDomain))
            return 0;
        newStatus = oldStatus & ~kOffWithDomain;
    } else {
        if (oldStatus & kOffWithDomain)
            return 0;
        newStatus = oldStatus | kOffWithDomain;
    }
    query = str_printf("UPDATE DomainServices SET status = '%d' WHERE id = '%d'", int(newStatus), int(serviceId));
    const bool updated = halvo::paneldb::panel_db_run(connection, query);
    free(query);
    if (!updated) {
        say(0, "Unable to update DomainService status in db: %s", halvo::paneldb::panel_db_error(connection));
        return -1;
    }
    if ((oldStatus == 0) == (newStatus == 0))
        return 0;

    query = str_printf("SELECT ml.id, ml.name, ml.status FROM MailLists ml WHERE ml.dom_id='%d'", int(domainId));
    halvo::paneldb::StoredRows lists;
    const bool listed = halvo::paneldb::panel_db_query_rows(connection, query, lists) == halvo::paneldb::ROWS_STORED;
    free(query);
    if (!listed) {
        say(0, "Unable to fetch maillists from database: %s", halvo::paneldb::panel_db_error(connection));
        return -1;
    }
    int result = 0;
    while (MYSQL_ROW row = lists.next()) {
        const long listId = idOf(row[0]);
        const char* listName = columnText(row[1]);
        const char* listStatusText = columnText(row[2]);
        const long listStatus = strtol(listStatusText, nullptr, 10);
        if (*listName == '\0' || *listStatusText == '\0' || listId < 1 || listStatus < 0 ||
            !isListName(listName)) {
            say(0, "Invalid values in db MailLists.id = '%s', MailLists.name = '%s', MailLists.status = '%s'",
                columnText(row[0]), listName, listStatusText);
            continue;
        }
        char* name = strdup(listName);
        str_tolower(name);
        long newListStatus;
        if (on) {
            if (!(listStatus & kOffWithDomain)) {
                free(name);
                continue;
            }
            newListStatus = listStatus & ~kOffWithDomain;
            if (newListStatus == 0)
                maillist_turn(name, domain, word);
        } else {
            if (listStatus & kOffWithDomain) {
                free(name);
                continue;
            }
            if (listStatus == 0)
                maillist_turn(name, domain, word);
            newListStatus = listStatus | kOffWithDomain;
        }
        free(name);
        query = str_printf("UPDATE MailLists SET status = '%d' WHERE id = '%d'", int(newListStatus), int(listId));
        const bool listUpdated = halvo::paneldb::panel_db_run(connection, query);
        free(query);
        if (!listUpdated) {
            say(0, "Unable to update maillist status in db: %s", halvo::paneldb::panel_db_error(connection));
            result = -1;
            break;
        }
    }
    return result;
}

}  // namespace

int maillist_turn_domain(const char* domain, const char* word)
{
    MYSQL* connection = panel_db_connection();
    if (connection == nullptr) {
        say(0, "Unable to connect to the mysql database\n");
        return -1;
    }
    const int result = turnDomain(connection, domain, strcmp(word, "on") == 0, word);
    halvo::paneldb::panel_db_close(connection);
    return result;
}

namespace {

using halvo::mail::postfix::mxadm_commands::CommandRow;
using halvo::mail::postfix::mxadm_commands::CommandTable;

// The ASCII form of a domain word (the conversion ends the run when it
// fails).
std::string asciiDomain(const char* word)
{
    char* converted = idn_toascii_safe(word);
    std::string text = converted;
    free(converted);
    return text;
}

// Every word that reaches Mailman's tools is checked by the handlers below,
// before anything runs: list names (refuseInvalidListName, loweredName),
// domains (checked and folded by the names unit) and addresses.
std::optional<std::string> domainWord(const char* word)
{
    return checkedDomain(asciiDomain(word));
}

bool isOnOrOff(const char* word)
{
    return strcmp(word, "on") == 0 || strcmp(word, "off") == 0;
}

int createCommand(const CommandRow&, int argc, char** argv)
{
    if (argc != 5 || (strcmp(argv[4], "quiet") != 0 && strcmp(argv[4], "notify") != 0))
        usageError();
    const char* password = getenv("LISTPWD");
    if (password == nullptr)
        say(1, "Error: no password specified for mail list.\n");
    const std::string name = loweredName(argv[1]);
    // "-" stands for the host itself: a list without Postfix entries.
    const std::string given = asciiDomain(argv[2]);
    const std::optional<std::string> domain = given == "-" ? std::optional<std::string>(given) : checkedDomain(given);
    const std::string admin = domain ? checkedAddress(argv[3], true) : std::string();
    if (!domain || maillist_create(name.c_str(), domain->c_str(), admin.c_str(), password, argv[4]) != 0)
        say(1, "Error: cannot create new list: is Mailman configured properly?.\n");
    return 0;
}

int chpassCommand(const CommandRow&, int argc, char** argv)
{
    if (argc != 2)
        usageError();
    refuseInvalidListName(argv[1]);
    const char* password = getenv("LISTPWD");
    if (password == nullptr)
        say(1, "Error: no new password specified for mail list %s.\n", argv[1]);
    if (maillist_change_password(argv[1], password) != 0)
        say(1, "Error: failed to change password for '%s' .\n", argv[1]);
    return 0;
}

int removeCommand(const CommandRow&, int argc, char** argv)
{
    if (argc != 3)
        usageError();
    const std::string name = loweredName(argv[1]);
    const std::optional<std::string> domain = domainWord(argv[2]);
    if (!domain || maillist_remove(name.c_str(), domain->c_str()) != 0)
        say(1, "Error: cannot remove list %s: is Mailman configured properly?.\n", name.c_str());
    return 0;
}

int changeCommand(const CommandRow&, int argc, char** argv)
{
    if (argc != 4)
        usageError();
    const std::string name = loweredName(argv[1]);
    const std::optional<std::string> oldDomain = domainWord(argv[2]);
    const std::optional<std::string> newDomain = oldDomain ? domainWord(argv[3]) : std::nullopt;
    if (!newDomain || maillist_change_domain(name.c_str(), oldDomain->c_str(), newDomain->c_str()) != 0)
        say(1, "Error: Unable to change domain for list %s.\n", name.c_str());
    return 0;
}

int turnCommand(const CommandRow&, int argc, char** argv)
{
    if (argc != 4 || !isOnOrOff(argv[3]))
        usageError();
    const std::string name = loweredName(argv[1]);
    const std::optional<std::string> domain = domainWord(argv[2]);
    if (!domain || maillist_turn(name.c_str(), domain->c_str(), argv[3]) != 0)
        say(1, "Error: cannot turn list %s: is mail server configured properly?.\n", name.c_str());
    return 0;
}

int domainCommand(const CommandRow&, int argc, char** argv)
{
    if (argc != 3 || !isOnOrOff(argv[2]))
        usageError();
    const std::optional<std::string> domain = domainWord(argv[1]);
    if (!domain || maillist_turn_domain(domain->c_str(), argv[2]) != 0)
        say(1, "Error: cannot turn lists of domain %s.\n", argv[1]);
    return 0;
}

int checkpresenceCommand(const CommandRow&, int argc, char** argv)
{
    if (argc != 2)
        usageError();
    const std::string name = loweredName(argv[1]);
    puts(isDirectory(listDirectory(name.c_str())) ? "0" : "1");
    return 0;
}

// add-member and del-member: <list-name> <domain-name> <email>, the domain
// word unused.
int memberCommand(int argc, char** argv, int (*change)(const char*, const char*, const char*),
                  const char* failure)
{
    if (argc < 4)
        usageError();
    refuseInvalidListName(argv[1]);
    const std::string address = checkedAddress(argv[3], false);
    if (change(argv[1], argv[2], address.c_str()) != 0)
        say(1, failure, argv[1]);
    return 0;
}

int addMemberCommand(const CommandRow&, int argc, char** argv)
{
    return memberCommand(argc, argv, maillist_add_member, "Error: Unable to add member to mail list %s.\n");
}

int delMemberCommand(const CommandRow&, int argc, char** argv)
{
    return memberCommand(argc, argv, maillist_del_member, "Error: Unable to remove member from mail list %s.\n");
}

int listMembersCommand(const CommandRow&, int argc, char** argv)
{
    if (argc < 2)
        usageError();
    refuseInvalidListName(argv[1]);
    if (maillist_list_members(argv[1]) != 0)
        say(1, "Error: Unable to list members of mail list %s.\n", argv[1]);
    return 0;
}

int featuresCommand(const CommandRow&, int, char**)
{
    print_features();
    return 0;
}

int startCommand(const CommandRow&, int, char**)
{
    return service_action("mailman", "start");
}

int stopCommand(const CommandRow&, int, char**)
{
    return service_action("mailman", "stop");
}

int statusCommand(const CommandRow&, int, char**)
{
    print_service_state(service_action("mailman", "status"));
    return 0;
}

int restartCommand(const CommandRow&, int, char**)
{
    return service_action("mailman", "restart");
}

// In the order of the usage text. `syntax` is the command's line of that
// text as it is printed, `description` the lines below it; no command parses
// options.
const CommandRow rows[] = {
    {"create", "create <name> <domain> <admin e-mail> <notify|quiet>",
     "              - creates a new list \"name\" for domain \"domain\"\n\t\tpassword must be in LISTPWD environment "
     "variable\n\n",
     nullptr, nullptr, createCommand},
    {"remove", "          remove <name> <domain>", "              - removes list \"name\" from domain \"domain\"\n\n",
     nullptr, nullptr, removeCommand},
    {"turn", "          turn <name> <domain> <on|off>", "\t   \t- change status of maillist\n", nullptr, nullptr,
     turnCommand},
    {"chpass", "          chpass <name> ",
     "\t       - changes the password for list <name> to the one from LISTPWD environment variable\n\n", nullptr,
     nullptr, chpassCommand},
    {"domain", "          domain <domain> <on|off>", "\t   \t- change status of all maillists in domain\n\n", nullptr,
     nullptr, domainCommand},
    {"change", "          change <name> <old domain> <new domain>", "\t\t- changes domain attribute of list\n\n",
     nullptr, nullptr, changeCommand},
    {"checkpresence", "\t  checkpresence <name>", "\t\t- check presence of specified list in system\n\n", nullptr,
     nullptr, checkpresenceCommand},
    {"add-member", "          add-member <list-name> <domain-name> <email>", "\t\t- add mailing list member\n\n",
     nullptr, nullptr, addMemberCommand},
    {"del-member", "          del-member <list-name> <domain-name> <email>", "\t\t- delete mailing list member\n\n",
     nullptr, nullptr, delMemberCommand},
    {"list-members", "          list-members <list-name> <domain-name>", "\t\t- show members of the mailing list\n\n",
     nullptr, nullptr, listMembersCommand},
    {"--features", "          --features",
     "\t\t- returns PHP code which reflects state of several features support\n\n", nullptr, nullptr,
     featuresCommand},
    {"--start", "          --start", "\t\t- start mailman service\n\n", nullptr, nullptr, startCommand},
    {"--stop", "          --stop", "\t\t- stop mailman service\n\n", nullptr, nullptr, stopCommand},
    {"--status", "          --status", "\t\t- show status of mailman service\n\n", nullptr, nullptr, statusCommand},
    {"--restart, restart", "          --restart", "\t\t- restart mailman service\n", nullptr, nullptr,
     restartCommand},
};

const CommandTable commands = {rows, sizeof rows / sizeof rows[0]};

}  // namespace

void print_usage(void)
{
    fputs("\n\n  Usage:  rostadm ", stdout);
    for (const CommandRow& row : commands) {
        fputs(row.syntax, stdout);
        putchar('\n');
        fputs(row.description, stdout);
    }
    putchar('\n');
}

int rostadm_main(int argc, char** argv)
{
    prog_name = argv[0];
    conf_load();
    checkFixUrl();
    findGrep();
    // The commands read rostadm's own copies of its first seven words.
    std::vector<std::string> words;
    for (int i = 0; i < argc && i < 7; ++i)
        words.emplace_back(argv[i]);
    errno = 0;
    if (argc < 2)
        usageError();
    const CommandRow* command = commands.find(words[1]);
    if (command == nullptr)
        usageError();
    std::vector<char*> commandWords;
    for (size_t i = 1; i < words.size(); ++i)
        commandWords.push_back(&words[i][0]);
    commandWords.push_back(nullptr);
    return command->handler(*command, argc - 1, commandWords.data());
}

}
