#ifndef HALVO_MAIL_DOMAINMANAGER_H
#define HALVO_MAIL_DOMAINMANAGER_H

// Domain-level changes of the lookup tables (records of MailRecords.h) and of
// the mail storage: adding, removing, turning off and on a domain, the policy
// for mail to unknown names (catch-all, bounce, or no key: reject), and the
// domain-alias records.
//
// Every batch form (…Entries, …ForDomains) only hands its records to the
// caller's RecordCache, in the order noted; its immediate twin runs the same
// on a cache of its own with incremental and immediate set, so each addition
// is a "postmap -r -i" run and each removal a "postmap -d -" run at once.
// The lists of aliases, mailnames and mail aliases come from the panel
// database, or from the stdin domain data when it was read; an empty lookup
// gives no records for that part. A failed lookup is std::runtime_error (see
// panel_db.h's domainAliasList): nothing is handed on from a batch it
// interrupts.
//
// Failures of postmap, of the filtered rewrites, of the lookups and of the
// storage propagate (removeDomain mode 1 excepted); steps already done stay
// done.

#include <stdint.h>

#include <string>
#include <vector>

#include "postfix/RecordCache.h"

namespace halvo {
namespace mail {
namespace postfix {

// The mailnames of a domain and the mail aliases of a mailname, in lookup
// order; empty when there are none. A failed lookup throws
// std::runtime_error.
std::vector<std::string> domainMailnameList(const std::string& domain);
std::vector<std::string> mailnameAliasList(const std::string& mailname, const std::string& domain);

// The six standard names of the domain in virtual; their removal.
void addStandardVirtualEntries(RecordCache& cache, const std::string& domain);
void removeStandardVirtualEntries(RecordCache& cache, const std::string& domain);
// The virtual_domains record, then the standard names, then the markers of
// the domain's aliases that have their own records in virtual (one batch):
// those disableDomain took away, never one of an alias the panel keeps
// without mail. A failed query of virtual is that of TableLookup.h.
void enableDomainEntries(RecordCache& cache, const std::string& domain);
// The standard names, then (unless turned off) the virtual_domains record.
void addDomainEntries(RecordCache& cache, const std::string& domain, bool turnedOff);
// Removal of "@<alias>" for every domain alias, then of "@<domain>".
void removeCatchAllEntries(RecordCache& cache, const std::string& domain);
// Per domain of the list, its bounce alias in aliases (a batch each); then
// the bounce keys of all of them in virtual as one batch.
void setBounceForDomains(RecordCache& cache, const std::vector<std::string>& domains,
                         const std::string& text);
// setBounceForDomains on the domain followed by its domain aliases.
void setBounceEntries(RecordCache& cache, const std::string& domain, const std::string& text);
// "@<domain>" -> address for every domain of the list, one batch.
void setCatchAllForDomains(RecordCache& cache, const std::vector<std::string>& domains,
                           const std::string& address);
// setCatchAllForDomains on the domain followed by its domain aliases.
void setCatchAllEntries(RecordCache& cache, const std::string& domain, const std::string& address);
// Whether the domain is turned off (or was never added): virtual_domains
// holds no record of it. Failures are those of TableLookup.h.
bool domainTurnedOff(const std::string& domain);
// The standard names of the alias (a batch); then one virtual batch: the
// alias's marker (unless the domain is turned off), then per mailname of
// the domain each of its mail aliases at the alias and the mailname at the
// alias, all valued <mailname>@<domain>.
void addDomainAliasEntries(RecordCache& cache, const std::string& domain, const std::string& alias,
                           bool turnedOff = false);
// The records of addDomainAliasEntries that are the alias's own: its
// standard names, then its marker (unless the domain is turned off), with
// none of the domain's mailnames; for a caller that records every mailname
// at the alias itself afterwards (addMailnameEntries, addMailAliasEntries).
void addDomainAliasOwnEntries(RecordCache& cache, const std::string& alias, bool turnedOff);

// The immediate twins.
void addStandardNames(const std::string& domain);
void removeStandardNames(const std::string& domain);
void enableDomain(const std::string& domain);
void removeCatchAll(const std::string& domain);
void setBounce(const std::string& domain, const std::string& text);
void setCatchAll(const std::string& domain, const std::string& address);
void addDomainAlias(const std::string& domain, const std::string& alias, bool turnedOff = false);
// The alias's records of a domain without mailnames (standard names and
// marker), asking the panel data nothing.
void addBareDomainAlias(const std::string& alias);

// Deletes the domain's virtual_domains key, then its standard names, then
// the markers of its domain aliases, so that mail to an alias is refused as
// mail to the domain is; their other records and policy keys stay.
void disableDomain(const std::string& domain);
// Filtered rewrite of virtual without the domain's marker, its address keys
// and its addresses among the values (subdomains stay).
void removeDomainVirtualEntries(const std::string& domain);
// Makes the domain's mail directory, drops leftover virtual records of the
// domain and adds its records at once (without virtual_domains when turned
// off). The quota form stores the domain quota after making the directory.
void addDomain(const std::string& domain, bool turnedOff);
void addDomainWithQuota(const std::string& domain, int64_t quota, bool turnedOff);

// Removal modes of removeDomain; any other value keeps the directory.
enum DomainRemovalMode { KEEP_MAIL_DIR = 0, REMOVE_MAIL_DIR = 1, MOVE_MAIL_DIR_ASIDE = 2 };
// Deletes the virtual_domains key; mode 1 removes the mail directory (its
// failures are ignored), mode 2 moves it aside (a failure ends the operation
// here); then drops the domain from virtual and vmailbox. The bounce alias
// stays in aliases.
void removeDomain(const std::string& domain, int mode);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
