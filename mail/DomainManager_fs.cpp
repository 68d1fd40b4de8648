#include "mail/DomainManager_fs.h"

#include <strings.h>

#include "foundation/syslib/host_fqdn.h"
#include "mail/DomainManager.h"
#include "mail/MailRecords.h"
#include "mail/MailTables.h"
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
    return !guard.host.empty() && strcasecmp(guard.host.c_str(), name.c_str()) == 0;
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
    DomainRestoreGuard guard;
    if (isHost(guard, newAlias)) {
        guard.removed = true;
        removeHostRecords(guard.host);
    }
    filterTable(kVirtualTable,
                database::ElementsFilter<ReplaceDomainPart>(ReplaceDomainPart(oldAlias, newAlias, false)));
    reinstateHostAlias(guard, oldAlias);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
