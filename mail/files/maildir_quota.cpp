#include "mail/files/maildir_quota.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/owned_fd.h"
#include "mail/files/maildirsize_text.h"

namespace {

// Every directory inside a Maildir is opened this way: a link in its place
// makes the open fail instead of leading elsewhere.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kPathMax = 4095;
constexpr int kCreateAttempts = 5;
constexpr unsigned kAttemptPause = 2;
// How far before the newest directory time a stale maildirsize is dated.
constexpr time_t kStaleAge = 960;
const char kMaildirsize[] = "maildirsize";

using Descriptor = halvo::OwnedFd;

// A directory listing over its own descriptor, closed at the end of scope.
class Listing {
public:
    // Lists the directory name of parent ("." lists parent itself).
    Listing(int parent, const char *name, int flags)
    {
        const int descriptor = openat(parent, name, flags);
        if (descriptor < 0)
            return;
        stream_ = fdopendir(descriptor);
        if (stream_ == nullptr) {
            const int error = errno;
            close(descriptor);
            errno = error;
        }
    }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing()
    {
        if (stream_ != nullptr) {
            const int error = errno;
            closedir(stream_);
            errno = error;
        }
    }
    bool ok() const { return stream_ != nullptr; }
    int fd() const { return dirfd(stream_); }
    // The next entry other than "." and "..", or null at the end (errno 0)
    // or on a read error (errno set).
    struct dirent *next()
    {
        for (;;) {
            errno = 0;
            struct dirent *entry = readdir(stream_);
            if (entry == nullptr)
                return nullptr;
            const char *name = entry->d_name;
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                return entry;
        }
    }

private:
    DIR *stream_ = nullptr;
};

// A Maildir++ folder: a name beginning with '.' other than the Trash folder
// (the listing has dropped "." and "..").
bool is_counted_folder(const char *name)
{
    return name[0] == '.' && strcmp(name, ".Trash") != 0;
}

// Whether a listed entry is a directory: its directory-entry type, or its
// status when the file system gives none. -1 when the status fails.
int entry_is_directory(int directory, const struct dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat status;
    if (fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return S_ISDIR(status.st_mode);
}

// Opens the Maildir name of parent. Trailing slashes are dropped so that a
// link there is seen as a link.
int open_maildir(int parent, const char *name)
{
    std::string text(name);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return openat(parent, text.c_str(), kDirectoryFlags);
}

// The number after ",S=" when it ends the name or is followed by ':'.
bool size_from_name(const char *name, int64_t *size)
{
    const char *mark = strstr(name, ",S=");
    if (mark == nullptr)
        return false;
    const char *position = mark + 3;
    if (*position < '0' || *position > '9')
        return false;
    int64_t value = 0;
    for (; *position >= '0' && *position <= '9'; ++position)
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, *position - '0', &value))
            return false;
    if (*position != '\0' && *position != ':')
        return false;
    *size = value;
    return true;
}

struct Usage {
    int64_t bytes = 0;
    int64_t count = 0;
    time_t newest = 0;  // the newest modification time of the directories counted
};

// Adds the messages of new or cur of the folder. A directory that cannot be
// opened adds nothing; false (errno set) when an entry cannot be examined or
// the sums overflow.
bool count_messages(int folder, const char *subdirectory, Usage &usage)
{
    Listing listing(folder, subdirectory, kDirectoryFlags);
    if (!listing.ok())
        return true;
    struct stat status;
    if (fstat(listing.fd(), &status) != 0)
        return true;
    if (status.st_mtime > usage.newest)
        usage.newest = status.st_mtime;
    while (struct dirent *entry = listing.next()) {
        int64_t size = 0;
        if (!size_from_name(entry->d_name, &size)) {
            if (fstatat(listing.fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT || errno == ENOTDIR)
                    continue;  // delivered, moved or removed meanwhile
                return false;
            }
            size = status.st_size;
        }
        if (__builtin_add_overflow(usage.bytes, size, &usage.bytes) ||
            __builtin_add_overflow(usage.count, 1, &usage.count)) {
            errno = EOVERFLOW;
            return false;
        }
    }
    return errno == 0;
}

// The Maildir++ usage of the open Maildir. false with errno on failure.
bool count_usage(int maildir, Usage &usage)
{
    usage = Usage();
    Listing listing(maildir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!listing.ok())
        return false;
    errno = 0;
    if (!count_messages(maildir, "new", usage) || !count_messages(maildir, "cur", usage))
        return false;
    while (struct dirent *entry = listing.next()) {
        if (!is_counted_folder(entry->d_name))
            continue;
        const int error = errno;
        const int directory = entry_is_directory(listing.fd(), entry);
        errno = error;
        if (directory != 1)
            continue;
        Descriptor folder(openat(listing.fd(), entry->d_name, kDirectoryFlags));
        if (!folder.ok()) {
            errno = 0;  // replaced by a link or removed: adds nothing
            continue;
        }
        if (!count_messages(folder.get(), "new", usage) || !count_messages(folder.get(), "cur", usage))
            return false;
    }
    return errno == 0;
}

// maildir_check_subdirs for an open folder.
int check_subdirs(int folder, time_t *newest)
{
    for (const char *subdirectory : {"cur", "new"}) {
        struct stat status;
        if (folder < 0 || fstatat(folder, subdirectory, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            errno = EIO;
            emit_error_message(0, 0, "Maildir subfolder '%s' stat failed", subdirectory);
            return 0;
        }
        if (status.st_mtime > *newest)
            *newest = status.st_mtime;
    }
    return 1;
}

// Whether a directory of the Maildir changed after the count saw it: the
// Maildir's own cur and new, then every counted folder's.
bool changed_since_count(int maildir, const char *shown_path, time_t counted)
{
    time_t newest = 0;
    if (!check_subdirs(maildir, &newest) || newest > counted)
        return true;
    Listing listing(maildir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!listing.ok()) {
        emit_error_message(0, 0, "Unable to open Maildir folder. Has it just been removed?");
        return true;
    }
    while (struct dirent *entry = listing.next()) {
        if (!is_counted_folder(entry->d_name))
            continue;
        const int directory = entry_is_directory(listing.fd(), entry);
        if (directory < 0)
            continue;
        if (directory == 0) {
            errno = 0;
            emit_error_message(0, 0, "Bad/unrecognized entry %s within Maildir folder %s\n", entry->d_name,
                               shown_path);
            continue;
        }
        Descriptor folder(openat(listing.fd(), entry->d_name, kDirectoryFlags));
        time_t folder_newest = 0;
        if (check_subdirs(folder.get(), &folder_newest) && folder_newest > counted)
            return true;
    }
    return false;
}

// The temporary file of a rebuild in the Maildir's tmp: removed at the end
// of its scope unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() { discard(); }

    // One attempt to create tmp/name exclusively; false when it failed.
    bool create(int maildir, const std::string &name)
    {
        discard();
        tmp_.reset(openat(maildir, "tmp", kDirectoryFlags));
        if (!tmp_.ok())
            return false;
        struct stat status;
        if (fstatat(tmp_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return false;
        file_.reset(openat(tmp_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_.ok())
            return false;
        name_ = name;
        struct stat opened;
        if (fstat(file_.get(), &opened) != 0 ||
            fstatat(tmp_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
            ftruncate(file_.get(), 0) != 0) {
            discard();
            return false;
        }
        return true;
    }
    int fd() const { return file_.get(); }
    // fsync and close; false (errno set) when either fails.
    bool commit()
    {
        const int descriptor = file_.release();
        const bool synced = fsync(descriptor) == 0;
        const int error = errno;
        const bool closed = close(descriptor) == 0;
        if (!synced)
            errno = error;
        return synced && closed;
    }
    bool rename_to(int maildir, const char *target)
    {
        if (renameat(tmp_.get(), name_.c_str(), maildir, target) != 0)
            return false;
        name_.clear();
        return true;
    }
    void discard()
    {
        file_.reset();
        if (!name_.empty()) {
            const int error = errno;
            unlinkat(tmp_.get(), name_.c_str(), 0);
            errno = error;
            name_.clear();
        }
        tmp_.reset();
    }

private:
    Descriptor tmp_;
    Descriptor file_;
    std::string name_;
};

bool write_all(int descriptor, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(descriptor, text, length);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// The rebuild of an open Maildir.
int rebuild_open_maildir(int maildir, const char *shown_path, uid_t uid, gid_t gid, int64_t byte_quota,
                         uint64_t count_quota)
{
    char host[256];
    if (gethostname(host, sizeof host) != 0) {
        emit_error_message(0, 0, "Unable to receive hostname");
        return 0;
    }
    host[64] = '\0';

    TemporaryFile temporary;
    bool created = false;
    for (int attempt = 0; attempt < kCreateAttempts && !created; ++attempt) {
        char name[kPathMax + 2];
        const int length = snprintf(name, sizeof name, "%lu.%u.%s-maildirsize",
                                    static_cast<unsigned long>(time(nullptr)),
                                    static_cast<unsigned>(getpid()), host);
        if (length < 0 || static_cast<size_t>(length) + strlen("tmp/") > kPathMax) {
            errno = ENAMETOOLONG;
            emit_error_message(0, 0, "host name is too long to be used in filename");
            return 0;
        }
        created = temporary.create(maildir, name);
        if (!created)
            sleep(kAttemptPause);
    }
    if (!created) {
        errno = EAGAIN;
        emit_error_message(0, 0, "Maximal allowed number of attempts to create a maildirsize file exceeded");
        return 0;
    }

    if (fchown(temporary.fd(), uid, gid) != 0)
        return 0;
    Usage usage;
    if (!count_usage(maildir, usage))
        return 0;
    char text[100];
    const int length = snprintf(text, sizeof text, "%lldS,%lluC\n%12lld%12llu\n",
                                static_cast<long long>(byte_quota),
                                static_cast<unsigned long long>(count_quota),
                                static_cast<long long>(usage.bytes),
                                static_cast<unsigned long long>(usage.count));
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
        errno = EINVAL;
        return 0;
    }
    if (!write_all(temporary.fd(), text, static_cast<size_t>(length))) {
        emit_error_message(0, 0, "unable to write data to file");
        return 0;
    }
    // Readable by every Maildir++ reader once it is in place; written
    // while only its owner could read it. A second descriptor of the file
    // outlives the commit: its times are set through it, since once it is
    // renamed in, popuser may have put a link in its place.
    Descriptor written(fcntl(temporary.fd(), F_DUPFD_CLOEXEC, 0));
    if (!written.ok() || fchmod(temporary.fd(), 0644) != 0 || !temporary.commit()) {
        emit_error_message(0, 0, "unable to commit written data to file");
        return 0;
    }
    if (!temporary.rename_to(maildir, kMaildirsize))
        return 0;

    if (changed_since_count(maildir, shown_path, usage.newest)) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = usage.newest - kStaleAge;
        times[1].tv_nsec = 0;
        futimens(written.get(), times);
    }
    return 1;
}

// Reads maildirsize of the open Maildir into contents; the verdict, or -1
// when the file is missing, unreadable or no regular file.
int read_contents(int maildir, maildirsize_contents *contents)
{
    // O_NONBLOCK: a FIFO planted in its place must not hang the reader.
    Descriptor file(openat(maildir, kMaildirsize, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file.ok() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    char text[MAILDIRSIZE_MAX_LENGTH];
    size_t length = 0;
    while (length < sizeof text) {
        const ssize_t got = read(file.get(), text + length, sizeof text - length);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    return maildirsize_parse(text, length, contents);
}

}  // namespace

extern "C" int rebuild_maildirsize_at(int parent, const char *name, const char *shown_path, uid_t uid,
                                      gid_t gid, int64_t byte_quota, uint64_t count_quota)
{
    Descriptor maildir(open_maildir(parent, name));
    if (!maildir.ok())
        return 0;
    return rebuild_open_maildir(maildir.get(), shown_path, uid, gid, byte_quota, count_quota);
}

extern "C" int rebuild_maildirsize(const char *path, uid_t uid, gid_t gid, int64_t byte_quota,
                                   uint64_t count_quota)
{
    return rebuild_maildirsize_at(AT_FDCWD, path, path, uid, gid, byte_quota, count_quota);
}

extern "C" int maildir_set_quota_at(int parent, const char *name, const char *shown_path, int64_t quota)
{
    const long uid = user_uid_or_none("popuser", 0);
    const long gid = user_uid_or_none("popuser", 1);
    if (uid < 0 || gid < 0) {
        errno = 0;
        emit_error_message(0, 0, "user popuser not found");
        return 0;
    }
    const int64_t mapped = quota < 0 ? 0 : quota == 0 ? 1 : quota;
    return rebuild_maildirsize_at(parent, name, shown_path, static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                                  mapped, 0);
}

extern "C" int maildir_set_quota(const char *path, int64_t quota)
{
    return maildir_set_quota_at(AT_FDCWD, path, path, quota);
}

extern "C" int read_maildirsize_at(int parent, const char *name, int no_recount, int64_t *bytes,
                                   int64_t *count, int64_t *byte_quota, uint64_t *count_quota)
{
    *bytes = 0;
    *count = 0;
    *byte_quota = MAILDIRSIZE_NO_BYTE_LIMIT;
    *count_quota = MAILDIRSIZE_NO_COUNT_LIMIT;
    Descriptor maildir(open_maildir(parent, name));
    if (!maildir.ok())
        return 0;
    maildirsize_contents contents;
    const int verdict = read_contents(maildir.get(), &contents);
    if (verdict == MAILDIRSIZE_PARSED) {
        *bytes = contents.bytes;
        *count = contents.count;
        *byte_quota = contents.byte_quota;
        *count_quota = contents.count_quota;
        return 1;
    }
    if (verdict == MAILDIRSIZE_BAD_HEADER)
        halvo_log(LOG_ERR, "maildirsize quota header is corrupted. Please run boxmend utility to fix.");
    if (verdict == MAILDIRSIZE_BAD_LINE) {
        *byte_quota = contents.byte_quota;
        *count_quota = contents.count_quota;
    }
    if (no_recount)
        return 0;
    Usage usage;
    if (!count_usage(maildir.get(), usage))
        return 0;
    *bytes = usage.bytes;
    *count = usage.count;
    return 1;
}

extern "C" int read_maildirsize(const char *path, int no_recount, int64_t *bytes, int64_t *count,
                                int64_t *byte_quota, uint64_t *count_quota)
{
    return read_maildirsize_at(AT_FDCWD, path, no_recount, bytes, count, byte_quota, count_quota);
}

extern "C" int maildir_size_at(int parent, const char *name, int64_t *bytes, int64_t *count)
{
    int64_t byte_quota = 0;
    uint64_t count_quota = 0;
    return read_maildirsize_at(parent, name, 0, bytes, count, &byte_quota, &count_quota);
}

extern "C" int maildir_size(const char *path, int64_t *bytes, int64_t *count)
{
    return maildir_size_at(AT_FDCWD, path, bytes, count);
}

extern "C" int maildir_quota_exceeded(const char *path, int64_t added_bytes, int64_t added_count)
{
    int64_t bytes = 0;
    int64_t count = 0;
    int64_t byte_quota = 0;
    uint64_t count_quota = 0;
    if (!read_maildirsize(path, 1, &bytes, &count, &byte_quota, &count_quota))
        return 0;
    // Wide sums: neither the file's numbers nor the additions can overflow.
    const __int128 used_bytes = static_cast<__int128>(bytes < 0 ? 0 : bytes) + added_bytes;
    const __int128 used_count = static_cast<__int128>(count < 0 ? 0 : count) + added_count;
    if (byte_quota != 0 && used_bytes > byte_quota)
        return 1;
    if (count_quota != 0 && used_count > static_cast<__int128>(count_quota))
        return 1;
    return 0;
}

extern "C" int maildir_check_subdirs(const char *folder, time_t *newest)
{
    for (const char *subdirectory : {"cur", "new"}) {
        if (strlen(folder) + 1 + strlen(subdirectory) > kPathMax) {
            errno = ENAMETOOLONG;
            emit_error_message(0, 0, "Maildir subfolder '%s' name too long to fit the allowed buffer",
                               subdirectory);
            return 0;
        }
    }
    Descriptor directory(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return check_subdirs(directory.get(), newest);
}
