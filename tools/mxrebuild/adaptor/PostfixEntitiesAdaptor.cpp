/*
 * Sorts what the restorer reads into two paths: entity callbacks collect table records in batch,
 * while settings callbacks change the server's configuration as they are called. The constructor
 * wires the restorer's slots to these callbacks, so the restorer's run drives everything. The
 * domain callback leaves the set of disabled domains and the host name flag behind for later
 * steps, so domains have to come before their aliases. After the run, the tables of incomplete
 * slots are taken out of batch, and this has to happen before the flush.
 */
#include "tools/mxrebuild/adaptor/PostfixEntitiesAdaptor.h"

#include <boost/bind/bind.hpp>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/service.h"
#include "mail/DomainManager.h"
#include "mail/MailTables.h"
#include "mail/MailnameManager.h"
#include "mail/PopBeforeSmtpMilter.h"
#include "mail/PopLockCron.h"
#include "mail/SmtpAccessPolicy.h"
#include "mail/files/courier.h"
#include "postfix/MasterCfModules.h"
#include "postfix/ServiceEntries.h"
#include "tools/common/features/MapsZones.h"

namespace halvo {
namespace mail {
namespace restore {

using postfix::PostfixConfigurationError;

namespace {

// The tables that the batch forms of each entity slot write to.
std::vector<std::string> tablesFedBy(RestorerSlot slot)
{
    // Both fedTables, which decides what is locked, and dropIncompleteTables rest on this mapping.
    // A slot that starts writing to another table has to name it here, or the flush could replace
    // that table without its lock and with records from a failed stage.
    switch (slot) {
    case SlotDomain:
        return {kVirtualTable, kVirtualDomainsTable};
    case SlotDomainAlias:
    case SlotMailAlias:
        return {kVirtualTable};
    case SlotDomainCatchall:
        return {kVirtualTable, kAliasesTable};
    case SlotMailname:
        return {kVirtualTable, kVmailboxTable};
    case SlotBlacklistedDomain:
        return {kBlacklistsTable};
    default:
        return {};
    }
}

}  // namespace

// Members are initialised in the order of their declaration, so batch exists before skipRefused_
// takes it and is destroyed after it.
PostfixEntitiesAdaptor::PostfixEntitiesAdaptor(const std::string& hostName)
    : batch{false, false}, hostName_(hostName), hostNameRestored_(false), skipRefused_(batch)
{
    using namespace boost::placeholders;
    typedef PostfixEntitiesAdaptor A;
    restorer_.onDomain = boost::bind(&A::restoreDomain, this, _1, _2);
    restorer_.onDomainAlias = boost::bind(&A::restoreDomainAlias, this, _1, _2, _3);
    restorer_.onDomainCatchall = boost::bind(&A::restoreCatchall, this, _1, _2, _3);
    restorer_.onMailname = boost::bind(&A::restoreMailname, this, _1, _2);
    restorer_.onMailAlias = boost::bind(&A::restoreMailAlias, this, _1, _2, _3);
    restorer_.onWhitelistNetwork = boost::bind(&A::restoreWhitelistNetwork, this, _1, _2);
    restorer_.onBlacklistedDomain = boost::bind(&A::restoreBlacklistedDomain, this, _1);
    restorer_.onRblServers = boost::bind(&A::restoreRblServers, this, _1);
    restorer_.onSubmission = boost::bind(&A::restoreSubmission, this, _1);
    restorer_.onMessageSizeLimit = boost::bind(&A::restoreMessageSize, this, _1);
    restorer_.onRelayOptions = boost::bind(&A::restoreRelayOptions, this, _1, _2, _3, _4);
    restorer_.onShortNames = boost::bind(&A::restoreShortNames, this, _1);
}

PostfixEntitiesAdaptor::~PostfixEntitiesAdaptor() = default;

// The comparison is exact, letter case included. The flag is set and not cleared again, so one
// match in the whole run is enough to keep the caller from adding its fallback alias.
void PostfixEntitiesAdaptor::noteHostName(const std::string& domain)
{
    if (domain == hostName_)
        hostNameRestored_ = true;
}

void PostfixEntitiesAdaptor::restoreDomain(const std::string& domain, bool disabled)
{
    noteHostName(domain);
    // Stored before the records are made, so that the domain's aliases find it even when recording
    // the domain throws.
    if (disabled)
        turnedOffDomains_.insert(domain);
    postfix::addDomainEntries(batch, domain, disabled);
}

void PostfixEntitiesAdaptor::restoreDomainAlias(const std::string& domain, const std::string& alias,
                                                bool disabled)
{
    if (disabled)
        return;
    // It is the target domain that counts, not the alias: an alias that itself bears the host name
    // leaves the flag as it is.
    noteHostName(domain);
    // The enabled alias of a disabled domain is restored as turning the
    // domain off leaves it: refused as the domain is, until it is turned on.
    const bool turnedOff = turnedOffDomains_.count(domain) != 0;
    // With plain names, the domain's mailnames stage, which comes next,
    // records again each record that the alias's records of the domain's
    // mailnames would be, byte for byte: the table keeps those later ones,
    // so the alias's own records are all that it needs here.
    if (restorer_.plainNames())
        postfix::addDomainAliasOwnEntries(batch, alias, turnedOff);
    else
        postfix::addDomainAliasEntries(batch, domain, alias, turnedOff);
}

void PostfixEntitiesAdaptor::restoreCatchall(const std::string& domain, DomainCatchallType type,
                                             const std::string& text)
{
    switch (type) {
    case CatchallNone:
        // A removal is recorded instead of doing nothing because a table that receives no record
        // is not replaced, and would keep its old catch-all keys.
        postfix::removeCatchAllEntries(batch, domain);
        break;
    case CatchallBounce:
        postfix::setBounceEntries(batch, domain, text);
        break;
    case CatchallCatch:
        postfix::setCatchAllEntries(batch, domain, text);
        break;
    }
}

void PostfixEntitiesAdaptor::restoreMailname(const std::string& domain, const std::string& mailname)
{
    postfix::addMailnameEntries(batch, domain, mailname);
}

void PostfixEntitiesAdaptor::restoreMailAlias(const std::string& domain, const std::string& mailname,
                                              const std::string& alias)
{
    postfix::addMailAliasEntries(batch, domain, mailname, alias);
}

// The limit is applied before the narrowing because a plain cast would wrap: 65560 would become 24
// and pass as an ordinary mask, whereas here it becomes 65535.
void PostfixEntitiesAdaptor::restoreWhitelistNetwork(const std::string& address, unsigned maskBits)
{
    // A mask beyond 16 bits is beyond every family too: refused there.
    addMynetwork(address, maskBits > 0xffff ? 0xffff : static_cast<std::uint16_t>(maskBits));
}

void PostfixEntitiesAdaptor::restoreBlacklistedDomain(const std::string& domain)
{
    addBadmailfromEntries(batch, domain);
}

void PostfixEntitiesAdaptor::restoreRblServers(const std::vector<std::string>& zones)
{
    // An empty list is not skipped: the merge still runs and takes out the reject_rbl_client
    // entries that were there.
    postfix::applyMapsZones(zones.begin(), zones.end());
}

// When save returns false, neither the check for a running Postfix nor the reload takes place.
void PostfixEntitiesAdaptor::restoreSubmission(bool enabled)
{
    const postfix::MasterCfModule record = postfix::submissionServiceEntry();
    postfix::MasterCfModules& modules = postfix::MasterCfModules::instance();
    modules.load(false);
    postfix::switchModule(modules, record, enabled);
    // A Postfix that does not run reads the new master.cf when it starts;
    // the reload of a stopped one only logs a fatal error (and waits a
    // second for it).
    if (modules.save(false) && waitPostfixMaster(0) == 0)
        reloadPostfix();
}

void PostfixEntitiesAdaptor::restoreMessageSize(std::int64_t bytes)
{
    setMessageSizeLimit(bytes);
}

void PostfixEntitiesAdaptor::restoreRelayOptions(MailRelayType type, bool smtpAuthentication,
                                                 bool popAuthentication, std::int16_t popLockTime)
{
    // The type selects only the restrictions. The steps after the switch run for each type and
    // follow popAuthentication, even where the relay is closed or open.
    switch (type) {
    case RelayClosed:
        setClosedRelay();
        break;
    case RelayOpen:
        setOpenRelay();
        break;
    case RelayAuth:
        setSmtpAuthAndPopAuth(smtpAuthentication ? 1 : 0, popAuthentication ? 1 : 0);
        break;
    }
    const bool relayOpen = type == RelayOpen;
    // With POP authentication off, the time handed over is 0 whatever popLockTime holds: 20
    // becomes 0. The Courier call below gets popLockTime unchanged, next to the flag.
    if (setPopLockCleanupCron(popAuthentication ? popLockTime : 0) != 0)
        throw PostfixConfigurationError("unable to configure poplock.db cleanup period");
    if (courier_set_relay_vars(relayOpen, popAuthentication, popLockTime, 0) != 0)
        throw PostfixConfigurationError("unable to configure CourierIMAP authentication parameters");
    // Exactly one of the two calls runs, so switching off is a step of its own whose failure is
    // reported too.
    if ((popAuthentication ? setPopBeforeSmtpMilter() : clearPopBeforeSmtpMilter()) != 0)
        throw PostfixConfigurationError("unable to configure POP before SMTP authentication in Halvo milter filter");
}

void PostfixEntitiesAdaptor::restoreShortNames(bool)
{
    if (courier_set_shortnames(0) != 0)
        throw PostfixConfigurationError("unable to configure CourierIMAP authentication account style");
}

// Static, so that the caller can lock the tables before it builds an adaptor. The set gives the
// byte order in which the locks are taken and merges repeats: five slots name kVirtualTable, yet
// it is returned, and so locked, once.
std::set<std::string> PostfixEntitiesAdaptor::fedTables()
{
    std::set<std::string> tables;
    for (int slot = 0; slot < SlotCount; ++slot)
        for (const std::string& table : tablesFedBy(static_cast<RestorerSlot>(slot)))
            tables.insert(table);
    return tables;
}

// One incomplete slot costs a table the records of its complete slots too. If only SlotMailname is
// incomplete, kVirtualTable and kVmailboxTable are dropped, including what the domain stage
// recorded in kVirtualTable, while kVirtualDomainsTable is still replaced.
std::set<std::string> PostfixEntitiesAdaptor::dropIncompleteTables()
{
    std::set<std::string> dropped;
    const SlotSet incomplete = restorer_.incompleteSlots();
    for (int slot = 0; slot < SlotCount; ++slot) {
        if (!incomplete.test(slot))
            continue;
        for (const std::string& table : tablesFedBy(static_cast<RestorerSlot>(slot))) {
            // Additions and removals go together: removals left behind would still delete keys
            // from a table that is meant to keep its old records.
            batch.additions.erase(table);
            batch.removals.erase(table);
            dropped.insert(table);
        }
    }
    return dropped;
}

}  // namespace restore
}  // namespace mail
}  // namespace halvo
