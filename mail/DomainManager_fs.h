#ifndef HALVO_MAIL_DOMAINMANAGER_FS_H
#define HALVO_MAIL_DOMAINMANAGER_FS_H

// Renames of domains and domain aliases, with the guard that keeps the host's
// own alias-domain records (its marker and standard names in virtual) intact.

#include <string>

#include "mail/UndoGuard.h"

namespace halvo {
namespace mail {
namespace postfix {

// Holds the host's fully qualified name (empty when host_fqdn fails, and the
// guard then never acts) and whether the guarded operation added or removed
// the host's records. When the operation fails, the guard takes back what
// it did: records it added are deleted, records it removed are written
// again. A failure of that restore writes the restore message for "Postfix
// Virtual Domains Database" and leaves the operation's exception as it was.
struct DomainRestoreGuard {
    DomainRestoreGuard();

    std::string host;
    bool added = false;
    bool removed = false;

private:
    void restore() const;
    UndoGuard undo_;
};

// When the guard's host name equals name (without regard to case): marks the
// guard added, writes the host's marker and its standard names.
void reinstateHostAlias(DomainRestoreGuard& guard, const std::string& name);

// Moves every virtual key and value in the alias oldAlias to newAlias
// (subdomains stay). The host's records are taken out first when newAlias is
// the host's name, and written again afterwards when oldAlias was. The
// rewrite itself is not undone when a later step fails. Names that differ
// only in capitals are one alias: nothing is changed.
void renameDomainAlias(const std::string& oldAlias, const std::string& newAlias);

// Gives a mail domain a new name in the three tables that know it and in the
// mail storage. A new name in use (domainUse: a record in the name, its
// directory or its passwd.db row; the host's own records do not count) is
// refused with halvo::HalvoUtilException "unable to rename domain <old> to
// <new>: <reason>" before anything changes; a new name spelt as the old one,
// without regard to case, is the domain's own and is not checked. What an
// earlier run of the same rename moved before it was stopped is no use
// (domainUse's RenameProgress): the run goes on from there, a directory
// already moved stays where it is, and once virtual is moved the records
// under the host's name are the domain's and stay. Then, in
// this order: the virtual_domains record (key and value),
// every virtual key and value in the domain (subdomains stay), the vmailbox
// keys in the domain with the directory part of their Maildir values, and
// the domain's mail directory. The host's records are taken out first when
// newDomain is the host's name, and written again under oldDomain when that
// was the host's name.
//
// It undoes itself: after each table rewrite that succeeded an undo is
// armed; when a later step fails, the armed undos give their tables back
// exactly the records their rewrite changed, newest first (vmailbox,
// virtual, virtual_domains), leaving records that were there before alone, then the host guard
// writes back the host's records it took out. Records written again under
// the old name of the host's domain are deleted before those undos, since the
// virtual undo brings them back from the new name. An undo that fails writes
// the restore message for "Postfix Virtual Domains Database" and the next
// one still runs. The
// failure that started the unwinding reaches the caller unchanged: the
// exceptions of the filtered rewrite (FilterTable.h) and of postmap, the
// Boost rename error of the directory (an old directory that is missing, for
// one), halvo::SystemError for a missing popuser. The checks fail as those
// of NameInUse.h.
//
// The filters compare folded names (names::sameName), so a record is renamed
// however its domain part is spelt. Two names that differ only in capitals
// are one domain: such a rename changes nothing and runs nothing.
//
// Concurrency: each rewrite locks its own table's text for its duration
// only; a reader may see one table renamed and another not in between.
void renameDomain(const std::string& oldDomain, const std::string& newDomain);

// Gives a domain that renameDomain renamed from originalDomain to
// renamedDomain its old name back when a later step of a larger rename
// failed: renameDomain(renamedDomain, originalDomain) without the refusal of
// a name in use, since the original name was the domain's own a moment ago
// and may still have its passwd.db row (when the rename of passwd.db is the
// step that failed). Undoes itself and fails as renameDomain does.
void restoreDomainName(const std::string& renamedDomain, const std::string& originalDomain);

// Filtered rewrite of vmailbox that moves the records of the domain `from`
// to the domain `to`: a key equal to from or ending in "@" and from gets to
// in its place (subdomains stay), and a value whose leading directory is
// domainDirName(from) gets domainDirName(to) there. Failures as
// filterTable's, and std::invalid_argument for a name that cannot be a mail
// directory (MailStorage.h) before anything is run.
void renameVmailboxDomain(const std::string& to, const std::string& from);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
