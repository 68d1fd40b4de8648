#include "mail/DomainManager.h"

#include <map>
#include <string>
#include <utility>

#include "foundation/errors/FatalExit.h"
#include "foundation/syslib/panel_db.h"
#include "mail/EntryBatches.h"
#include "mail/MailRecords.h"
#include "mail/MailStorage.h"
#include "mail/MailTables.h"
#include "postfix/DomainFilters.h"
#include "postfix/FilterTable.h"
#include "postfix/Postmap.h"
#include "postfix/TableLookup.h"
#include "postfix/TableFilters.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

std::vector<std::string> withAliases(const std::string& domain)
{
    std::vector<std::string> domains = domainAliasList(domain);
    domains.insert(domains.begin(), domain);
    return domains;
}

// Drops every record of the table that lies in the domain (not its
// subdomains), and the domain's elements among the values.
void dropDomainFrom(const char* table, const std::string& domain)
{
    filterTable(table, database::ElementsFilter<NotInDomainFilter>(NotInDomainFilter(domain, false)));
}

// The markers of the aliases, in their order.
RecordBatch markerBatch(const std::vector<std::string>& aliases)
{
    RecordBatch records;
    for (const std::string& alias : aliases) {
        const MailRecord marker = aliasMarkerRecord(alias);
        records.add(marker.first, marker.second);
    }
    return records;
}

// The domain's aliases that have their own records in virtual, told by the
// first of their standard names, which every alias served here has and
// disableDomain leaves: the aliases whose markers a turn-off took. One the
// panel keeps without mail, or disabled, has no records and gets no marker.
std::vector<std::string> aliasesWithRecords(const std::string& domain)
{
    const std::vector<std::string> aliases = domainAliasList(domain);
    std::vector<std::string> keys;
    for (const std::string& alias : aliases)
        keys.push_back(standardNameKeys(alias).front());
    const std::map<std::string, std::string> found = postmapQueryKeys(kVirtualTable, keys);
    std::vector<std::string> served;
    for (std::vector<std::string>::size_type i = 0; i < aliases.size(); ++i)
        if (found.count(keys[i]) != 0)
            served.push_back(aliases[i]);
    return served;
}

// The alias's marker, the first record of its virtual batch.
RecordBatch aliasBatch(const std::string& alias)
{
    return markerBatch({alias});
}

// The alias's standard names, then its virtual batch (its marker followed
// by the records of the domain's mailnames in that alias).
void recordDomainAlias(RecordCache& cache, const std::string& alias, RecordBatch& records)
{
    addStandardVirtualEntries(cache, alias);
    addEntryBatch(cache, kVirtualTable, records);
}

}  // namespace

std::vector<std::string> domainMailnameList(const std::string& domain)
{
    return paneldb::domainMailnames(domain);
}

std::vector<std::string> mailnameAliasList(const std::string& mailname, const std::string& domain)
{
    return paneldb::mailnameAliases(mailname, domain);
}

void addStandardVirtualEntries(RecordCache& cache, const std::string& domain)
{
    RecordBatch records;
    addStandardNameRecords(records, domain);
    addEntryBatch(cache, kVirtualTable, records);
}

void removeStandardVirtualEntries(RecordCache& cache, const std::string& domain)
{
    removeEntryBatch(cache, kVirtualTable, standardNameKeys(domain));
}

void enableDomainEntries(RecordCache& cache, const std::string& domain)
{
    // The lookups come before the first record, so that a failed one leaves
    // the domain as it was.
    const std::vector<std::string> aliases = aliasesWithRecords(domain);
    addEntryBatch(cache, kVirtualDomainsTable, {virtualDomainsRecord(domain)});
    addStandardVirtualEntries(cache, domain);
    RecordBatch markers = markerBatch(aliases);
    addEntryBatch(cache, kVirtualTable, markers);
}

void addDomainEntries(RecordCache& cache, const std::string& domain, bool turnedOff)
{
    addStandardVirtualEntries(cache, domain);
    if (!turnedOff)
        addEntryBatch(cache, kVirtualDomainsTable, {virtualDomainsRecord(domain)});
}

void removeCatchAllEntries(RecordCache& cache, const std::string& domain)
{
    std::vector<std::string> keys;
    for (const std::string& alias : domainAliasList(domain))
        keys.push_back(catchAllKey(alias));
    keys.push_back(catchAllKey(domain));
    removeEntryBatch(cache, kVirtualTable, keys);
}

void setBounceForDomains(RecordCache& cache, const std::vector<std::string>& domains,
                         const std::string& text)
{
    const std::string command = bounceCommand(text);
    RecordBatch bounceAlias;
    RecordBatch bounceKeys;
    for (const std::string& domain : domains) {
        bounceAlias.clear();
        bounceAlias.add(bounceAliasKey(domain), command);
        addEntryBatch(cache, kAliasesTable, bounceAlias);
        bounceKeys.add(catchAllKey(domain), bounceVirtualValue(domain));
    }
    addEntryBatch(cache, kVirtualTable, bounceKeys);
}

void setBounceEntries(RecordCache& cache, const std::string& domain, const std::string& text)
{
    setBounceForDomains(cache, withAliases(domain), text);
}

void setCatchAllForDomains(RecordCache& cache, const std::vector<std::string>& domains,
                           const std::string& address)
{
    RecordBatch records;
    for (const std::string& domain : domains)
        records.add(catchAllKey(domain), address);
    addEntryBatch(cache, kVirtualTable, records);
}

void setCatchAllEntries(RecordCache& cache, const std::string& domain, const std::string& address)
{
    setCatchAllForDomains(cache, withAliases(domain), address);
}

bool domainTurnedOff(const std::string& domain)
{
    return postmapQueryKeys(kVirtualDomainsTable, {domain}).empty();
}

void addDomainAliasEntries(RecordCache& cache, const std::string& domain, const std::string& alias,
                           bool turnedOff)
{
    // Every lookup comes before the first record, so that a failed one
    // leaves nothing of the alias behind. The alias of a turned-off domain
    // gets its records without the marker, as disableDomain leaves them, so
    // that it is refused as its domain is until enableDomain writes it.
    RecordBatch records = turnedOff ? RecordBatch() : aliasBatch(alias);
    std::string target;
    std::string key;
    for (const std::string& mailname : domainMailnameList(domain)) {
        composeMailAddress(target, mailname, domain);
        for (const std::string& mailAlias : mailnameAliasList(mailname, domain)) {
            composeMailAddress(key, mailAlias, alias);
            records.add(key, target);
        }
        composeMailAddress(key, mailname, alias);
        records.add(key, target);
    }
    recordDomainAlias(cache, alias, records);
}

void addDomainAliasOwnEntries(RecordCache& cache, const std::string& alias, bool turnedOff)
{
    RecordBatch records = turnedOff ? RecordBatch() : aliasBatch(alias);
    recordDomainAlias(cache, alias, records);
}

void addBareDomainAlias(const std::string& alias)
{
    // Collected and handed on as one batch: a kill leaves the alias's
    // records in virtual wholly or not at all.
    RecordCache cache = {true, false};
    addDomainAliasOwnEntries(cache, alias, false);
    cache.flush();
}

void addStandardNames(const std::string& domain)
{
    RecordCache cache = immediateCache();
    addStandardVirtualEntries(cache, domain);
}

void removeStandardNames(const std::string& domain)
{
    RecordCache cache = immediateCache();
    removeStandardVirtualEntries(cache, domain);
}

void enableDomain(const std::string& domain)
{
    // Collected and handed on as one batch a table: a kill leaves the
    // domain's names and its aliases' markers in virtual wholly or not at
    // all.
    RecordCache cache = {true, false};
    enableDomainEntries(cache, domain);
    cache.flush();
}

void removeCatchAll(const std::string& domain)
{
    RecordCache cache = immediateCache();
    removeCatchAllEntries(cache, domain);
}

void setBounce(const std::string& domain, const std::string& text)
{
    RecordCache cache = immediateCache();
    setBounceEntries(cache, domain, text);
}

void setCatchAll(const std::string& domain, const std::string& address)
{
    RecordCache cache = immediateCache();
    setCatchAllEntries(cache, domain, address);
}

void addDomainAlias(const std::string& domain, const std::string& alias, bool turnedOff)
{
    // One batch, as addBareDomainAlias.
    RecordCache cache = {true, false};
    addDomainAliasEntries(cache, domain, alias, turnedOff);
    cache.flush();
}

void disableDomain(const std::string& domain)
{
    // An alias domain is served while its marker is in virtual, whatever
    // became of its domain: without the marker its names get the answer of
    // the turned-off domain. Its other records and its policy stay for the
    // domain's turn-on.
    std::vector<std::string> markers;
    for (const std::string& alias : domainAliasList(domain))
        markers.push_back(aliasMarkerRecord(alias).first);
    postmapDeleteKey(kVirtualDomainsTable, domain);
    // The standard names and the markers leave virtual in one batch.
    RecordCache cache = {true, false};
    removeStandardVirtualEntries(cache, domain);
    removeEntryBatch(cache, kVirtualTable, markers);
    cache.flush();
}

void removeDomainVirtualEntries(const std::string& domain)
{
    dropDomainFrom(kVirtualTable, domain);
}

void addDomain(const std::string& domain, bool turnedOff)
{
    createDomainDir(mailOwner(), domain);
    removeDomainVirtualEntries(domain);
    RecordCache cache = immediateCache();
    addDomainEntries(cache, domain, turnedOff);
}

void addDomainWithQuota(const std::string& domain, int64_t quota, bool turnedOff)
{
    const MailUser& owner = getMailUser();
    createDomainDir(owner, domain);
    storeDomainQuota(owner, domain, quota);
    removeDomainVirtualEntries(domain);
    RecordCache cache = immediateCache();
    addDomainEntries(cache, domain, turnedOff);
}

void removeDomain(const std::string& domain, int mode)
{
    postmapDeleteKey(kVirtualDomainsTable, domain);
    if (mode == REMOVE_MAIL_DIR) {
        // The tables go on to lose the domain even when its mail stays.
        try {
            removeDomainDir(mailOwner(), domain);
        } catch (const FatalExit&) {
            throw;
        } catch (...) {
        }
    } else if (mode == MOVE_MAIL_DIR_ASIDE) {
        moveDomainAside(mailOwner(), domain);
    }
    dropDomainFrom(kVirtualTable, domain);
    dropDomainFrom(kVmailboxTable, domain);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
