#include "mail/MailStorage.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/errors/FSError.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/TreeRemoval.h"
#include "foundation/names/MailNames.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/owned_fd.h"
#include "mail/files/domain_quota.h"
#include "mail/files/mail_dir_name.h"
#include "mail/files/mail_root.h"
#include "mail/files/mbox_quota.h"

namespace halvo {
namespace mail {

namespace {

namespace fs = boost::filesystem;

const char kMailUserName[] = "popuser";
const char kAsideMarker[] = ".HalvoSaved.";
const mode_t kDomainDirMode = 0750;
const mode_t kMailnameDirMode = 0700;

// Below the mailname's directory, in the order of creation; each entry's
// parent comes before it.
const char* const kMaildirTree[] = {
    "Maildir",       "Maildir/tmp",       "Maildir/new",       "Maildir/cur",
    "Maildir/.Spam", "Maildir/.Spam/tmp", "Maildir/.Spam/new", "Maildir/.Spam/cur",
    "@attachments",
};

void checkName(const std::string& name, const char* what)
{
    if (name.find('\0') == std::string::npos && is_mail_dir_name(name.c_str()))
        return;
    std::string shown;
    for (const char c : name)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw std::invalid_argument(std::string("invalid ") + what + " '" + shown + "'");
}

std::string mailnameDirName(const std::string& mailname)
{
    checkName(mailname, "mailname");
    return names::foldedName(mailname);
}

fs::path mailRoot()
{
    return fs::path(conf_value(CONF_HALVO_MAILNAMES_D));
}

// The create operations run under umask 077 and restore the caller's on
// every way out.
class UmaskScope {
public:
    UmaskScope() : old_(umask(077)) {}
    ~UmaskScope() { umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

using Descriptor = halvo::OwnedFd;

template <class Call>
int retryOnEintr(Call call)
{
    int result;
    do
        result = call();
    while (result != 0 && errno == EINTR);
    return result;
}

// The directory name below parent, opened without following a link. A link
// there is refused as a change of owner would be (ELOOP); an entry that is
// not a directory is what the file-system library reports for a directory
// it cannot create over it.
Descriptor openDirectory(int parent, const std::string& name, const fs::path& shown)
{
    int fd;
    do
        fd = open_beneath(parent, name.c_str(), O_RDONLY | O_DIRECTORY, 0);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return Descriptor(fd);
    int error = errno;
    struct stat status;
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode))
            error = ELOOP;
        else if (!S_ISDIR(status.st_mode))
            throw fs::filesystem_error("boost::filesystem::create_directory", shown,
                                       boost::system::error_code(EEXIST,
                                                                 boost::system::system_category()));
    }
    throw FSError("chown", shown, error);
}

void giveTo(const Descriptor& directory, const fs::path& shown, const MailUser& owner, mode_t mode)
{
    if (retryOnEintr([&] { return fchown(directory.get(), owner.uid, owner.gid); }) != 0)
        throw FSError("chown", shown, errno);
    if (retryOnEintr([&] { return fchmod(directory.get(), mode); }) != 0)
        throw FSError("chmod", shown, errno);
}

// Creates name below parent (an existing directory is fine) and gives it to
// owner with mode, all through descriptors.
Descriptor makeOwnedDirectory(int parent, const std::string& name, const fs::path& shown,
                              const MailUser& owner, mode_t mode)
{
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        throw fs::filesystem_error("boost::filesystem::create_directory", shown,
                                   boost::system::error_code(errno,
                                                             boost::system::system_category()));
    Descriptor directory = openDirectory(parent, name, shown);
    giveTo(directory, shown, owner, mode);
    return directory;
}

Descriptor openMailRoot()
{
    Descriptor root(mail_root_open_root());
    if (!root.ok())
        throw FSError("open", mailRoot(), errno);
    return root;
}

// The directory of a domain, opened through the walk below the mail root
// (no link followed); an invalid handle with errno when it cannot be
// opened.
Descriptor openDomainDirectory(const std::string& domain)
{
    return Descriptor(mail_root_open(domainDirName(domain).c_str(), O_RDONLY | O_DIRECTORY, 0));
}

// Whether a failure to open the domain's directory (errno) means there is
// no such directory, so nothing below it: it is missing, or a file is in its
// place. A link in its place is no directory either, but is refused.
bool domainDirectoryMissing(const std::string& domain, int error)
{
    if (error == ENOENT)
        return true;
    struct stat status;
    const Descriptor root(mail_root_open_root());
    return error == ENOTDIR && root.ok() &&
           fstatat(root.get(), domainDirName(domain).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISLNK(status.st_mode);
}

// moveAside of the entry name in the open directory parent (path names it):
// the entry itself is examined and renamed, a link as the link.
bool moveAsideAt(int parent, const std::string& name, const fs::path& path, fs::path& aside)
{
    struct stat status;
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        aside.clear();
        return errno == ENOENT || errno == ENOTDIR;
    }
    const std::string asideName = name + kAsideMarker + std::to_string(static_cast<uint64_t>(status.st_ino));
    aside = path.parent_path() / asideName;
    if (renameat(parent, name.c_str(), parent, asideName.c_str()) != 0)
        throw fs::filesystem_error("boost::filesystem::rename", path, aside,
                                   boost::system::error_code(errno, boost::system::system_category()));
    return true;
}

void requireQuotaResult(int result, const char* message, const fs::path& path)
{
    if (result == 0)
        throw FSError(message, path, 0);
}

}  // namespace

void lookupMailUser(MailUser& user)
{
    errno = 0;
    const struct passwd* entry = getpwnam(kMailUserName);
    if (entry == nullptr)
        throw SystemError(std::string("user ") + kMailUserName + "not found", errno);
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
}

namespace {

// The state of the living MailUserMemo.
struct MemoState {
    bool active = false;
    bool looked = false;
    MailUser user = {};
    std::exception_ptr failure;
};
MemoState memo;

}  // namespace

MailUserMemo::MailUserMemo()
{
    memo = MemoState();
    memo.active = true;
}

MailUserMemo::~MailUserMemo()
{
    memo = MemoState();
}

const MailUser& getMailUser()
{
    if (memo.active) {
        if (!memo.looked) {
            memo.looked = true;
            try {
                lookupMailUser(memo.user);
            } catch (const SystemError&) {
                memo.failure = std::current_exception();
            }
        }
        if (memo.failure)
            std::rethrow_exception(memo.failure);
        return memo.user;
    }
    static MailUser user;
    lookupMailUser(user);
    return user;
}

const MailUser& mailOwner()
{
    return getMailUser();
}

std::string domainDirName(const std::string& domain)
{
    checkName(domain, "mail domain name");
    return names::foldedName(domain);
}

fs::path domainMailDir(const std::string& domain)
{
    return mailRoot() / domainDirName(domain);
}

fs::path mailnameDir(const std::string& domain, const std::string& mailname)
{
    return domainMailDir(domain) / mailnameDirName(mailname);
}

fs::path relativeMailnameDir(const std::string& domain, const std::string& mailname)
{
    return fs::path(relativeMailnameDirText(domain, mailname));
}

std::string relativeMailnameDirText(const std::string& domain, const std::string& mailname)
{
    // Each checked name is one path element, neither empty nor holding a
    // "/": joined by one "/", as a path joins them. A restore makes this
    // for every mailname, and text is far cheaper to join than paths. Of two
    // refused names, the mailname's is reported.
    const std::string mailnameDir = mailnameDirName(mailname);
    std::string text = domainDirName(domain);
    text += '/';
    text += mailnameDir;
    return text;
}

void createDomainDir(const MailUser& owner, const std::string& domain)
{
    const fs::path path = domainMailDir(domain);
    UmaskScope umaskScope;
    fs::create_directories(path);
    const Descriptor root = openMailRoot();
    const Descriptor directory = openDirectory(root.get(), domainDirName(domain), path);
    giveTo(directory, path, owner, kDomainDirMode);
}

void createMailbox(const MailUser& owner, const std::string& domain, const std::string& mailname)
{
    const fs::path path = mailnameDir(domain, mailname);
    // The domain's directory is only made when missing, and then as the
    // domain's own creation makes it (popuser must reach the Maildir through
    // it); the mailname's directory and its tree are made below it by
    // descriptor, so a link put in place of any of them leads nowhere.
    if (!fs::exists(fs::symlink_status(path.parent_path())))
        createDomainDir(owner, domain);
    UmaskScope umaskScope;
    const Descriptor root = openMailRoot();
    const Descriptor domainDirectory =
        openDirectory(root.get(), domainDirName(domain), path.parent_path());
    std::map<std::string, Descriptor> made;
    made.emplace("", makeOwnedDirectory(domainDirectory.get(), mailnameDirName(mailname), path,
                                        owner, kMailnameDirMode));
    for (const char* entry : kMaildirTree) {
        const std::string relative = entry;
        const std::string::size_type slash = relative.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
        const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        made.emplace(relative, makeOwnedDirectory(made.at(parent).get(), name, path / relative,
                                                  owner, kMailnameDirMode));
    }
}

bool moveAside(const fs::path& path, fs::path& aside)
{
    struct stat status;
    if (retryOnEintr([&] { return stat(path.c_str(), &status); }) != 0) {
        aside.clear();
        return errno == ENOENT || errno == ENOTDIR;
    }
    aside = path.string() + kAsideMarker + std::to_string(static_cast<uint64_t>(status.st_ino));
    fs::rename(path, aside);
    return true;
}

void moveDomainAside(const MailUser&, const std::string& domain)
{
    const fs::path path = domainMailDir(domain);
    const Descriptor root = openMailRoot();
    fs::path aside;
    if (!moveAsideAt(root.get(), domainDirName(domain), path, aside))
        throw FSError("rename", path, aside, errno);
}

void moveMailnameAside(const MailUser&, const std::string& domain, const std::string& mailname)
{
    const fs::path path = mailnameDir(domain, mailname);
    const Descriptor domainDirectory = openDomainDirectory(domain);
    fs::path aside;
    if (!domainDirectory.ok()) {
        const int error = errno;
        if (domainDirectoryMissing(domain, error))
            return;
        throw FSError("rename", path, aside, error);
    }
    if (!moveAsideAt(domainDirectory.get(), mailnameDirName(mailname), path, aside))
        throw FSError("rename", path, aside, errno);
}

// Both removals work on descriptors down to the entry removed and remove
// its tree by descriptor: a link in place of the domain's directory, or of
// any directory below, is removed as a link and never followed.
void removeDomainDir(const MailUser&, const std::string& domain)
{
    const fs::path path = domainMailDir(domain);
    const Descriptor root = openMailRoot();
    std::string target = domainDirName(domain);
    fs::path shown = path;
    try {
        fs::path aside;
        if (moveAsideAt(root.get(), target, path, aside) && !aside.empty()) {
            target = aside.filename().string();
            shown = aside;
        }
    } catch (const fs::filesystem_error&) {
        // Not moved: removed where it is.
    }
    removeTreeAt(root.get(), target, shown);
}

void removeMailnameDir(const MailUser&, const std::string& domain, const std::string& mailname)
{
    const fs::path path = mailnameDir(domain, mailname);
    const Descriptor domainDirectory = openDomainDirectory(domain);
    if (!domainDirectory.ok()) {
        const int error = errno;
        if (domainDirectoryMissing(domain, error))
            return;
        throw FSError("remove", path, error);
    }
    removeTreeAt(domainDirectory.get(), mailnameDirName(mailname), path);
}

void renameDomainDir(const MailUser&, const std::string& oldDomain, const std::string& newDomain)
{
    const fs::path from = domainMailDir(oldDomain);
    fs::rename(from, domainMailDir(newDomain));
}

void renameMailnameDir(const MailUser&, const std::string& domain, const std::string& oldMailname,
                       const std::string& newMailname)
{
    const fs::path from = mailnameDir(domain, oldMailname);
    const fs::path to = mailnameDir(domain, newMailname);
    // Within the domain's directory reached by descriptor: a link in place
    // of the domain's directory leads nowhere.
    const Descriptor domainDirectory = openDomainDirectory(domain);
    if (!domainDirectory.ok() ||
        renameat(domainDirectory.get(), mailnameDirName(oldMailname).c_str(), domainDirectory.get(),
                 mailnameDirName(newMailname).c_str()) != 0)
        throw fs::filesystem_error("boost::filesystem::rename", from, to,
                                   boost::system::error_code(errno, boost::system::system_category()));
}

void storeDomainQuota(const MailUser&, const std::string& domain, int64_t quota)
{
    const fs::path path = domainMailDir(domain);
    requireQuotaResult(set_domain_mbox_quota(domain.c_str(), quota), "unable to store domain quota",
                       path);
}

void removeDomainQuota(const MailUser&, const std::string& domain)
{
    const fs::path path = domainMailDir(domain);
    requireQuotaResult(remove_domain_mbox_quota(domain.c_str()), "unable to remove domain quota",
                       path);
}

void storeDefaultMailboxQuota(const MailUser&, const std::string& domain, int64_t quota)
{
    const fs::path path = domainMailDir(domain);
    requireQuotaResult(set_default_mbox_quota(domain.c_str(), quota),
                       "unable to store default mbox quota", path);
}

void removeDefaultMailboxQuota(const MailUser&, const std::string& domain)
{
    const fs::path path = domainMailDir(domain);
    requireQuotaResult(remove_default_mbox_quota(domain.c_str()),
                       "unable to remove default mbox quota", path);
}

void removeMailboxQuota(const MailUser&, const std::string& domain, const std::string& mailname)
{
    const fs::path path = mailnameDir(domain, mailname);
    requireQuotaResult(get_domain_quota_info(domain.c_str(), mailname.c_str()),
                       "unable to remove quota", path);
}

void storeMailboxQuota(const MailUser& owner, const std::string& domain,
                       const std::string& mailname, int64_t quota)
{
    if (quota < 0) {
        removeMailboxQuota(owner, domain, mailname);
        return;
    }
    const fs::path path = mailnameDir(domain, mailname);
    requireQuotaResult(set_mbox_quota(domain.c_str(), mailname.c_str(), quota),
                       "unable to store mbox quota", path);
}

}  // namespace mail
}  // namespace halvo
