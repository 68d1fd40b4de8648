/*
 * Sets the quota of one mailbox and measures its size, counting the attachment store along with
 * the Maildir. Both functions convert the domain, fold it together with the mailname into a path
 * below the mail root, and open the mailbox once; the store and the Maildir are then reached
 * through that descriptor. The absolute path serves the length check and the messages, not the
 * opening. Setting reports failures through its result, while measuring ends the process on an
 * unconvertible domain or overlong path and otherwise returns what it could count.
 */
#include "mail/files/mbox_quota.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/names/MailNames.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/owned_fd.h"
#include "mail/files/mail_root.h"
#include "mail/files/maildir_quota.h"

namespace {

constexpr size_t kPathBuffer = 4096;
const char kAttachments[] = "@attachments";
const char kMaildir[] = "Maildir";

struct FreeText {
    void operator()(char *text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

using Descriptor = halvo::OwnedFd;

}  // namespace

extern "C" int set_mbox_quota(const char *domain, const char *mailname, int64_t quota)
{
    Text ace(idn_toascii(domain));
    if (!ace) {
        errno = 0;  // the conversion's own code says why; errno means nothing here
        emit_error_message(0, 0, "idn_toascii(%s) failed: %s", domain, idn_error_text(idn_last_error));
        return 0;
    }
    const char *root = conf_value(CONF_HALVO_MAILNAMES_D);
    // Directory names below the mail root are folded names.
    const std::string below_root = halvo::names::foldedName(std::string(ace.get()) + "/" + mailname);
    const std::string path = std::string(root) + "/" + below_root;
    if (path.size() >= kPathBuffer) {
        emit_error_message(0, 0, "domain and/or user name too long to be stored on the filesystem");
        return 0;
    }
    Descriptor mailbox(mail_root_open(below_root.c_str(), O_RDONLY | O_DIRECTORY, 0));
    if (mailbox.get() < 0) {
        emit_error_message(0, 0, "unable to change to mbox folder %s: %s", path.c_str(), strerror(errno));
        return 0;
    }
    struct stat status;
    // A negative quota skips the subtraction: taking the store's size from -1 would end in the
    // clamp to 0 and turn no limit into a quota of zero bytes.
    if (quota >= 0 && fstatat(mailbox.get(), kAttachments, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
        const int64_t attachments = disk_usage_at(mailbox.get(), kAttachments, 0);
        if (attachments < 0) {
            emit_error_message(0, 0, "unable to count attachments folder size");
            return 0;
        }
        // A quota of 10000 with 4000 bytes of attachments leaves 6000 for the Maildir; with a
        // quota of 3000 the result is -1000 and becomes 0.
        quota -= attachments;
        if (quota < 0) {
            errno = 0;
            emit_error_message(0, 0, "WARNING: @attachments directory is big enough to disable delivery!");
            quota = 0;
        }
    }
    const std::string maildir = path + "/" + kMaildir;
    return maildir_set_quota_at(mailbox.get(), kMaildir, maildir.c_str(), quota);
}

extern "C" int64_t get_mbox_size(const char *mailname, const char *domain, int in_blocks)
{
    Text ace(idn_toascii(domain));
    if (!ace) {
        errno = 0;
        emit_fatal_message(1, "idn_toascii() failed: %s", idn_error_text(idn_last_error));
    }
    const char *root = conf_value(CONF_HALVO_MAILNAMES_D);
    const std::string below_root = halvo::names::foldedName(std::string(ace.get()) + "/" + mailname);
    const std::string path = std::string(root) + "/" + below_root + "/";
    if (path.size() + strlen(kAttachments) >= kPathBuffer)
        emit_fatal_message(1, "user mailbox path is too long");

    Descriptor mailbox(mail_root_open(below_root.c_str(), O_RDONLY | O_DIRECTORY, 0));
    // Kept right after the open, so the message below gives the reason the mailbox did not open.
    const int open_error = errno;
    int64_t attachments = mailbox.get() < 0 ? 0 : disk_usage_at(mailbox.get(), kAttachments, in_blocks);
    // A store that cannot be measured counts as empty here, whereas setting a quota fails on it.
    if (attachments < 0)
        attachments = 0;
    int64_t bytes = 0;
    int64_t count = 0;
    if (mailbox.get() < 0)
        errno = open_error;
    if (mailbox.get() < 0 || !maildir_size_at(mailbox.get(), kMaildir, &bytes, &count)) {
        emit_error_message(0, 0, "Unable to calculate Maildir++ size: %s", strerror(errno));
        return attachments;
    }
    // in_blocks affects the store alone; the Maildir usage is added in bytes either way.
    return attachments + bytes;
}
