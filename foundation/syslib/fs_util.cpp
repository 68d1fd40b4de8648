#include "foundation/syslib/fs_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/owned_fd.h"
#include "foundation/syslib/str_util.h"

namespace {

// Flags of every directory the walkers open: a link in its place makes the
// open fail (ELOOP or ENOTDIR) instead of leading elsewhere.
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string join_path(const std::string &directory, const char *name)
{
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

bool is_dot_entry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The error routine appends the system text of errno itself; every caller
// here also passes strerror as an argument, as the messages are written.
[[noreturn]] void die_with_errno(const char *format, const std::string &path)
{
    const int error = errno;
    emit_fatal_message(1, format, path.c_str(), strerror(error));
}

// A removal that reports its failure and gives up (remove_tree_at) leaves
// the walk with this, caught where the walk began; the open directories
// close on the way out.
struct WalkStopped {
    int error;
};

// The failure of a removal: with status 1 the program ends, with status 0
// the message is reported and the walk stops.
[[noreturn]] void removal_failed(int status, const char *format, const std::string &path)
{
    if (status != 0)
        die_with_errno(format, path);
    const int error = errno;
    emit_error_message(0, 0, format, path.c_str(), strerror(error));
    throw WalkStopped{error};
}

// An open directory stream over a descriptor, closed when it goes out of
// scope unless closed explicitly with its own message.
class DirectoryStream {
public:
    // status: how a read or close failure ends (removal_failed); the walks
    // that change owners and modes always end the process.
    DirectoryStream(int descriptor, const std::string &path, int status = 1) : path_(path), status_(status)
    {
        stream_ = fdopendir(descriptor);
        if (stream_ == nullptr) {
            const int error = errno;
            close(descriptor);
            errno = error;
        }
    }
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;
    ~DirectoryStream()
    {
        if (stream_ != nullptr)
            closedir(stream_);
    }
    bool ok() const { return stream_ != nullptr; }
    int fd() const { return dirfd(stream_); }
    // The next entry other than "." and "..", or null at the end; a read
    // error ends the process.
    struct dirent *next()
    {
        for (;;) {
            errno = 0;
            struct dirent *entry = readdir(stream_);
            if (entry == nullptr) {
                if (errno != 0)
                    removal_failed(status_, "Unable to check directory entry %s: %s\n", path_);
                return nullptr;
            }
            if (!is_dot_entry(entry->d_name))
                return entry;
        }
    }
    void close_checked()
    {
        DIR *stream = stream_;
        stream_ = nullptr;
        if (closedir(stream) != 0)
            removal_failed(status_, "Unable to close dir %s: %s\n", path_);
    }

private:
    DIR *stream_ = nullptr;
    std::string path_;
    int status_;
};

// Opens a subdirectory of parent for walking. Returns the descriptor, or -1
// with errno when the entry vanished (ENOENT) or is no longer a directory
// (ELOOP, ENOTDIR: swapped for a link or a file since it was examined).
int open_subdirectory(int parent, const char *name, const std::string &path, int status = 1)
{
    const int descriptor = openat(parent, name, kDirectoryOpenFlags);
    if (descriptor < 0 && errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
        removal_failed(status, "Unable to open dir %s: %s\n", path);
    return descriptor;
}

// chmod of the entry open on path_descriptor (an O_PATH descriptor of a
// regular file or a directory, not of a link; status is its fstat), which is
// name in the directory parent (AT_FDCWD for a path). chmod has no form that
// works on such a descriptor on every kernel, so the change goes through the
// descriptor's /proc entry, which names that very file. Where /proc is
// missing (a chroot, a minimal container) the entry is opened once more, for
// reading and without following a link (O_NONBLOCK and O_NOCTTY: a pipe put
// in its place does not block, a terminal is not taken over), and changed
// through that descriptor when it is still the file examined. 0, or -1 with
// errno: ENOENT when the entry vanished or was replaced meanwhile.
int change_mode_of_entry(int path_descriptor, const struct stat &status, int parent, const char *name,
                         mode_t mode)
{
    const std::string self = "/proc/self/fd/" + std::to_string(path_descriptor);
    if (fchmodat(AT_FDCWD, self.c_str(), mode, 0) == 0)
        return 0;
    // With /proc mounted the entry of an open descriptor always exists.
    if (errno != ENOENT)
        return -1;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int descriptor = openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ELOOP)
            errno = ENOENT;  // replaced by a link
        return -1;
    }
    struct stat reopened;
    int result = fstat(descriptor, &reopened);
    if (result == 0 && (reopened.st_dev != status.st_dev || reopened.st_ino != status.st_ino)) {
        errno = ENOENT;
        result = -1;
    }
    if (result == 0)
        result = fchmod(descriptor, mode);
    const int error = errno;
    close(descriptor);
    errno = error;
    return result;
}

// The top entry of a walk, named from its parent directory so that a
// symbolic link at the top is seen as a link even when the path ends in "/".
class WalkTop {
public:
    // Trailing slashes are dropped ("/" itself is kept); the parent is opened
    // as a directory; when that fails, status() gives its error.
    explicit WalkTop(const char *path)
    {
        std::string text(path);
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        const std::string::size_type slash = text.rfind('/');
        if (text == "/" || slash == std::string::npos) {
            name_ = text;
            return;
        }
        name_ = text.substr(slash + 1);
        const std::string parent = slash == 0 ? "/" : text.substr(0, slash);
        parent_ = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent_ < 0)
            error_ = errno;
    }
    WalkTop(const WalkTop &) = delete;
    WalkTop &operator=(const WalkTop &) = delete;
    ~WalkTop()
    {
        if (parent_ >= 0)
            close(parent_);
    }
    int parent() const { return parent_; }
    const char *name() const { return name_.c_str(); }
    // The status of the entry itself (a link is not followed).
    int status(struct stat *status) const
    {
        if (error_ != 0) {
            errno = error_;
            return -1;
        }
        return fstatat(parent_, name_.c_str(), status, AT_SYMLINK_NOFOLLOW);
    }

private:
    int parent_ = AT_FDCWD;
    int error_ = 0;
    std::string name_;
};

// ------------------------------------------------------------- removal --

// A directory of a removal on the way down from its top: its name in the
// directory above it (empty for the top), its identity, and the length of
// the path of the directory above it (for the messages).
struct RemovalLevel {
    std::string name;
    dev_t device;
    ino_t inode;
    std::string::size_type above_length;
};

bool is_directory_of_level(int descriptor, const RemovalLevel &level)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && status.st_dev == level.device && status.st_ino == level.inode;
}

// Removes the entry name of parent, named path in messages, unless it is a
// directory: anything else is unlinked (a link is removed, never followed),
// its failure reported with unlink_text. A directory is opened instead and
// its descriptor given back; -1 otherwise, also for an entry that vanished
// meanwhile. Failures end as status says (removal_failed).
int remove_unless_directory(int parent, const char *name, const std::string &path, const char *unlink_text,
                            int status)
{
    struct stat entry;
    if (fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return -1;
        removal_failed(status, "Unable to check directory entry %s: %s\n", path);
    }
    if (S_ISDIR(entry.st_mode)) {
        const int child = open_subdirectory(parent, name, path, status);
        if (child >= 0 || errno == ENOENT)
            return child;
        // No longer a directory: remove whatever took its place, as a link.
    }
    if (unlinkat(parent, name, 0) != 0 && errno != ENOENT)
        removal_failed(status, unlink_text, path);
    return -1;
}

// The directory above the last of levels, for the climb back once that one
// is empty: reached by "..", and taken only when it is the directory the
// walk came down through. When it is not (a directory on the way was moved
// meanwhile), the way down is walked again from the top by name, each step
// checked the same way, so the walk never climbs out of its tree. The
// descriptor, or -1 with errno (ENOENT when the way down is gone).
int open_directory_above(int current, int top, const std::vector<RemovalLevel> &levels)
{
    const RemovalLevel &above = levels[levels.size() - 2];
    halvo::OwnedFd directory(openat(current, "..", kDirectoryOpenFlags));
    if (directory.ok() && is_directory_of_level(directory.get(), above))
        return directory.release();
    directory.reset(fcntl(top, F_DUPFD_CLOEXEC, 0));
    for (size_t level = 1; directory.ok() && level + 1 < levels.size(); ++level) {
        directory.reset(openat(directory.get(), levels[level].name.c_str(), kDirectoryOpenFlags));
        if (directory.ok() && !is_directory_of_level(directory.get(), levels[level])) {
            directory.reset();
            errno = ENOENT;
        }
    }
    return directory.release();
}

// Removes everything below the directory open on descriptor (which it takes
// over and closes), named path in messages. The walk holds a few
// descriptors however deep the tree is: it goes down into the first
// subdirectory it meets, closing the directory it leaves; when a directory
// is empty it climbs back (open_directory_above), removes it and reads the
// directory above again from its start, where what it removed is gone. So
// a tree nested deeper than the process may open descriptors is still
// removed, and nothing on the way down is ever reached through a link.
void remove_directory_contents(int descriptor, const std::string &path, int status)
{
    std::vector<RemovalLevel> levels;
    struct stat top_status;
    halvo::OwnedFd top;
    if (fstat(descriptor, &top_status) == 0)
        top.reset(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!top.ok()) {
        const int error = errno;
        close(descriptor);
        errno = error;
        removal_failed(status, "Unable to open dir %s: %s\n", path);
    }
    levels.push_back({std::string(), top_status.st_dev, top_status.st_ino, 0});
    std::string current_path = path;
    for (;;) {
        DirectoryStream directory(descriptor, current_path, status);
        if (!directory.ok())
            removal_failed(status, "Unable to open dir %s: %s\n", current_path);
        halvo::OwnedFd child;
        while (struct dirent *entry = directory.next()) {
            const std::string entry_path = join_path(current_path, entry->d_name);
            child.reset(remove_unless_directory(directory.fd(), entry->d_name, entry_path,
                                                "Unable to unlink directory entry %s: %s\n", status));
            struct stat child_status;
            if (!child.ok())
                continue;
            if (fstat(child.get(), &child_status) != 0)
                removal_failed(status, "Unable to open dir %s: %s\n", entry_path);
            levels.push_back({entry->d_name, child_status.st_dev, child_status.st_ino, current_path.size()});
            current_path = entry_path;
            break;
        }
        if (child.ok()) {
            directory.close_checked();
            descriptor = child.release();
            continue;
        }
        if (levels.size() == 1) {
            directory.close_checked();
            return;
        }
        const RemovalLevel emptied = levels.back();
        const std::string above_path = current_path.substr(0, emptied.above_length);
        halvo::OwnedFd above(open_directory_above(directory.fd(), top.get(), levels));
        if (!above.ok())
            removal_failed(status, "Unable to open dir %s: %s\n", above_path);
        directory.close_checked();
        if (unlinkat(above.get(), emptied.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            removal_failed(status, "Unable to remove dir %s: %s\n", current_path);
        levels.pop_back();
        current_path = above_path;
        descriptor = above.release();
    }
}

// Removes the entry name of parent, named path in messages: a directory's
// contents and, when remove_directory is set, the directory itself; anything
// else is unlinked, its failure reported with unlink_text. An entry that
// vanishes meanwhile is skipped.
void remove_entry(int parent, const char *name, const std::string &path, int remove_directory,
                  const char *unlink_text, int status)
{
    const int child = remove_unless_directory(parent, name, path, unlink_text, status);
    if (child < 0)
        return;
    remove_directory_contents(child, path, status);
    if (remove_directory && unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        removal_failed(status, "Unable to remove dir %s: %s\n", path);
}

// The top of a removal: the entry name of parent, named path in messages.
void remove_top_entry(int parent, const char *name, const std::string &path, int remove_top, int status)
{
    remove_entry(parent, name, path, remove_top, "Unable to unlink entry %s: %s\n", status);
}

// ------------------------------------------------- paths below a directory --

// One component of a walk below a directory: not empty, not "." or "..".
bool is_plain_component(const char *name, size_t length)
{
    if (length == 0)
        return false;
    return !(name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')));
}

// ------------------------------------------------ ownership and modes --

// What a tree walk does to the entries it changes. Each action gets the
// parent directory and the entry's name (regular files) or the descriptor
// of the directory itself (directories).
struct TreeAction {
    virtual ~TreeAction() = default;
    virtual void change_file(int parent, const char *name, const std::string &path) = 0;
    virtual void change_directory(int descriptor, const std::string &path) = 0;
    // A regular file given as the path of the walk.
    virtual void change_top_file(int parent, const char *name, const std::string &path) = 0;
};

class ChownAction : public TreeAction {
public:
    ChownAction(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}
    void change_file(int parent, const char *name, const std::string &path) override
    {
        if (fchownat(parent, name, uid_, gid_, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
            die_with_errno("Unable to chown directory entry %s: %s\n", path);
    }
    void change_directory(int descriptor, const std::string &path) override
    {
        if (fchown(descriptor, uid_, gid_) != 0)
            die_with_errno("Unable to chown dir %s: %s\n", path);
    }
    void change_top_file(int parent, const char *name, const std::string &path) override
    {
        change_file(parent, name, path);
    }

private:
    uid_t uid_;
    gid_t gid_;
};

class ChmodAction : public TreeAction {
public:
    ChmodAction(mode_t file_mode, mode_t dir_mode) : file_mode_(file_mode), dir_mode_(dir_mode) {}
    void change_file(int parent, const char *name, const std::string &path) override
    {
        change_file_reporting(parent, name, path, "Unable to chmod directory entry %s: %s\n");
    }
    void change_top_file(int parent, const char *name, const std::string &path) override
    {
        change_file_reporting(parent, name, path, "Unable to chmod entry %s: %s\n");
    }
    void change_directory(int descriptor, const std::string &path) override
    {
        if (fchmod(descriptor, dir_mode_) != 0)
            die_with_errno("Unable to chmod dir %s: %s\n", path);
    }

private:
    void change_file_reporting(int parent, const char *name, const std::string &path, const char *message)
    {
        // A descriptor of the entry itself (O_PATH: nothing is opened for
        // reading, so neither a socket, a pipe nor a lease put in its place
        // can refuse or block it) tells what it is; only a regular file is
        // changed. One that vanished or was replaced meanwhile is skipped.
        const int descriptor = openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            if (errno == ENOENT)
                return;
            die_with_errno(message, path);
        }
        struct stat status;
        int result = fstat(descriptor, &status);
        if (result == 0 && S_ISREG(status.st_mode))
            result = change_mode_of_entry(descriptor, status, parent, name, file_mode_);
        const int error = errno;
        close(descriptor);
        errno = error;
        if (result != 0 && errno != ENOENT)
            die_with_errno(message, path);
    }

    mode_t file_mode_;
    mode_t dir_mode_;
};

// Changes every regular file and directory below the directory open on
// descriptor, each directory after its contents. Takes over the descriptor.
void change_directory_contents(int descriptor, const std::string &path, TreeAction &action)
{
    DirectoryStream directory(descriptor, path);
    if (!directory.ok())
        die_with_errno("Unable to open dir %s: %s\n", path);
    while (struct dirent *entry = directory.next()) {
        const std::string entry_path = join_path(path, entry->d_name);
        struct stat status;
        if (fstatat(directory.fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            die_with_errno("Unable to check directory entry %s: %s\n", entry_path);
        }
        if (S_ISREG(status.st_mode)) {
            action.change_file(directory.fd(), entry->d_name, entry_path);
        } else if (S_ISDIR(status.st_mode)) {
            const int child = open_subdirectory(directory.fd(), entry->d_name, entry_path);
            if (child < 0)
                continue;  // vanished or replaced by a link: left alone
            const int kept = dup(child);
            if (kept < 0) {
                close(child);
                die_with_errno("Unable to open dir %s: %s\n", entry_path);
            }
            change_directory_contents(child, entry_path, action);
            action.change_directory(kept, entry_path);
            close(kept);
        }
    }
    directory.close_checked();
}

// The common top of chown_tree and chmod_tree.
int change_tree(const char *path, int include_top, TreeAction &action)
{
    const std::string top(path);
    const WalkTop entry(path);
    struct stat status;
    if (entry.status(&status) != 0) {
        if (errno == ENOENT) {
            emit_error_message(0, 0, "Directory entry %s doesn't exist: %s\n", path, strerror(errno));
            return -1;
        }
        die_with_errno("Unable to get entry %s: %s\n", top);
    }
    if (S_ISREG(status.st_mode)) {
        action.change_top_file(entry.parent(), entry.name(), top);
        return 0;
    }
    if (!S_ISDIR(status.st_mode))
        return 0;
    const int descriptor = open_subdirectory(entry.parent(), entry.name(), top);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            emit_error_message(0, 0, "Directory entry %s doesn't exist: %s\n", path, strerror(errno));
            return -1;
        }
        return 0;  // replaced by a link or a file meanwhile: left alone
    }
    const int kept = dup(descriptor);
    if (kept < 0) {
        close(descriptor);
        die_with_errno("Unable to open dir %s: %s\n", top);
    }
    change_directory_contents(descriptor, top, action);
    if (include_top)
        action.change_directory(kept, top);
    close(kept);
    return 0;
}

// ------------------------------------------------------------ measuring --

int64_t entry_size(const struct stat &status, int in_blocks)
{
    return in_blocks ? static_cast<int64_t>(status.st_blocks) * 512 : static_cast<int64_t>(status.st_size);
}

int64_t directory_contents_size(int descriptor, int in_blocks)
{
    DIR *stream = fdopendir(descriptor);
    if (stream == nullptr) {
        close(descriptor);
        return 0;
    }
    int64_t total = 0;
    while (struct dirent *entry = readdir(stream)) {
        if (is_dot_entry(entry->d_name))
            continue;
        struct stat status;
        if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        total += entry_size(status, in_blocks);
        if (S_ISDIR(status.st_mode)) {
            const int child = openat(dirfd(stream), entry->d_name, kDirectoryOpenFlags);
            if (child >= 0)
                total += directory_contents_size(child, in_blocks);
        }
    }
    closedir(stream);
    return total;
}

bool is_valid_file_type(mode_t type)
{
    switch (type) {
    case S_IFREG: case S_IFDIR: case S_IFLNK: case S_IFCHR:
    case S_IFBLK: case S_IFIFO: case S_IFSOCK:
        return true;
    default:
        return false;
    }
}

bool is_digits_only(const char *text)
{
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// The cause of a failed user or group lookup: the system's error text when
// the lookup set errno, else the entry is simply not there (errno 0 would
// read "Success").
const char *lookup_failure_text(int error, const char *missing)
{
    return error != 0 ? strerror(error) : missing;
}

// The group's gid, or -1 after the message.
long lookup_group(const char *name_or_number)
{
    if (name_or_number == nullptr)
        name_or_number = "";
    errno = 0;
    if (is_digits_only(name_or_number)) {
        const int number = atoi(name_or_number);
        struct group *entry = getgrgid(static_cast<gid_t>(number));
        if (entry == nullptr) {
            emit_error_message(0, 0, "getgrgid(%d): %s", number, lookup_failure_text(errno, "no such group"));
            return -1;
        }
        return static_cast<long>(entry->gr_gid);
    }
    struct group *entry = getgrnam(name_or_number);
    if (entry == nullptr) {
        emit_error_message(0, 0, "getgrnam(%s): %s", name_or_number, lookup_failure_text(errno, "no such group"));
        return -1;
    }
    return static_cast<long>(entry->gr_gid);
}

// ------------------------------------------------------- single entries --

// How change_entry treats one kind of call: its messages, and whether a
// path that is missing (or vanishes before its mode is set) counts as done.
struct EntryChange {
    const char *chown_message;
    const char *chmod_message;
    bool missing_is_done;
    bool directory_only;
};

int report_entry_failure(const char *message, const char *path)
{
    emit_error_message(0, 0, message, path, strerror(errno));
    return -1;
}

// Owner, then mode, of path itself: the last component is opened O_PATH and
// without following a link, its type checked, and the change made through
// that descriptor (fchownat with AT_EMPTY_PATH, change_mode_of_entry), so a
// link put at the path, or swapped in after the check, is never followed.
// A link is refused (errno ELOOP), as is anything but a directory when
// how.directory_only is set (ENOTDIR). 0 or -1, reported.
// The entry is name in the directory parent (AT_FDCWD and the path itself
// for a path); path names it in the messages.
int change_entry_at(int parent, const char *name, const char *path, uid_t uid, gid_t gid, mode_t mode,
                    const EntryChange &how)
{
    const int descriptor = openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT && how.missing_is_done) {
            errno = 0;
            return 0;
        }
        return report_entry_failure(how.chown_message, path);
    }
    struct stat status;
    int result = fstat(descriptor, &status);
    const char *message = how.chown_message;
    if (result == 0 && S_ISLNK(status.st_mode)) {
        close(descriptor);
        errno = ELOOP;
        emit_error_message(0, 0, "ERROR: %s is a symbolic link, not changed\n", path);
        return -1;
    }
    if (result == 0 && how.directory_only && !S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        result = -1;
    }
    if (result == 0)
        result = fchownat(descriptor, "", uid, gid, AT_EMPTY_PATH);
    if (result == 0) {
        message = how.chmod_message;
        result = change_mode_of_entry(descriptor, status, parent, name, mode);
    }
    const int error = errno;
    close(descriptor);
    errno = error;
    if (result == 0)
        return 0;
    if (errno == ENOENT && how.missing_is_done) {
        errno = 0;
        return 0;
    }
    return report_entry_failure(message, path);
}

int change_entry(const char *path, uid_t uid, gid_t gid, mode_t mode, const EntryChange &how)
{
    return change_entry_at(AT_FDCWD, path, path, uid, gid, mode, how);
}

constexpr EntryChange kOwnerAndMode = {"ERROR: unable to chown %s: %s\n", "ERROR: unable to chmod %s: %s\n",
                                       false, false};

}  // namespace

// ------------------------------------------------------------------ trees --

int make_dirs_owned(const char *path, uid_t uid, gid_t gid, mode_t mode)
{
    const mode_t previous_umask = umask(0);
    const std::string full(path);
    std::vector<std::string> created;
    std::string::size_type position = 0;
    while (position < full.size()) {
        std::string::size_type end = full.find('/', position);
        if (end == std::string::npos)
            end = full.size();
        if (end == position) {  // the root, or a doubled slash
            position = end + 1;
            continue;
        }
        const std::string prefix = full.substr(0, end);
        const bool last = full.find_first_not_of('/', end) == std::string::npos;
        if (mkdir(prefix.c_str(), last ? mode : (mode & 0777)) == 0) {
            created.push_back(prefix);
        } else if (errno != EEXIST) {
            const int error = errno;
            umask(previous_umask);
            errno = error;
            emit_fatal_message(1, "Cannot create directory %s: %s", prefix.c_str(), strerror(error));
        }
        position = end + 1;
    }
    umask(previous_umask);
    // A directory replaced by a link since it was made: the link itself is
    // changed, never what it points at.
    for (const std::string &directory : created)
        if (fchownat(AT_FDCWD, directory.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
            emit_error_message(0, 0, "Cannot chown %s: %s", directory.c_str(), strerror(errno));
    return 0;
}

int make_dir_owned(const char *path, uid_t uid, gid_t gid, mode_t mode)
{
    if (mkdir(path, mode) != 0 && errno != EEXIST) {
        emit_error_message(0, 0, "ERROR: Unable to mkdir %s: %s\n", path, strerror(errno));
        return -1;
    }
    const EntryChange directory = {"ERROR: Unable to chown %s: %s\n", "ERROR: Unable to chmod %s: %s\n", true,
                                   true};
    const int result = change_entry(path, uid, gid, mode, directory);
    if (result == 0)
        errno = 0;
    return result;
}

int mkdir_p(const char *path)
{
    const std::string full(path);
    std::string::size_type position = 0;
    while (position < full.size()) {
        std::string::size_type end = full.find('/', position);
        if (end == std::string::npos)
            end = full.size();
        if (end == position) {
            position = end + 1;
            continue;
        }
        const std::string prefix = full.substr(0, end);
        struct stat status;
        if (stat(prefix.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                errno = ENOTDIR;
                return 0;
            }
        } else if (errno != ENOENT) {
            return 0;
        } else if (mkdir(prefix.c_str(), 0755) != 0) {
            // Another process may have made it meanwhile.
            if (errno != EEXIST || stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
                if (errno == 0)
                    errno = ENOTDIR;
                return 0;
            }
        } else if (chmod(prefix.c_str(), 0755) != 0) {
            // 0755 whatever the umask took from it.
            return 0;
        }
        position = end + 1;
    }
    return 1;
}

char *parent_dir(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? strdup(path) : strndup(path, static_cast<size_t>(slash - path));
}

int remove_tree(const char *path, int remove_top)
{
    const std::string top(path);
    const WalkTop entry(path);
    struct stat status;
    if (entry.status(&status) != 0) {
        if (errno == ENOENT)
            return 0;
        die_with_errno("Unable to check directory entry %s: %s\n", top);
    }
    remove_top_entry(entry.parent(), entry.name(), top, remove_top, 1);
    return 0;
}

int remove_tree_at(int parent, const char *name, const char *shown, int remove_top)
{
    if (!is_plain_component(name, strlen(name)) || strchr(name, '/') != nullptr) {
        errno = EINVAL;
        emit_error_message(0, 0, "Unable to check directory entry %s: %s\n", shown, strerror(errno));
        return -1;
    }
    try {
        remove_top_entry(parent, name, shown, remove_top, 0);
    } catch (const WalkStopped &stopped) {
        errno = stopped.error;
        return -1;
    }
    errno = 0;
    return 0;
}

int chown_tree(const char *path, uid_t uid, gid_t gid, int include_top)
{
    ChownAction action(uid, gid);
    return change_tree(path, include_top, action);
}

int chmod_tree(const char *path, mode_t file_mode, mode_t dir_mode, int include_top)
{
    ChmodAction action(file_mode, dir_mode);
    return change_tree(path, include_top, action);
}

int set_tree_owner_and_mode(const char *path, uid_t uid, gid_t gid, mode_t file_mode,
                            mode_t dir_mode, int include_top)
{
    if (chown_tree(path, uid, gid, include_top) != 0)
        return -1;
    return chmod_tree(path, file_mode, dir_mode, include_top);
}

int dir_is_inside(const char *inner, const char *outer)
{
    struct stat status;
    if (lstat(inner, &status) != 0 || !S_ISDIR(status.st_mode))
        return 0;
    if (lstat(outer, &status) != 0 || !S_ISDIR(status.st_mode))
        return 0;
    char *inner_real = realpath(inner, nullptr);
    char *outer_real = realpath(outer, nullptr);
    int inside = 0;
    if (inner_real != nullptr && outer_real != nullptr) {
        const size_t length = strlen(outer_real);
        inside = strncmp(inner_real, outer_real, length) == 0 && inner_real[length] == '/';
    }
    free(inner_real);
    free(outer_real);
    return inside;
}

int rename_dir(const char *old_path, const char *new_path)
{
    struct stat status;
    if (lstat(old_path, &status) != 0 && errno == ENOENT)
        return 0;
    if (lstat(new_path, &status) == 0) {
        errno = 0;
        emit_error_message(0, 0, "Directory rename error: target directory %s already exists.\n", new_path);
        return -1;
    }
    if (rename(old_path, new_path) != 0) {
        emit_error_message(0, 0, "Remaming %s to %s failed: %s\n", old_path, new_path, strerror(errno));
        return -1;
    }
    return 0;
}

int64_t disk_usage(const char *path, int in_blocks)
{
    return disk_usage_at(AT_FDCWD, path, in_blocks);
}

int64_t disk_usage_at(int directory, const char *name, int in_blocks)
{
    struct stat status;
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    int64_t total = entry_size(status, in_blocks);
    if (S_ISDIR(status.st_mode)) {
        const int descriptor = openat(directory, name, kDirectoryOpenFlags);
        if (descriptor >= 0)
            total += directory_contents_size(descriptor, in_blocks);
    }
    return total;
}

int find_dir_entry_nocase(const char *directory, char *name, mode_t file_type, int check_unknown)
{
    DIR *stream = opendir(directory);
    if (stream == nullptr)
        return -1;
    const bool any_type = !is_valid_file_type(file_type);
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (entry == nullptr) {
            const int error = errno == 0 ? ENOENT : errno;
            closedir(stream);
            errno = error;
            return -1;
        }
        if (strcasecmp(entry->d_name, name) != 0)
            continue;
        bool matches = any_type;
        if (!matches) {
            if (entry->d_type != DT_UNKNOWN) {
                matches = static_cast<mode_t>(DTTOIF(entry->d_type)) == file_type;
            } else if (check_unknown) {
                struct stat status;
                const std::string path = join_path(directory, entry->d_name);
                matches = lstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == file_type;
            }
        }
        if (matches) {
            memcpy(name, entry->d_name, strlen(name));
            closedir(stream);
            return 0;
        }
    }
}

// ------------------------------------------------------------------ files --

int open_creating(const char *path, int flags, mode_t mode)
{
    for (;;) {
        const int made = open(path, flags | O_CREAT | O_EXCL, mode);
        if (made >= 0) {
            if (fchmod(made, mode) != 0) {
                const int error = errno;
                close(made);
                errno = error;
                return -1;
            }
            return made;
        }
        if (errno != EEXIST)
            return -1;
        const int existing = open(path, flags & ~O_CREAT);
        // Removed between the two opens: made again.
        if (existing >= 0 || errno != ENOENT)
            return existing;
    }
}

int create_file(const char *path)
{
    const int descriptor = open_creating(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        emit_error_message(0, 0, "Unable to create file %s: %s", path, strerror(errno));
        return -1;
    }
    close(descriptor);
    return 0;
}

int truncate_file(const char *path)
{
    const int descriptor = open_creating(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        emit_error_message(0, 0, "Unable to truncate or create file %s: %s", path, strerror(errno));
        return -1;
    }
    close(descriptor);
    return 0;
}

int read_first_line(char *buffer, size_t size, const char *path)
{
    FILE *stream = fopen(path, "re");
    if (stream == nullptr) {
        emit_error_message(0, 0, "Unable to open file %s: %s\n", path, strerror(errno));
        return -1;
    }
    char *line = nullptr;
    size_t capacity = 0;
    errno = 0;
    const ssize_t length = getline(&line, &capacity, stream);
    int result = 0;
    if (length < 0 && ferror(stream)) {
        emit_error_message(0, 0, "Unable to read line from file: %s\n", strerror(errno));
        result = -1;
    } else {
        const char *text = length < 0 ? "" : str_trim(line);
        if (strlen(text) + 1 > size) {
            errno = 0;
            emit_error_message(0, 0, "The buffer too short\n");
            result = -1;
        } else {
            memcpy(buffer, text, strlen(text) + 1);
        }
    }
    free(line);
    fclose(stream);
    return result;
}

int close_file_checked(FILE *stream)
{
    const int result = fclose(stream);
    if (result != 0)
        emit_error_message(0, 0, "Unable to close the file: %s\n", strerror(errno));
    return result;
}

int set_owner_and_mode(const char *path, uid_t uid, gid_t gid, mode_t mode)
{
    return change_entry(path, uid, gid, mode, kOwnerAndMode);
}

int set_owner_and_mode_if_exists(const char *path, uid_t uid, gid_t gid, mode_t mode)
{
    EntryChange if_exists = kOwnerAndMode;
    if_exists.missing_is_done = true;
    return change_entry(path, uid, gid, mode, if_exists);
}

int chown_to_user(const char *path, const char *user, mode_t mode)
{
    return chown_to_user_at(AT_FDCWD, path, path, user, mode);
}

int chown_to_user_at(int parent, const char *name, const char *shown, const char *user, mode_t mode)
{
    struct passwd *entry = user == nullptr ? nullptr : getpwnam(user);
    if (entry == nullptr) {
        errno = 0;
        emit_error_message(0, 0, "user %s not found", user == nullptr ? "(null)" : user);
        return -1;
    }
    return change_entry_at(parent, name, shown, entry->pw_uid, entry->pw_gid, mode, kOwnerAndMode);
}

// --------------------------------------------- paths below a directory --

int open_parent_beneath(int base, const char *relative, const char **last)
{
    // Every component is checked before the first is opened.
    const char *component = relative;
    for (;;) {
        const char *slash = strchr(component, '/');
        const size_t length = slash == nullptr ? strlen(component) : static_cast<size_t>(slash - component);
        if (!is_plain_component(component, length)) {
            errno = EINVAL;
            return -1;
        }
        if (slash == nullptr)
            break;
        component = slash + 1;
    }
    *last = component;
    int directory = base == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                     : fcntl(base, F_DUPFD_CLOEXEC, 0);
    for (const char *name = relative; directory >= 0 && name != component;) {
        const char *slash = strchr(name, '/');
        const std::string step(name, static_cast<size_t>(slash - name));
        const int next = openat(directory, step.c_str(), kDirectoryOpenFlags);
        const int error = errno;
        close(directory);
        errno = error;
        directory = next;
        name = slash + 1;
    }
    return directory;
}

int open_beneath(int base, const char *relative, int flags, mode_t mode)
{
    const char *last = nullptr;
    const int parent = open_parent_beneath(base, relative, &last);
    if (parent < 0)
        return -1;
    int descriptor = openat(parent, last, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // O_PATH opens a link itself instead of refusing it.
    struct stat status;
    if (descriptor >= 0 && (flags & O_PATH) != 0 &&
        (fstat(descriptor, &status) != 0 || S_ISLNK(status.st_mode))) {
        close(descriptor);
        descriptor = -1;
        errno = ELOOP;
    }
    const int error = errno;
    close(parent);
    errno = error;
    return descriptor;
}

int first_existing_path(const char **found, const char *const *paths)
{
    for (; *paths != nullptr; ++paths) {
        struct stat status;
        if (stat(*paths, &status) == 0) {
            *found = *paths;
            return 1;
        }
    }
    return 0;
}

int remove_file(const char *path)
{
    if (unlink(path) != 0 && errno != ENOENT)
        emit_fatal_message(1, "unlink(%s) failed", path);
    return 0;
}

// ------------------------------------------------------- users and groups --

int user_ids(const char *name, uid_t *uid, gid_t *gid, char **home)
{
    errno = 0;
    struct passwd *entry = name == nullptr ? nullptr : getpwnam(name);
    if (entry == nullptr) {
        emit_error_message(0, 0, "Unable to getpwnam for user %s", name == nullptr ? "(null)" : name);
        return -1;
    }
    if (uid != nullptr)
        *uid = entry->pw_uid;
    if (gid != nullptr)
        *gid = entry->pw_gid;
    if (home != nullptr)
        *home = strdup(entry->pw_dir);
    return 0;
}

long user_uid_or_none(const char *name, int want_gid)
{
    struct passwd *entry = name == nullptr ? nullptr : getpwnam(name);
    if (entry == nullptr)
        return -1;
    return static_cast<long>(want_gid ? entry->pw_gid : entry->pw_uid);
}

uid_t user_uid(const char *name, int want_gid)
{
    const long id = user_uid_or_none(name, want_gid);
    return id < 0 ? 0 : static_cast<uid_t>(id);
}

long find_user_uid_or_none(const char *name)
{
    errno = 0;
    struct passwd *entry = name == nullptr ? nullptr : getpwnam(name);
    if (entry == nullptr) {
        emit_error_message(0, 0, "Unable to find uid for user %s: %s", name == nullptr ? "(null)" : name,
                           lookup_failure_text(errno, "no such user"));
        return -1;
    }
    return static_cast<long>(entry->pw_uid);
}

uid_t find_user_uid(const char *name)
{
    const long id = find_user_uid_or_none(name);
    return id < 0 ? 0 : static_cast<uid_t>(id);
}

const char *user_name_of_uid(uid_t uid)
{
    static char name[4096];
    struct passwd *entry = getpwuid(uid);
    if (entry != nullptr)
        str_copy_bounded(name, entry->pw_name, sizeof name);
    else
        snprintf(name, sizeof name, "%u", static_cast<unsigned>(uid));
    return name;
}

long group_gid_or_none(const char *name_or_number)
{
    return lookup_group(name_or_number);
}

gid_t group_gid(const char *name_or_number)
{
    const long id = lookup_group(name_or_number);
    return id < 0 ? 0 : static_cast<gid_t>(id);
}
