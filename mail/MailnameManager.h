#ifndef HALVO_MAIL_MAILNAMEMANAGER_H
#define HALVO_MAIL_MAILNAMEMANAGER_H

// Mailnames and their mail aliases in the lookup tables and the mail storage
// (records of MailRecords.h, directories of MailStorage.h); the .qmail side
// of a mailname (redirects, local delivery) is in MailnameQmail.h.
//
// The batch forms (…Entries) only hand their records to the caller's
// RecordCache, in the order noted; the other operations apply their changes
// at once (an immediate cache with incremental and immediate set, or one
// postmap run per key removal). Keys and values are built from the names as
// the caller passes them (only the directories of a vmailbox value are
// lower-cased). The domain aliases come from the panel database, or from the
// stdin domain data when it was read; an empty lookup gives no alias
// records or removals.
//
// Failures propagate as exceptions: those of postmap and of the filtered
// rewrites (PostfixConfigurationError, PostfixDatabaseError), of the domain
// alias lookup (std::runtime_error, panel_db.h's domainAliasList), of the storage
// (boost::filesystem::filesystem_error, halvo::mail::FSError,
// std::invalid_argument for a name that cannot be a directory), of the
// .qmail reset (halvo::SystemError "unable to modify <path>"), and
// halvo::SystemError "user popusernot found" when there is no popuser
// (addMailnameEntries, addMailname and renameMailname ask before they touch
// anything, removeMailname at its directory step). Steps already done stay
// done, apart from the undos of renameMailname.
//
// addMailname, addMailnameWithQuota, renameMailname and addMailAlias refuse
// to take over an address that is in use (the checks of NameInUse.h) with
// halvo::HalvoUtilException before they change anything:
//   "unable to add mailname <mailname>@<domain>: <reason>"
//   "unable to rename mailname <old>@<domain> to <new>: <reason>"
//   "unable to add alias <alias>@<domain> to <mailname>@<domain>: <reason>"
// The batch forms check nothing: they replay what the panel holds.

#include <stdint.h>

#include <string>

#include "postfix/RecordCache.h"

namespace halvo {
namespace mail {
namespace postfix {

// Asks for popuser first; then the vmailbox record of mailname@domain as one
// batch, then one virtual batch: mailname@domain to itself, then
// mailname@<alias> to mailname@domain for every domain alias.
void addMailnameEntries(RecordCache& cache, const std::string& domain, const std::string& mailname);

// Refuses a mailname whose address is another mailname's alias
// (mailnameConflict); then creates the mailname's directory with its
// Maildir tree (an existing one keeps its mail), resets its .qmail file to the line "| true", gives the
// mailbox the domain's default quota (or stores quota; a negative quota is
// the domain's default) and adds its records at once. When a step fails, a
// directory and a vmailbox record that were not there before are removed
// again before the failure goes on.
void addMailname(const std::string& domain, const std::string& mailname);
void addMailnameWithQuota(const std::string& domain, const std::string& mailname, int64_t quota);

// Deletes the vmailbox key mailname@domain, the virtual keys mailname@<alias>
// for every domain alias, then the virtual key mailname@domain; a missing key
// is no error. Then the directory by the mode (DomainRemovalMode of
// DomainManager.h): REMOVE_MAIL_DIR removes it, ignoring the failures of the
// removal itself, and moves aside what is left (a failure to move
// propagates); MOVE_MAIL_DIR_ASIDE moves it aside; any other mode keeps it.
// Records of the mailname's mail aliases stay.
void removeMailname(const std::string& domain, const std::string& mailname, int mode);

// Renames the mailname within its domain. A new name in use (mailnameUse:
// a record, the directory or a passwd.db user under the domain or a domain
// alias) is refused before anything changes; a new name spelt as the old
// one, without regard to case, is the mailname's own and is not checked.
// What an earlier run of the same rename moved before it was stopped is no
// use (mailnameUse's RenameProgress): the run goes on from there, and a
// directory already moved stays where it is.
// Then: in vmailbox the key oldMailname@domain and its Maildir path; in
// virtual every key and value equal to oldMailname@domain, and every key and
// value oldMailname@<alias> for each domain alias, which becomes
// newMailname@<alias>, so the records are those that addMailnameEntries
// makes for the new name (the mail aliases now deliver to the new address);
// then the directory. After each table rewrite an undo is armed; when a
// later step fails, virtual and then vmailbox get back exactly the records
// their rewrite changed (records that were there before stay as they are),
// and an undo that fails writes the restore message for "Postfix Virtual
// Aliases Database" or "Postfix Virtual Mailboxes Database" while the next
// one still runs. The failure reaches the caller unchanged. The filters
// compare folded names; two mailnames that differ only in capitals are one
// mailname, and such a rename changes nothing.
void renameMailname(const std::string& domain, const std::string& oldMailname,
                    const std::string& newMailname);

// Filtered rewrite of virtual replacing every key and value equal to
// oldLocal@domain by newLocal@domain; nothing else.
void renameVirtualAddress(const std::string& domain, const std::string& oldLocal,
                          const std::string& newLocal);

// One virtual batch: alias@domain, then alias@<domain alias> for every domain
// alias, each to mailname@domain.
void addMailAliasEntries(RecordCache& cache, const std::string& domain, const std::string& mailname,
                         const std::string& alias);
// The same at once, after refusing an alias that is the mailname itself, a
// mailname of the domain or another mailname's alias (aliasConflict).
void addMailAlias(const std::string& domain, const std::string& mailname, const std::string& alias);
// Deletes the virtual key alias@domain, then alias@<domain alias> for every
// domain alias, one postmap run per key; a missing key is no error. The
// mailname is not used.
void removeMailAlias(const std::string& domain, const std::string& mailname, const std::string& alias);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
