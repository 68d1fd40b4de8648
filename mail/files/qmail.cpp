#include "mail/files/qmail.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/file_str.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/str_util.h"
#include "mail/files/mail_dir_name.h"

namespace {

const char kResetLine[] = "| true\n";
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

// The file may be missing; what is there must be a regular file, never a
// link, since the edits run as root in a directory that popuser can write
// and would otherwise copy or change whatever the link points at.
bool regular_or_missing(const char *path)
{
    struct stat status;
    if (lstat(path, &status) != 0 || S_ISREG(status.st_mode))
        return true;
    errno = S_ISLNK(status.st_mode) ? ELOOP : EINVAL;
    emit_error_message(0, 0, "%s is not a regular file", path);
    return false;
}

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

int give_to_owner(const char *path)
{
    return chown_to_user(path, kOwner, kMode);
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
    if (!regular_or_missing(path))
        return -1;
    // No link is followed and nothing but a regular file is truncated, even
    // when one is swapped in after the check above.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        kMode);
    if (fd >= 0) {
        struct stat status;
        int error = 0;
        if (fstat(fd, &status) != 0)
            error = errno;
        else if (!S_ISREG(status.st_mode))
            error = EINVAL;
        if (error != 0) {
            close(fd);
            errno = error;
            emit_error_message(0, 0, "Unable to open %s: %s", path, strerror(error));
            return -1;
        }
    }
    if (fd < 0) {
        emit_error_message(0, 0, "Unable to open %s: %s", path, strerror(errno));
        return -1;
    }
    const size_t length = sizeof kResetLine - 1;
    errno = EIO;  // what a short write leaves
    bool written = ftruncate(fd, 0) == 0 && write(fd, kResetLine, length) == ssize_t(length);
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(path);
        errno = error;
        emit_error_message(0, 0, "Unable to write to %s: %s", path, strerror(error));
        return -1;
    }
    return give_to_owner(path);
}

int qmail_add_mailbox(const char *path)
{
    if (!regular_or_missing(path))
        return -1;
    file_str_line(path, kOldDeliveryLine, FILE_STR_REMOVE_EQUAL, 0);
    file_str_line(path, kDeliveryLine, FILE_STR_REMOVE_EQUAL, 0);
    if (file_str_line(path, kDeliveryLine, FILE_STR_ADD, FILE_STR_APPEND) != 0) {
        emit_error_message(0, 0, "Unable to add string to %s file.", path);
        return -1;
    }
    return give_to_owner(path);
}

int qmail_remove_mailbox(const char *path)
{
    if (!regular_or_missing(path))
        return -1;
    if (file_str_line(path, kOldDeliveryLine, FILE_STR_REMOVE_EQUAL, 0) != 0) {
        emit_error_message(0, 0, "Unable to remove string from %s file", path);
        return -1;
    }
    file_str_line(path, kDeliveryLine, FILE_STR_REMOVE_EQUAL, 0);
    return give_to_owner(path);
}

int qmail_add_redirect(const char *path, const char *address)
{
    char *line = redirect_line(address, false, "asprintf(\"&%%s\", %s) failed: %s");
    if (line == nullptr)
        return -1;
    if (!regular_or_missing(path)) {
        free(line);
        return -1;
    }
    file_str_line(path, line, FILE_STR_REMOVE_EQUAL, 0);
    const int added = file_str_line(path, line, FILE_STR_ADD, FILE_STR_APPEND);
    free(line);
    if (added != 0) {
        emit_error_message(0, 0, "Unable to add string to %s file.", path);
        return -1;
    }
    return give_to_owner(path);
}

int qmail_remove_redirect(const char *path, const char *address)
{
    char *line = redirect_line(address, true, "asprintf(\"&%%s\", %s): %s");
    if (line == nullptr)
        return -1;
    if (!regular_or_missing(path)) {
        free(line);
        return -1;
    }
    const int removed = file_str_line(path, line, FILE_STR_REMOVE_EQUAL, 0);
    free(line);
    if (removed != 0) {
        emit_error_message(0, 0, "Unable to remove string from %s file.", path);
        return -1;
    }
    return give_to_owner(path);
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
