#ifndef HALVO_MAIL_MAILSTORAGE_H
#define HALVO_MAIL_MAILSTORAGE_H

// The mail storage of domains and mailnames under the mail root (the value of
// HALVO_MAILNAMES_D in oxa.conf, looked up each time a path is built):
//   <mail root>/<domain>                 the domain's directory, mode 0750
//   <mail root>/<domain>/<mailname>      the mailname's directory, mode 0700,
//       with Maildir, Maildir/{tmp,new,cur}, Maildir/.Spam, Maildir/.Spam/
//       {tmp,new,cur} and @attachments, each mode 0700
// each owned by popuser (its uid and primary group, `MailUser`). Domains come
// in their ASCII form; the domain and the mailname are folded to lower case
// (names::foldedName) for the directory names, the mail root never.
//
// Names: a domain or mailname that is empty, ".", ".." or holds a "/" (or a
// NUL) would name the mail root itself or a directory outside the one it
// stands for; every operation refuses it with std::invalid_argument
// "invalid mail domain name '<name>'" or "invalid mailname '<name>'" before
// it touches anything.
//
// Failures: a missing popuser raises halvo::SystemError "user popusernot
// found" from lookupMailUser, getMailUser and mailOwner, which callers ask
// before any directory operation. Creating directories and renaming raise
// boost::filesystem::filesystem_error (from the Boost file-system library,
// or in its form); the recursive removals raise halvo::mail::FSError
// "remove" with the directory and errno (removeTreeAt, after the walk's own
// message); a change of owner or mode raises
// halvo::mail::FSError with the operation "chown" or "chmod", the directory
// and errno; the quota operations raise FSError with their own message as the
// operation text (see below). A directory created before a failure stays.
//
// Safety: popuser can write the mail root's tree, so owners and modes are
// changed through descriptors of directories opened without following a
// link (O_NOFOLLOW), the Maildir tree is made below the mailname's
// directory by descriptor, and a link in place of any directory made here is
// refused with FSError "chown" and ELOOP; its target is never changed. The
// operations on a mailname's directory (removal, moving aside, renaming)
// reach the domain's directory through the one walk below the mail root
// (mail/files/mail_root.h), which follows no link: a link in place of the
// domain's directory is refused (ENOTDIR) and its target untouched. The
// recursive removals remove trees by descriptor (removeTreeAt): links are
// removed, never followed, also one swapped in during the removal.
//
// Concurrency: single-threaded; the create operations set the process umask
// to 077 for their duration and restore it on every way out.

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include <boost/filesystem/path.hpp>

namespace halvo {
namespace mail {

// The owner of the mail storage: popuser's uid and primary gid.
struct MailUser {
    uid_t uid;
    gid_t gid;
};

// Fills user from getpwnam("popuser"); halvo::SystemError "user popusernot
// found" with the current errno when there is no such user.
void lookupMailUser(MailUser& user);
// The process-wide MailUser, looked up anew on every call (a change of
// popuser's ids is seen at once) unless a MailUserMemo lives. mailOwner is
// the same under a second name.
const MailUser& getMailUser();
const MailUser& mailOwner();

// While one lives, getMailUser and mailOwner look popuser up at their first
// call only and then give that result, or raise that failure, again: a run
// that records many mailnames reads the user database once instead of once
// for each. Not nested.
class MailUserMemo {
public:
    MailUserMemo();
    ~MailUserMemo();
    MailUserMemo(const MailUserMemo&) = delete;
    MailUserMemo& operator=(const MailUserMemo&) = delete;
};

// Directory names and paths (the names are checked as described above).
std::string domainDirName(const std::string& domain);
boost::filesystem::path domainMailDir(const std::string& domain);
boost::filesystem::path mailnameDir(const std::string& domain, const std::string& mailname);
// "<domain>/<mailname>", the form inside vmailbox values, as a path and as
// its text.
boost::filesystem::path relativeMailnameDir(const std::string& domain, const std::string& mailname);
std::string relativeMailnameDirText(const std::string& domain, const std::string& mailname);

// Creates the domain's directory and missing parents (parents belong to the
// process's user with mode 0700) and gives the directory to owner, mode 0750.
void createDomainDir(const MailUser& owner, const std::string& domain);
// Creates the mailname's directory (and missing parents) and its Maildir
// tree, giving each directory of the tree to owner with mode 0700. On an
// existing mailname it touches no mail and only resets owners and modes. An
// entry of the tree that exists and is not a directory raises the Boost
// create_directory error (EEXIST) naming that entry.
void createMailbox(const MailUser& owner, const std::string& domain, const std::string& mailname);

// Renames the directory at path to "<path>.HalvoSaved.<inode>" and sets aside
// to that name: true. When path does not exist (or lies below a file) aside
// becomes empty and the result is true; when it cannot be examined otherwise,
// false with errno telling why. A failed rename raises the Boost error.
bool moveAside(const boost::filesystem::path& path, boost::filesystem::path& aside);
// moveAside of the domain's or mailname's directory; false becomes FSError
// "rename" with the directory, the empty aside path and errno.
void moveDomainAside(const MailUser& owner, const std::string& domain);
void moveMailnameAside(const MailUser& owner, const std::string& domain,
                       const std::string& mailname);

// Removes the domain's directory with everything below it: it is moved aside
// first and the aside tree removed, so the domain disappears from its place
// at once even when the removal fails part-way (when it cannot be moved, the
// directory is removed where it is). A missing directory is no error.
void removeDomainDir(const MailUser& owner, const std::string& domain);
// Removes the mailname's directory with everything below it; a missing one is
// no error.
void removeMailnameDir(const MailUser& owner, const std::string& domain,
                       const std::string& mailname);

// Rename the domain's directory to that of newDomain, and a mailname's
// directory within its domain.
void renameDomainDir(const MailUser& owner, const std::string& oldDomain,
                     const std::string& newDomain);
void renameMailnameDir(const MailUser& owner, const std::string& domain,
                       const std::string& oldMailname, const std::string& newMailname);

// Quotas in bytes through the quota routines of the mail files (domain_quota.h,
// mbox_quota.h), which report their own reasons first. A failure raises
// FSError with the message below as the operation, the path and error 0
// (what() shows no system message):
//   storeDomainQuota           "unable to store domain quota"          domainMailDir
//   removeDomainQuota          "unable to remove domain quota"         domainMailDir
//   storeDefaultMailboxQuota   "unable to store default mbox quota"    domainMailDir
//   removeDefaultMailboxQuota  "unable to remove default mbox quota"   domainMailDir
//   removeMailboxQuota         "unable to remove quota"                mailnameDir
//   storeMailboxQuota          "unable to store mbox quota"            mailnameDir
// The domain forms apply the quota to every mailname of the domain without a
// quota of its own in the panel database; removeMailboxQuota gives the
// mailbox its domain's default; storeMailboxQuota with a negative quota is
// removeMailboxQuota.
void storeDomainQuota(const MailUser& owner, const std::string& domain, int64_t quota);
void removeDomainQuota(const MailUser& owner, const std::string& domain);
void storeDefaultMailboxQuota(const MailUser& owner, const std::string& domain, int64_t quota);
void removeDefaultMailboxQuota(const MailUser& owner, const std::string& domain);
void removeMailboxQuota(const MailUser& owner, const std::string& domain,
                        const std::string& mailname);
void storeMailboxQuota(const MailUser& owner, const std::string& domain,
                       const std::string& mailname, int64_t quota);

}  // namespace mail
}  // namespace halvo

#endif
