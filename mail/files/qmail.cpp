#include "mail/files/qmail.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/file_str.h"
#include "foundation/files/locked_file.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/owned_fd.h"
#include "foundation/syslib/str_util.h"
#include "mail/files/mail_dir_name.h"
#include "mail/files/mail_root.h"

namespace {

const char kResetLine[] = "| true";
const char kDeliveryLine[] = "| /usr/bin/deliverquota ./Maildir";
const char kOldDeliveryLine[] = "./Maildir/";
const char kOwner[] = "popuser";
const mode_t kMode = 0600;
const size_t kPathSize = 4096;

// Reports a refusal that has no system cause of its own; errno tells the
// caller EINVAL afterwards.
int refuse(const char *format, const char *argument)
{
    errno = 0;
    emit_error_message(0, 0, format, argument);
    errno = EINVAL;
    return -1;
}

// "<mail root>/<ACE domain>/<mailname>" followed by suffix, only the domain
// and the mailname lower-cased.
int format_mailname_path(char *buffer, size_t size, const char *mailname, const char *domain,
                         const char *suffix, const char *too_long_format)
{
    if (!is_valid_mailname(mailname) || domain == nullptr)
        return refuse("empty mailname or maildomain", "");
    if (!is_mail_dir_name(domain))
        return refuse("invalid mail domain name '%s'", domain);
    char *ace = idn_toascii(domain);
    if (ace == nullptr) {
        errno = 0;  // the conversion's own code says why
        emit_error_message(0, 0, "idn_toascii(%s) failed: %s", domain,
                           idn_error_text(idn_last_error));
        return -1;
    }
    str_tolower(ace);
    // The conversion maps other full stops to ".", so its result is checked too.
    if (!is_mail_dir_name(ace)) {
        free(ace);
        return refuse("invalid mail domain name '%s'", domain);
    }
    char *name = str_tolower_dup(mailname);
    if (name == nullptr) {
        free(ace);
        return -1;
    }
    const int length = snprintf(buffer, size, "%s/%s/%s%s", conf_value(CONF_HALVO_MAILNAMES_D),
                                ace, name, suffix);
    free(ace);
    free(name);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        errno = 0;
        emit_error_message(0, 0, too_long_format, domain, mailname);
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

// One change of a .qmail file: the file's lock, held from before the first
// look at the file until its last edit, so that the steps of one operation
// (remove the old lines, append the new one) form one change that no other
// writer comes between; and the file's directory, reached below the mail
// root by the one walk that follows no link, since root writes there while
// popuser can put a link in place of the domain's or the mailname's
// directory, or of the file itself. Every edit writes a new file that is
// given to popuser through its own descriptor and renamed in
// (file_str_replace_at): root never writes, truncates, chmods or chowns
// whatever the name .qmail holds, which may be a hard link to any file of
// the host that popuser can link.
class QmailChange {
public:
    QmailChange() = default;
    QmailChange(const QmailChange &) = delete;
    QmailChange &operator=(const QmailChange &) = delete;
    // The lock is released after the operation reported; errno stays as
    // the operation left it, for the caller's report.
    ~QmailChange()
    {
        const int error = errno;
        directory_.reset();
        if (lock_ != nullptr)
            close_locked_file(lock_);
        errno = error;
    }

    // Locks the file and opens its directory. false after the message.
    bool begin(const char *path)
    {
        path_ = path;
        const char *relative = mail_root_relative(path);
        if (relative == nullptr) {
            emit_error_message(0, 0, "Unable to open %s: %s", path, strerror(errno));
            return false;
        }
        const struct passwd *entry = getpwnam(kOwner);
        owner_found_ = entry != nullptr;
        owner_ = {owner_found_ ? entry->pw_uid : geteuid(), owner_found_ ? entry->pw_gid : getegid(), kMode};
        lock_ = lock_file(path, 1);
        if (!lock_held(lock_)) {
            emit_error_message(0, 0, "Error occurred while locking the file %s: %s\n", path, strerror(errno));
            return false;
        }
        directory_.reset(mail_root_open_parent(relative, &name_));
        if (!directory_.ok()) {
            // A missing directory holds no file: the operation fails as it
            // does for a missing file.
            missing_ = errno == ENOENT;
            if (!missing_) {
                emit_error_message(0, 0, "Unable to open %s: %s", path, strerror(errno));
                return false;
            }
        }
        return true;
    }

    bool directory_missing() const { return missing_; }

    // One edit of file_str under the lock, by a new file renamed in.
    int edit(const char *const *lines, int operation, int mode) const
    {
        if (missing_) {
            errno = ENOENT;
            if (operation == FILE_STR_ADD)
                emit_error_message(0, 0, "Unable to open file %s: %s\n", path_, strerror(errno));
            return 1;
        }
        return file_str_replace_at(directory_.get(), name_, path_, lines, operation, mode, &owner_);
    }
    int edit(const char *line, int operation, int mode) const
    {
        const char *lines[] = {line, nullptr};
        return edit(lines, operation, mode);
    }

    // Whether the file is there (the removals fail, without a message,
    // when it is not).
    bool file_exists() const
    {
        struct stat status;
        return !missing_ && fstatat(directory_.get(), name_, &status, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // The file may be missing; what is there must be a regular file, never
    // a link, since the edits would otherwise copy or change whatever the
    // link points at.
    bool regular_or_missing() const
    {
        struct stat status;
        if (missing_ || fstatat(directory_.get(), name_, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISREG(status.st_mode))
            return true;
        errno = S_ISLNK(status.st_mode) ? ELOOP : EINVAL;
        emit_error_message(0, 0, "%s is not a regular file", path_);
        return false;
    }

    // The edits gave the file to popuser; without that user the file is
    // root's and the operation fails.
    int finish() const
    {
        if (owner_found_)
            return 0;
        errno = 0;
        emit_error_message(0, 0, "user %s not found", kOwner);
        return -1;
    }

private:
    const char *path_ = nullptr;
    locked_file *lock_ = nullptr;
    halvo::OwnedFd directory_;
    const char *name_ = nullptr;
    bool missing_ = false;
    file_str_owner owner_ = {};
    bool owner_found_ = false;
};

bool has_control_character(const char *text)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != '\0'; ++c)
        if (*c < 0x20 || *c == 0x7f)
            return true;
    return false;
}

// The forward line "&<address in ACE form>" (with the newline when asked) as
// a new text; null after a message. The one place that forms a redirect line,
// so that no address can add a line of its own to the file.
char *redirect_line(const char *address, bool with_newline, const char *alloc_format)
{
    if (address == nullptr) {
        refuse("no redirect address", "");
        return nullptr;
    }
    if (has_control_character(address)) {
        refuse("control character in redirect address", "");
        return nullptr;
    }
    // Without an at sign the conversion fails with no libidn code of its own.
    if (strchr(address, '@') == nullptr) {
        refuse("no at sign in redirect address '%s'", address);
        return nullptr;
    }
    char *ace = idn_email_toascii(address);
    if (ace == nullptr) {
        errno = 0;  // the conversion's own code says why
        emit_error_message(0, 0, "idn_email_toascii(%s) failed: %s", address,
                           idn_error_text(idn_last_error));
        return nullptr;
    }
    char *line = nullptr;
    if (asprintf(&line, with_newline ? "&%s\n" : "&%s", ace) < 0) {
        emit_error_message(0, 0, alloc_format, ace, strerror(errno));
        line = nullptr;
    }
    free(ace);
    return line;
}

}  // namespace

extern "C" {

int qmail_path(char *buffer, size_t size, const char *mailname, const char *domain)
{
    return format_mailname_path(buffer, size, mailname, domain, "/.qmail",
                                "Either domain name '%s' or mailname '%s' are too long to store "
                                ".qmail path in the provided buffer");
}

int mailname_home_path(char *buffer, size_t size, const char *mailname, const char *domain)
{
    return format_mailname_path(buffer, size, mailname, domain, "",
                                "Either domain name '%s' or mailname '%s' are too long to store "
                                "mailname home path in the provided buffer");
}

int qmail_reset(const char *path)
{
    QmailChange change;
    if (!change.begin(path) || !change.regular_or_missing())
        return -1;
    if (change.directory_missing()) {
        errno = ENOENT;
        emit_error_message(0, 0, "Unable to open %s: %s", path, strerror(errno));
        return -1;
    }
    // The old content is not read: a new file with the one line replaces
    // whatever is there.
    if (change.edit(kResetLine, FILE_STR_SET, 0) != 0) {
        emit_error_message(0, 0, "Unable to write to %s: %s", path, strerror(errno));
        return -1;
    }
    return change.finish();
}

int qmail_add_mailbox(const char *path)
{
    QmailChange change;
    if (!change.begin(path) || !change.regular_or_missing())
        return -1;
    // A missing file has no old lines; any other failure to remove them
    // would leave a second delivery line behind the new one.
    const char *old_lines[] = {kOldDeliveryLine, kDeliveryLine, nullptr};
    if ((change.edit(old_lines, FILE_STR_REMOVE_EQUAL, 0) != 0 && change.file_exists()) ||
        change.edit(kDeliveryLine, FILE_STR_ADD, FILE_STR_APPEND) != 0) {
        emit_error_message(0, 0, "Unable to add string to %s file.", path);
        return -1;
    }
    return change.finish();
}

int qmail_remove_mailbox(const char *path)
{
    QmailChange change;
    if (!change.begin(path) || !change.regular_or_missing())
        return -1;
    // Both delivery lines go in one edit, so the result tells whether
    // delivery is off.
    const char *delivery_lines[] = {kOldDeliveryLine, kDeliveryLine, nullptr};
    if (change.edit(delivery_lines, FILE_STR_REMOVE_EQUAL, 0) != 0) {
        emit_error_message(0, 0, "Unable to remove string from %s file", path);
        return -1;
    }
    return change.finish();
}

int qmail_add_redirect(const char *path, const char *address)
{
    char *line = redirect_line(address, false, "asprintf(\"&%%s\", %s) failed: %s");
    if (line == nullptr)
        return -1;
    QmailChange change;
    if (!change.begin(path) || !change.regular_or_missing()) {
        free(line);
        return -1;
    }
    // As for the delivery line: only a missing file excuses a failed removal.
    const int added = (change.edit(line, FILE_STR_REMOVE_EQUAL, 0) != 0 && change.file_exists()) ||
                      change.edit(line, FILE_STR_ADD, FILE_STR_APPEND) != 0;
    free(line);
    if (added != 0) {
        emit_error_message(0, 0, "Unable to add string to %s file.", path);
        return -1;
    }
    return change.finish();
}

int qmail_remove_redirect(const char *path, const char *address)
{
    char *line = redirect_line(address, true, "asprintf(\"&%%s\", %s): %s");
    if (line == nullptr)
        return -1;
    QmailChange change;
    if (!change.begin(path) || !change.regular_or_missing()) {
        free(line);
        return -1;
    }
    const int removed = change.edit(line, FILE_STR_REMOVE_EQUAL, 0);
    free(line);
    if (removed != 0) {
        emit_error_message(0, 0, "Unable to remove string from %s file.", path);
        return -1;
    }
    return change.finish();
}

int qmail_add_mailbox_for(const char *mailname, const char *domain)
{
    char path[kPathSize];
    if (qmail_path(path, sizeof path, mailname, domain) != 0)
        return -1;
    return qmail_add_mailbox(path);
}

int qmail_remove_mailbox_for(const char *mailname, const char *domain)
{
    char path[kPathSize];
    if (qmail_path(path, sizeof path, mailname, domain) != 0)
        return -1;
    return qmail_remove_mailbox(path);
}

int qmail_add_redirect_for(const char *mailname, const char *domain, const char *address)
{
    char path[kPathSize];
    if (qmail_path(path, sizeof path, mailname, domain) != 0)
        return -1;
    return qmail_add_redirect(path, address);
}

int qmail_remove_redirect_for(const char *mailname, const char *domain, const char *address)
{
    char path[kPathSize];
    if (qmail_path(path, sizeof path, mailname, domain) != 0)
        return -1;
    return qmail_remove_redirect(path, address);
}

}  // extern "C"
