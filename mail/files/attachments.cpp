#include "mail/files/attachments.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/files/file_copy.h"
#include "foundation/files/locked_file.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/owned_fd.h"
#include "foundation/syslib/str_util.h"
#include "mail/files/mail_dir_name.h"
#include "mail/files/mail_root.h"

namespace {

constexpr size_t kPathSize = 4096;
constexpr mode_t kAttachmentMode = 0644;
constexpr mode_t kTemporaryMode = 0600;
constexpr int kTemporaryAttempts = 100;

const char kStoreName[] = "@attachments";

using Descriptor = halvo::OwnedFd;

// The ASCII form of the domain, lower-cased; a domain without one ends the
// process.
std::string ascii_domain(const char *domain)
{
    char *ascii = idn_toascii(domain);
    if (ascii == nullptr) {
        errno = 0;
        emit_fatal_message(1, "idn_toascii() failed: %s", idn_error_text(idn_last_error));
    }
    str_tolower(ascii);
    std::string result = ascii;
    free(ascii);
    return result;
}

// A lower-cased copy of the mailname into *lowered; false after the memory
// message, if one is given (a null mailname is marked absent and refused
// later as no plain name).
bool lowered_mailname(const char *mailname, std::string *lowered, bool *present, const char *memory_message)
{
    *present = mailname != nullptr;
    if (mailname == nullptr)
        return true;
    char *copy = str_tolower_dup(mailname);
    if (copy == nullptr) {
        if (memory_message != nullptr) {
            errno = 0;
            emit_error_message(0, 0, "%s", memory_message);
        }
        return false;
    }
    *lowered = copy;
    free(copy);
    return true;
}

// Opens the directory of the elements below the mail root through the one
// walk that follows no link; each element must be one directory name. The
// descriptor, or -1 with errno.
int open_below_mail_root(const std::vector<const std::string *> &elements)
{
    std::string relative;
    for (const std::string *element : elements) {
        if (!is_mail_dir_name(element->c_str())) {
            errno = EINVAL;
            return -1;
        }
        relative += (relative.empty() ? "" : "/") + *element;
    }
    return mail_root_open(relative.c_str(), O_RDONLY | O_DIRECTORY, 0);
}

// The store of one mailbox, opened, with the path texts for messages.
struct Store {
    std::string domain;
    std::string mailname;
    bool has_mailname = false;
    std::string directory;  // <mail root>/<domain>/<mailname>/@attachments

    int open() const
    {
        if (!has_mailname) {
            errno = EINVAL;
            return -1;
        }
        const std::string store = kStoreName;
        return open_below_mail_root({&domain, &mailname, &store});
    }
};

void set_directory(Store *store)
{
    store->directory = std::string(conf_value(CONF_HALVO_MAILNAMES_D)) + "/" + store->domain + "/" + store->mailname +
                       "/" + kStoreName;
}

bool prepare_store(Store *store, const char *mailname, const char *domain, const char *memory_message)
{
    store->domain = ascii_domain(domain);
    if (!lowered_mailname(mailname, &store->mailname, &store->has_mailname, memory_message))
        return false;
    set_directory(store);
    return true;
}

// errno for an attachment path that cannot be used, 0 for a good one.
int attachment_path_error(const char *name, const std::string &path)
{
    if (!is_attachment_name(name))
        return EINVAL;
    if (path.size() >= kPathSize)
        return ENAMETOOLONG;
    return 0;
}

// A new file of a unique name in the directory, opened for writing with no
// group or other access. The descriptor, or -1 with errno.
int create_temporary(int directory, std::string *name)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        *name = ".attachment.";
        for (unsigned char byte : random)
            *name += kLetters[byte % (sizeof kLetters - 1)];
        const int fd = openat(directory, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kTemporaryMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Opens the uploaded file for reading. It must be a regular file: a FIFO
// would hold the copy (and the name's lock) until a writer comes, a device
// such as /dev/zero would fill the mail storage, and a directory is no
// attachment. The type is asked before the open, so that no device is
// opened, and again of the open file, so that nothing swapped in between
// passes. The descriptor, or -1 with errno (EINVAL for another type).
int open_regular_source(const char *source)
{
    struct stat status;
    if (stat(source, &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    Descriptor input(open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (input.get() < 0 || fstat(input.get(), &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return input.release();
}

// Writes the opened source into a new file in the store and renames it over
// name. false with errno; the new file is gone then.
bool replace_attachment(int store, const char *name, int input, const char *source, const std::string &path)
{
    // The owner of a regular file that is replaced stays; anything else
    // there (a link among them, and a file with a second link, which may
    // be any file of the host that popuser could link) is replaced as
    // itself, its owner not taken over.
    struct stat existing;
    const bool keep_owner = fstatat(store, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISREG(existing.st_mode) && existing.st_nlink == 1;

    std::string temporary;
    Descriptor output(create_temporary(store, &temporary));
    if (output.get() < 0)
        return false;
    const bool written = copy_file_data(input, output.get(), source, path.c_str()) == 0 &&
                         (!keep_owner || fchown(output.get(), existing.st_uid, existing.st_gid) == 0) &&
                         fchmod(output.get(), kAttachmentMode) == 0 && fsync(output.get()) == 0 &&
                         close(output.release()) == 0 && renameat(store, temporary.c_str(), store, name) == 0;
    if (!written) {
        const int error = errno;
        unlinkat(store, temporary.c_str(), 0);
        errno = error;
    }
    return written;
}

// Prints the entries of an open store; the stream is closed here.
int print_store(DIR *stream, const std::string &directory, int in_blocks, int full_path)
{
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (entry == nullptr)
            break;
        const std::string path = directory + "/" + entry->d_name;
        struct stat status;
        if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            emit_error_message(0, 0, "stat %s failed: %s", path.c_str(), strerror(errno));
            closedir(stream);
            return -1;
        }
        if (S_ISDIR(status.st_mode))
            continue;
        const long long size = in_blocks ? static_cast<long long>(status.st_blocks) * 512
                                         : static_cast<long long>(status.st_size);
        printf("%s\t%lld\n", full_path ? path.c_str() : entry->d_name, size);
    }
    if (closedir(stream) != 0) {
        emit_error_message(0, 0, "Unable to close dir: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

DIR *open_stream(int fd)
{
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (stream == nullptr && fd >= 0) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

}  // namespace

int is_attachment_name(const char *name)
{
    if (!is_mail_dir_name(name))
        return 0;
    // Listing prints one name a line with TAB-separated fields: a TAB or a
    // line end in a name would forge lines of the listing.
    for (const char *c = name; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            return 0;
    return 1;
}

int add_attachment(const char *mailname, const char *domain, const char *source, const char *name)
{
    Store store;
    if (!prepare_store(&store, mailname, domain, "Unable to add the attachment file - not enough memory"))
        return -1;
    const std::string path = store.directory + "/" + (name != nullptr ? name : "");
    const char *source_text = source != nullptr ? source : "";
    const int path_error = attachment_path_error(name, path);
    if (path_error != 0 || source == nullptr) {
        errno = path_error != 0 ? path_error : EINVAL;
        emit_error_message(0, 0, "Unable to copy the attachment file %s to %s\n", source_text, path.c_str());
        return -1;
    }

    Descriptor input(open_regular_source(source));
    if (input.get() < 0) {
        if (errno == EINVAL) {
            errno = 0;
            emit_error_message(0, 0, "Unable to copy the attachment file %s to %s: not a regular file\n", source,
                               path.c_str());
        } else {
            emit_error_message(0, 0, "Unable to copy the attachment file %s to %s\n", source, path.c_str());
        }
        return -1;
    }

    locked_file *lock = lock_file(path.c_str(), 1);
    bool copied = false;
    if (lock_held(lock)) {
        Descriptor directory(store.open());
        copied = directory.get() >= 0 && replace_attachment(directory.get(), name, input.get(), source, path);
    }
    const int error = errno;
    close_locked_file(lock);
    if (!copied) {
        errno = error;
        emit_error_message(0, 0, "Unable to copy the attachment file %s to %s\n", source_text, path.c_str());
        return -1;
    }
    return 0;
}

int remove_attachment(const char *mailname, const char *domain, const char *name)
{
    Store store;
    if (!prepare_store(&store, mailname, domain, "Unable to remove the attachment file - not enough memory"))
        return -1;
    const std::string path = store.directory + "/" + (name != nullptr ? name : "");
    int error = attachment_path_error(name, path);
    if (error == 0) {
        Descriptor directory(store.open());
        if (directory.get() >= 0 && unlinkat(directory.get(), name, 0) == 0)
            return 0;
        error = errno;
    }
    // What is not there counts as removed.
    if (error == ENOENT)
        return 0;
    errno = error;
    emit_error_message(0, 0, "Unable to delete the attachment file %s: %s\n", path.c_str(), strerror(error));
    return -1;
}

int list_attachments(const char *mailname, const char *domain, int in_blocks, int full_path)
{
    Store store;
    store.domain = ascii_domain(domain);
    if (mailname == nullptr || mailname[0] == '\0') {
        errno = 0;
        emit_fatal_message(1, "MailName empty for domain '%s'", domain);
    }
    // A failed copy has printed its own message already.
    if (!lowered_mailname(mailname, &store.mailname, &store.has_mailname, nullptr))
        return -1;
    set_directory(&store);
    DIR *stream = open_stream(store.open());
    if (stream == nullptr) {
        emit_error_message(0, 0, "Unable to open dir %s: %s\n", store.directory.c_str(), strerror(errno));
        return -1;
    }
    return print_store(stream, store.directory, in_blocks, full_path);
}

int list_domain_attachments(const char *domain, int in_blocks, int full_path)
{
    const std::string ascii = ascii_domain(domain);
    const std::string directory = std::string(conf_value(CONF_HALVO_MAILNAMES_D)) + "/" + ascii;
    DIR *stream = open_stream(open_below_mail_root({&ascii}));
    if (stream == nullptr) {
        emit_error_message(0, 0, "Unable to open dir %s: %s\n", directory.c_str(), strerror(errno));
        return -1;
    }
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (entry == nullptr)
            break;
        if (!is_mail_dir_name(entry->d_name))
            continue;
        struct stat status;
        if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
            list_attachments(entry->d_name, domain, in_blocks, full_path);
    }
    if (closedir(stream) != 0) {
        emit_error_message(0, 0, "Unable to close dir: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}
