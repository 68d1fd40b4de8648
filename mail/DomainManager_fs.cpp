#include "mail/DomainManager_fs.h"

#include "foundation/names/MailNames.h"
#include "foundation/syslib/host_fqdn.h"
#include "foundation/syslib/kill_seam.h"
#include "mail/DomainManager.h"
#include "mail/HalvoUtilException.h"
#include "mail/MailRecords.h"
#include "mail/MailStorage.h"
#include "mail/MailTables.h"
#include "mail/NameInUse.h"
#include "postfix/DomainFilters.h"
#include "postfix/FilterTable.h"
#include "postfix/Postmap.h"
#include "postfix/TableFilters.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

std::string hostName()
{
    char buffer[65];
    if (host_fqdn(buffer, sizeof buffer) != 0)
        return std::string();
    return buffer;
}

bool isHost(const DomainRestoreGuard& guard, const std::string& name)
{
    return !guard.host.empty() && names::sameName(guard.host, name);
}

void addHostRecords(const std::string& host)
{
    const MailRecord marker = aliasMarkerRecord(host);
    postmapAddRecord(kVirtualTable, marker.first, marker.second);
    addStandardNames(host);
}

void removeHostRecords(const std::string& host)
{
    postmapDeleteKey(kVirtualTable, host);
    removeStandardNames(host);
}

// virtual_domains: the record of `from` (key and value "<from>/") moved to `to`.
database::ChangedLines renameVirtualDomainsRecord(const std::string& from, const std::string& to)
{
    return filterTableNotingChanges(kVirtualDomainsTable, database::ElementsFilter<database::ReplaceElementFilterRef>(
                                                              database::ReplaceElementFilterRef(from, to)));
}

database::ElementsFilter<ReplaceDomainPart> virtualDomainFilter(const std::string& from, const std::string& to)
{
    return database::ElementsFilter<ReplaceDomainPart>(ReplaceDomainPart(from, to, false));
}

// virtual: every key and value in the domain `from` moved to `to`.
void renameVirtualDomain(const std::string& from, const std::string& to)
{
    filterTable(kVirtualTable, virtualDomainFilter(from, to));
}

database::KeyValueFilter<ReplaceDomainPart, ReplaceDomainPath> vmailboxDomainFilter(const std::string& from,
                                                                                   const std::string& to,
                                                                                   const std::string& fromDirectory,
                                                                                   const std::string& toDirectory)
{
    return database::KeyValueFilter<ReplaceDomainPart, ReplaceDomainPath>(
        ReplaceDomainPart(from, to, false), ReplaceDomainPath(fromDirectory, toDirectory));
}

}  // namespace

DomainRestoreGuard::DomainRestoreGuard()
    : host(hostName()), undo_(kVirtualDomainsLabel, [this] { restore(); })
{
}

void DomainRestoreGuard::restore() const
{
    if (host.empty())
        return;
    if (added)
        removeHostRecords(host);
    if (removed)
        addHostRecords(host);
}

void reinstateHostAlias(DomainRestoreGuard& guard, const std::string& name)
{
    if (!isHost(guard, name))
        return;
    guard.added = true;
    addHostRecords(guard.host);
}

void renameDomainAlias(const std::string& oldAlias, const std::string& newAlias)
{
    if (names::sameName(oldAlias, newAlias))
        return;
    DomainRestoreGuard guard;
    if (isHost(guard, newAlias)) {
        guard.removed = true;
        removeHostRecords(guard.host);
    }
    renameVirtualDomain(oldAlias, newAlias);
    reinstateHostAlias(guard, oldAlias);
}

void renameVmailboxDomain(const std::string& to, const std::string& from)
{
    const std::string fromDirectory = domainDirName(from);
    const std::string toDirectory = domainDirName(to);
    filterTable(kVmailboxTable, vmailboxDomainFilter(from, to, fromDirectory, toDirectory));
}

namespace {

// renameDomain, with or without its refusal of a new name in use.
void renameDomainName(const std::string& oldDomain, const std::string& newDomain, bool refuseNameInUse)
{
    if (names::sameName(oldDomain, newDomain))
        return;
    // Made first, so that it restores the host's records after every undo.
    DomainRestoreGuard guard;
    // A rename that was stopped between its steps goes on where it stopped.
    RenameProgress progress;
    const std::string use =
        refuseNameInUse ? domainUse(oldDomain, newDomain, guard.host, progress) : std::string();
    if (!use.empty())
        throw HalvoUtilException("unable to rename domain " + oldDomain + " to " + newDomain + ": " + use);
    // Once virtual is moved, the records under the host's name are the domain's.
    if (isHost(guard, newDomain) && !progress.virtualMoved) {
        guard.removed = true;
        removeHostRecords(guard.host);
    }
    const MailUser& owner = mailOwner();
    const std::string fromDirectory = domainDirName(oldDomain);
    const std::string toDirectory = domainDirName(newDomain);

    // Each undo gives back exactly the records its step changed. A step
    // that an earlier run has done is not done again: once virtual is moved,
    // the records under the old name are the host's, written again.
    database::ChangedLines virtualDomainsChanges;
    if (!progress.recordMoved)
        virtualDomainsChanges = renameVirtualDomainsRecord(oldDomain, newDomain);
    UndoGuard virtualDomainsUndo(kVirtualDomainsLabel,
                                 [&] { restoreChangedLines(kVirtualDomainsTable, virtualDomainsChanges); });
    kill_seam_step();
    database::ChangedLines virtualChanges;
    if (!progress.virtualMoved)
        virtualChanges = filterTableNotingChanges(kVirtualTable, virtualDomainFilter(oldDomain, newDomain));
    UndoGuard virtualUndo(kVirtualDomainsLabel, [&] { restoreChangedLines(kVirtualTable, virtualChanges); });
    kill_seam_step();
    database::ChangedLines vmailboxChanges;
    if (!progress.vmailboxMoved)
        vmailboxChanges = filterTableNotingChanges(
            kVmailboxTable, vmailboxDomainFilter(oldDomain, newDomain, fromDirectory, toDirectory));
    UndoGuard vmailboxUndo(kVirtualDomainsLabel, [&] { restoreChangedLines(kVmailboxTable, vmailboxChanges); });
    kill_seam_step();

    // The records that reinstateHostAlias writes under the host's name
    // duplicate what the virtual undo brings back from the new name; were
    // they left to the guard, it would delete them after that undo and the
    // domain would lose its marker and standard names. So they go first,
    // newest of the undos (armed before, for a reinstatement failing half-way).
    UndoGuard hostRecordsUndo(kVirtualDomainsLabel, [&guard] {
        if (!guard.added)
            return;
        guard.added = false;
        removeHostRecords(guard.host);
    });
    reinstateHostAlias(guard, oldDomain);

    if (!progress.directoryMoved)
        renameDomainDir(owner, oldDomain, newDomain);
    kill_seam_step();
}

}  // namespace

void renameDomain(const std::string& oldDomain, const std::string& newDomain)
{
    renameDomainName(oldDomain, newDomain, true);
}

void restoreDomainName(const std::string& renamedDomain, const std::string& originalDomain)
{
    renameDomainName(renamedDomain, originalDomain, false);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
