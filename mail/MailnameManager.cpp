/*
 * Creates, renames and removes mailnames and their aliases by changing the vmailbox and virtual
 * tables, the mailbox directory and its .qmail file. Adding builds record batches for a
 * RecordCache, and the single operations reuse those batch functions with an immediate cache;
 * renaming rewrites both tables through filters, and removal deletes key by key. Where an
 * operation has a conflict check, it runs before the first change. UndoGuard objects armed along
 * the way take finished steps back when a later one throws.
 */
#include "mail/MailnameManager.h"

#include <map>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "foundation/errors/FatalExit.h"
#include "foundation/names/MailNames.h"
#include "foundation/syslib/kill_seam.h"
#include "foundation/syslib/panel_db.h"
#include "mail/DomainManager.h"
#include "mail/EntryBatches.h"
#include "mail/HalvoUtilException.h"
#include "mail/MailRecords.h"
#include "mail/MailStorage.h"
#include "mail/MailTables.h"
#include "mail/MailnameQmail.h"
#include "mail/NameInUse.h"
#include "mail/QmailFile.h"
#include "mail/UndoGuard.h"
#include "postfix/FilterTable.h"
#include "postfix/Postmap.h"
#include "postfix/TableLookup.h"
#include "postfix/TableFilters.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

typedef database::ReplaceElementFilterRef ReplaceElement;

// Every key and value of virtual equal to `from` becomes `to`.
void replaceVirtualAddress(const std::string& from, const std::string& to)
{
    filterTable(kVirtualTable, database::ElementsFilter<ReplaceElement>(ReplaceElement(from, to)));
}

// An element equal to a key of the map (not owned, its keys folded) becomes
// its value; elements are compared folded, as the other filters compare.
struct ReplaceAddresses {
    bool operator()(std::string& element) const
    {
        const auto renamed = renames->find(names::foldedName(element));
        if (renamed != renames->end())
            element = renamed->second;
        return true;
    }

    const std::map<std::string, std::string>* renames;
};

// Refuses, before anything changes, an operation that a check of
// NameInUse.h finds a reason against.
void refuseWhen(const std::string& reason, const std::string& operation)
{
    if (!reason.empty())
        throw HalvoUtilException(operation + ": " + reason);
}

std::string maildirPath(const std::string& domain, const std::string& mailname)
{
    return (relativeMailnameDir(domain, mailname) / "Maildir").string();
}

// The steps of addMailname: the directory, the .qmail reset, the quota
// step, the records. When a step fails, what the steps made goes again: a
// directory that was not there before and a vmailbox record that was not;
// what was there stays.
template <class QuotaStep>
void addMailnameWith(const std::string& domain, const std::string& mailname, QuotaStep quotaStep)
{
    // Asked for first because it throws when popuser is missing, at a point where nothing has been
    // changed.
    const MailUser& owner = getMailUser();
    const std::string address = mailAddress(mailname, domain);
    refuseWhen(mailnameConflict(domain, mailname), "unable to add mailname " + address);
    const boost::filesystem::path directory = mailnameDir(domain, mailname);
    // symlink_status looks at the entry itself, so a dangling link also counts as there and the
    // undo leaves it. Both flags must be read before createMailbox, after which a new directory
    // would look like an old one.
    const bool directoryWasThere = boost::filesystem::exists(boost::filesystem::symlink_status(directory));
    const bool recordWasThere = !postmapQueryKeys(kVmailboxTable, {address}).empty();

    // Armed before createMailbox so that a tree left half made by a failure goes too.
    UndoGuard directoryUndo("mailbox directory " + directory.string(), [&] {
        if (!directoryWasThere)
            removeMailnameDir(owner, domain, mailname);
    });
    createMailbox(owner, domain, mailname);
    qmailReset(mailnameQmailFile(domain, mailname).string());
    quotaStep(owner);
    // Guards run in reverse order of construction, so the vmailbox record goes before the
    // directory.
    UndoGuard recordUndo(kVirtualMailboxesLabel, [&] {
        if (!recordWasThere)
            postmapDeleteKey(kVmailboxTable, address);
    });
    RecordCache cache = immediateCache();
    addMailnameEntries(cache, domain, mailname);
}

}  // namespace

void addMailnameEntries(RecordCache& cache, const std::string& domain, const std::string& mailname)
{
    // The result is dropped; the call is there for its exception when popuser is missing, before a
    // record reaches the cache.
    getMailUser();
    const std::string address = mailAddress(mailname, domain);
    RecordBatch records;
    records.add(address, vmailboxValue(domain, mailname));
    addEntryBatch(cache, kVmailboxTable, records);
    // Without the clear, the vmailbox record would also be written to virtual.
    records.clear();
    records.add(address, address);
    std::string key;
    for (const std::string& alias : domainAliasList(domain)) {
        composeMailAddress(key, mailname, alias);
        records.add(key, address);
    }
    addEntryBatch(cache, kVirtualTable, records);
}

void addMailname(const std::string& domain, const std::string& mailname)
{
    addMailnameWith(domain, mailname,
                    [&](const MailUser& owner) { removeMailboxQuota(owner, domain, mailname); });
}

void addMailnameWithQuota(const std::string& domain, const std::string& mailname, int64_t quota)
{
    addMailnameWith(domain, mailname,
                    [&](const MailUser& owner) { storeMailboxQuota(owner, domain, mailname, quota); });
}

void removeMailname(const std::string& domain, const std::string& mailname, int mode)
{
    const std::string address = mailAddress(mailname, domain);
    postmapDeleteKey(kVmailboxTable, address);
    for (const std::string& alias : domainAliasList(domain))
        postmapDeleteKey(kVirtualTable, mailAddress(mailname, alias));
    postmapDeleteKey(kVirtualTable, address);

    if (mode == REMOVE_MAIL_DIR) {
        // popuser is asked for only where the directory changes, so a mode that keeps the
        // directory does not need it.
        const MailUser& owner = mailOwner();
        // What cannot be removed is moved out of the mailname's place below.
        try {
            removeMailnameDir(owner, domain, mailname);
        } catch (const FatalExit&) {
            throw;
        } catch (...) {
        }
        moveMailnameAside(owner, domain, mailname);
    } else if (mode == MOVE_MAIL_DIR_ASIDE) {
        moveMailnameAside(mailOwner(), domain, mailname);
    }
}

void renameMailname(const std::string& domain, const std::string& oldMailname,
                    const std::string& newMailname)
{
    // Must precede the check: the mailname's own record would otherwise count as a use of the new
    // name.
    if (names::sameName(oldMailname, newMailname))
        return;
    const std::string oldAddress = mailAddress(oldMailname, domain);
    const std::string newAddress = mailAddress(newMailname, domain);
    const MailUser& owner = getMailUser();
    const std::string oldPath = maildirPath(domain, oldMailname);
    const std::string newPath = maildirPath(domain, newMailname);
    // A rename that was stopped between its steps goes on where it stopped.
    RenameProgress progress;
    // mailnameUse also fills progress, on which the three steps below depend.
    refuseWhen(mailnameUse(domain, oldMailname, newMailname, progress),
               "unable to rename mailname " + oldAddress + " to " + newMailname);

    // The addresses the mailname has, as addMailnameEntries makes them:
    // under the domain and under every domain alias.
    std::map<std::string, std::string> renames = {{names::foldedName(oldAddress), newAddress}};
    for (const std::string& alias : domainAliasList(domain))
        renames.emplace(names::foldedName(mailAddress(oldMailname, alias)), mailAddress(newMailname, alias));

    // A table that an earlier run has moved is not rewritten again.
    database::ChangedLines vmailboxChanges;
    // The order vmailbox, virtual, directory is what mailnameUse relies on to tell how far a
    // stopped run came. A skipped rewrite leaves the change list empty, so its undo has nothing to
    // restore.
    if (!progress.recordMoved)
        vmailboxChanges = filterTableNotingChanges(
            kVmailboxTable, database::KeyValueFilter<ReplaceElement, ReplaceElement>(
                                ReplaceElement(oldAddress, newAddress), ReplaceElement(oldPath, newPath)));
    // The guard reads the change list by reference when it runs, so the list has to be declared
    // before it.
    UndoGuard vmailboxUndo(kVirtualMailboxesLabel, [&] { restoreChangedLines(kVmailboxTable, vmailboxChanges); });
    kill_seam_step();
    database::ChangedLines virtualChanges;
    if (!progress.virtualMoved)
        virtualChanges = filterTableNotingChanges(
            kVirtualTable, database::ElementsFilter<ReplaceAddresses>(ReplaceAddresses{&renames}));
    UndoGuard virtualUndo(kVirtualAliasesLabel, [&] { restoreChangedLines(kVirtualTable, virtualChanges); });
    kill_seam_step();

    if (!progress.directoryMoved)
        renameMailnameDir(owner, domain, oldMailname, newMailname);
    kill_seam_step();
}

void renameVirtualAddress(const std::string& domain, const std::string& oldLocal,
                          const std::string& newLocal)
{
    replaceVirtualAddress(mailAddress(oldLocal, domain), mailAddress(newLocal, domain));
}

void addMailAliasEntries(RecordCache& cache, const std::string& domain, const std::string& mailname,
                         const std::string& alias)
{
    const std::string target = mailAddress(mailname, domain);
    std::string key;
    composeMailAddress(key, alias, domain);
    RecordBatch records;
    records.add(key, target);
    for (const std::string& domainAlias : domainAliasList(domain)) {
        composeMailAddress(key, alias, domainAlias);
        records.add(key, target);
    }
    addEntryBatch(cache, kVirtualTable, records);
}

void addMailAlias(const std::string& domain, const std::string& mailname, const std::string& alias)
{
    refuseWhen(aliasConflict(domain, mailname, alias),
               "unable to add alias " + mailAddress(alias, domain) + " to " + mailAddress(mailname, domain));
    RecordCache cache = immediateCache();
    addMailAliasEntries(cache, domain, mailname, alias);
}

void removeMailAlias(const std::string& domain, const std::string&, const std::string& alias)
{
    // The key alone selects the record; it is deleted whatever address it delivers to.
    postmapDeleteKey(kVirtualTable, mailAddress(alias, domain));
    for (const std::string& domainAlias : domainAliasList(domain))
        postmapDeleteKey(kVirtualTable, mailAddress(alias, domainAlias));
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
