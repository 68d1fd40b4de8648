#include "tools/mxrebuild/restore/EntitiesRestorer.h"

#include <sys/socket.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "foundation/idn/Idn.h"
#include "foundation/net/NetworkAddress.h"
#include "foundation/net/numbers.h"
#include "foundation/syslib/installer_debug.h"
#include "foundation/syslib/panel_db.h"
#include "tools/mxrebuild/mysql/cpp_mysql.h"
#include "tools/mxrebuild/restore/RestoreStages.h"

namespace halvo {
namespace mail {
namespace restore {

using mysql::Connection;
using mysql::EscapeMode;
using mysql::Field;
using mysql::Row;

namespace {

// The whole-table reads of the domain cycle (see tableRows), each read once
// for all domains or mailnames.
const std::string kMailnamesTable("SELECT m.dom_id, m.id, LOWER(m.mail_name) AS mail_name, m.postbox,"
                                  " m.mail_group, m.redirect, m.redir_addr, m.mbox_quota FROM mail m"
                                  " ORDER BY m.dom_id, m.mail_name");
// The same for slots that take the mailname alone (not its mailbox, quota,
// redirect or group): the columns of the index of domains and mailnames,
// which the server reads in order, instead of sorting the whole table.
const std::string kMailnameIdsTable("SELECT m.dom_id, m.id, LOWER(m.mail_name) AS mail_name FROM mail m"
                                    " ORDER BY m.dom_id, m.mail_name");
const std::string kDomainAliasesTable("SELECT dom_id, LOWER(name) AS name, status FROM domain_aliases"
                                      " WHERE mail='true' ORDER BY dom_id, id");
// A mailname's aliases in the order of the index of mailnames and aliases,
// which the statement for one mailname reads. The column is named with its
// table: "alias" alone would be the select's LOWER(alias), which the server
// can only sort after reading every row, instead of reading them in order.
const std::string kMailAliasesTable("SELECT mn_id, LOWER(alias) AS alias FROM mail_aliases"
                                    " ORDER BY mn_id, mail_aliases.alias");
const std::string kMailForwardsTable("SELECT mn_id, address FROM mail_redir ORDER BY mn_id, id");
// A domain's services in the order of their ids, which is the order the
// server gives the rows of one domain (by its index of domains and ids).
const std::string kDomainServicesTable("SELECT dom_id, status FROM DomainServices ORDER BY dom_id, id");

// What plainNames() asks the panel, as a whole-table read of one row (key
// 1): the names that are not plain, their bytes matched one by one (a
// character beyond ASCII whose lower case is an ASCII letter is no ASCII
// letter here), and the domains whose name another one has, as the
// database compares names.
std::string notPlainNames(const char* table, const char* column)
{
    const std::string name(column);
    return std::string(" (SELECT COUNT(*) FROM ") + table + " WHERE " + name + " IS NULL OR " + name +
           " = '' OR CAST(" + name + " AS BINARY) REGEXP '[^!-@[-~]' OR " + name + " LIKE '#%')";
}
const std::string kPlainNamesCheck("SELECT 1 AS plain," + notPlainNames("domains", "name") + " +" +
                                   notPlainNames("domain_aliases", "name") + " +" +
                                   notPlainNames("mail", "mail_name") + " +" +
                                   notPlainNames("mail_aliases", "alias") +
                                   " AS notPlain, (SELECT COUNT(*) - COUNT(DISTINCT name) FROM domains) AS shared");

// The whole-table read of a domain service parameter's values.
std::string parameterTable(const std::string& parameter)
{
    return "SELECT ds.dom_id, p.value AS value FROM Parameters p, DomainServices ds"
           "    WHERE p.id = ds.parameters_id      AND p.parameter='" +
           parameter + "'";
}

// The value of the domain's service parameter with the part after the
// first "@" in ASCII form; empty when there is none.
std::string domainParameter(Connection& connection, std::uint64_t id, const std::string& domain,
                            const std::string& parameter)
{
    Row row;
    switch (tableFirstRow(parameterTable(parameter), id, row)) {
    case RowsNone:
        return std::string();
    case RowsFound:
        return idn::emailToAscii(row.field("value"));
    case RowsUnknown:
        break;
    }
    connection << "SELECT p.value AS value  FROM Parameters p, DomainServices ds    WHERE p.id = "
                  "ds.parameters_id      AND p.parameter='"
               << EscapeMode::Value << parameter << "'      AND ds.dom_id=" << id;
    if (!firstRow(connection, "Domain Catcall configuration for domain " + domain, row))
        return std::string();
    return idn::emailToAscii(row.field("value"));
}

// Whether a service status is exactly "0"; UnreadableValue when it is no
// number at all.
bool statusOn(const Field& status)
{
    toInt(status);
    return status == "0";
}

// Whether the first service row of the domain, of any type, is on; true
// when there is none or it cannot be read.
bool domainMailEnabled(Connection& connection, std::uint64_t id, const std::string& domain)
{
    Row row;
    switch (tableFirstRow(kDomainServicesTable, id, row, FirstInTableOrder)) {
    case RowsNone:
        return true;
    case RowsFound:
        return statusOn(row.field("status"));
    case RowsUnknown:
        break;
    }
    connection << "SELECT status FROM DomainServices WHERE dom_id=" << id;
    if (!firstRow(connection, "Domain Mail status detection for domain " + domain, row))
        return true;
    return statusOn(row.field("status"));
}

std::int64_t defaultMailboxQuota(Connection& connection, std::uint64_t id, const std::string& domain)
{
    connection << "SELECT l.value AS value  FROM domains d, Limits l  WHERE d.id=" << id
               << "    AND d.limits_id=l.id    AND l.limit_name='mbox_quota'";
    Row row;
    if (!firstRow(connection, "Default Mailbox Quota for " + domain, row))
        return -1;
    const Field& value = row.field("value");
    try {
        return toInt64(value);
    } catch (const boost::bad_lexical_cast&) {
        warning("Warning: invalid default mailbox quota value '" + value + "' stored in Halvo DB, ignored");
        return -1;
    }
}

// Every slot the domain cycle feeds, and those of one mailname.
const SlotSet kDomainCycleSlots((1u << SlotDomain) | (1u << SlotDomainAlias) | (1u << SlotDomainCatchall) |
                                (1u << SlotMailname) | (1u << SlotMailAlias) | (1u << SlotMailGroupMember) |
                                (1u << SlotMailForwarding) | (1u << SlotMailbox) | (1u << SlotMailboxQuota));
const SlotSet kMailnameSlots((1u << SlotMailname) | (1u << SlotMailAlias) | (1u << SlotMailGroupMember) |
                             (1u << SlotMailForwarding) | (1u << SlotMailbox) | (1u << SlotMailboxQuota));

SlotSet slot(RestorerSlot which)
{
    SlotSet set;
    set.set(which);
    return set;
}

// The library's panel-data lookups use the run's connection while it lasts.
class SharedConnection {
public:
    explicit SharedConnection(Connection& connection)
    {
        forgetTableReads();
        panel_db_share_connection(connection.handle());
    }
    ~SharedConnection()
    {
        panel_db_share_connection(nullptr);
        forgetTableReads();
    }
    SharedConnection(const SharedConnection&) = delete;
    SharedConnection& operator=(const SharedConnection&) = delete;
};

// The faults of queries and fetches that belong to the innermost marked
// stage: those since mark, plus own from before its inner stages ran.
unsigned long faultMark = 0;
unsigned long ownFaults = 0;

}  // namespace

unsigned whitelistPrefix(const std::string& address, const std::string& mask)
{
    // A mask that is no usable number whitelists a single host of the
    // address's family. parseUnsigned reads a "+" with only blanks after it
    // as 0, which would let every client relay, and for an IPv6 address 32
    // would be a whole provider's network.
    const unsigned familyLength = NetworkAddress(address, 0).family() == AF_INET6 ? 128 : 32;
    if (mask.find_first_of("0123456789") == std::string::npos)
        return familyLength;
    const unsigned prefix = parseUnsignedOr(mask, familyLength);
    return prefix > familyLength ? familyLength : prefix;
}

EntitiesRestorer::EntitiesRestorer() = default;

EntitiesRestorer::~EntitiesRestorer() = default;

// A template, so that a body is called as it is and not put into a function
// object of its own first, which would take memory for every mailname.
template <class Body>
bool EntitiesRestorer::markedStage(bool (*form)(const StageLabel&, const std::function<void()>&),
                                   const SlotSet& slots, const StageLabel& label, const Body& body)
{
    const unsigned long outerFaults = ownFaults + (rowFaults() - faultMark);
    faultMark = rowFaults();
    ownFaults = 0;
    // A value that cannot be read fails its stage, which skips its item,
    // but leaves the stage's tables complete.
    bool unreadable = false;
    const bool done = form(label, [&] {
        try {
            body();
        } catch (const UnreadableValue&) {
            unreadable = true;
            throw;
        }
    });
    if ((!done && !unreadable) || ownFaults + (rowFaults() - faultMark) != 0)
        incomplete_ |= slots;
    ownFaults = outerFaults;
    faultMark = rowFaults();
    return done;
}

void EntitiesRestorer::run()
{
    incomplete_.reset();
    plainNames_ = -1;
    faultMark = rowFaults();
    ownFaults = 0;
    debugProgress = installer_debug_enabled() != 0;
    if (debugProgress)
        std::clog << "Restoring Mail Server Entities from Halvo DB:\n";

    Connection connection(true);
    const SharedConnection shared(connection);

    if (onDomain || onDomainAlias || onDomainCatchall || onMailname || onMailAlias || onMailGroupMember ||
        onMailForwarding || onMailbox || onMailboxQuota) {
        readAhead();
        markedStage(cycleStage, kDomainCycleSlots, " executing the central domain restoration cycle",
                    [&] { domainsCycle(connection); });
    }
    if (onWhitelistNetwork)
        markedStage(simpleStage, slot(SlotWhitelistNetwork), " executing the whitelist networks restoration cycle",
                    [&] { whitelistCycle(connection); });
    if (onBlacklistedDomain)
        markedStage(simpleStage, slot(SlotBlacklistedDomain), " executing the blacklisted domains restoration cycle",
                    [&] { blacklistCycle(connection); });
    if (onRblServers)
        simpleStage(" restoring the RBL servers configuration", [&] { rblCycle(connection); });
    if (onSubmission)
        simpleStage(" restoring the submission service configuration", [&] { submissionStage(connection); });
    if (onMessageSizeLimit)
        simpleStage(" restoring maximal message size limit", [&] { messageSizeCycle(connection); });
    if (onRelayOptions)
        simpleStage(" restoring SMTP Relaying and Authentication options", [&] { relayOptionsStage(connection); });
    if (onShortNames)
        simpleStage(" restoring short names authentication option (if applicable)",
                    [&] { shortNamesStage(connection); });
    if (onOverQuotaRejection)
        simpleStage(" restoring mail rejection when mailbox is over quota", [&] { overQuotaStage(connection); });
}

bool EntitiesRestorer::plainNames()
{
    if (plainNames_ >= 0)
        return plainNames_ == 1;
    bool plain = false;
    Row check;
    if (tableFirstRow(kPlainNamesCheck, 1, check) == RowsFound && check.field("notPlain") == "0" &&
        check.field("shared") == "0") {
        // A row whose id cannot be read would end its domain's mailnames
        // stage early.
        try {
            plain = everyTableRow(mailnamesTable(), [](const Row& row) { toId(row.field("id")); });
        } catch (const UnreadableValue&) {
            plain = false;
        }
    }
    plainNames_ = plain ? 1 : 0;
    if (!plain)
        paneldb::panel_db_read_ahead(paneldb::mail_lookup_tables());
    return plain;
}

const std::string& EntitiesRestorer::mailnamesTable() const
{
    return onMailbox || onMailboxQuota || onMailForwarding || onMailGroupMember ? kMailnamesTable
                                                                                 : kMailnameIdsTable;
}

void EntitiesRestorer::readAhead() const
{
    // Every whole-table read the cycle may ask for: the server reads them
    // side by side, and each is grouped in a thread of its own while the
    // cycle goes on, instead of in the cycle when it is first asked for.
    // The tables of mailnames and their aliases are by far the largest. The
    // library's lookup of a domain's aliases serves the record builders of
    // the cycle's callers; its lookups of mailnames and their aliases wait
    // for plainNames().
    std::vector<std::string> tables = {paneldb::domain_alias_lookup_table(), mailnamesTable()};
    if (onDomainAlias) {
        tables.push_back(kPlainNamesCheck);
        tables.push_back(kDomainAliasesTable);
    }
    if (onMailAlias)
        tables.push_back(kMailAliasesTable);
    if (onMailGroupMember)
        tables.push_back(kMailForwardsTable);
    if (onDomainCatchall) {
        tables.push_back(kDomainServicesTable);
        for (const char* parameter : {"nonexist_mail", "bounce_mess", "catch_addr"})
            tables.push_back(parameterTable(parameter));
    }
    paneldb::panel_db_read_ahead(tables);
}

void EntitiesRestorer::domainsCycle(Connection& connection)
{
    connection << "SELECT    d.id AS id, LOWER(d.name) AS name,   s.status AS status,   p.value AS nonExisting "
                  "FROM domains d, DomainServices s, Parameters p    WHERE d.id=s.dom_id AND s.type='mail'      "
                  "AND p.id=s.parameters_id AND p.parameter='nonexist_mail'";
    forEachRow(
        connection, "top Domains cycle",
        [&](const Row& row) {
            if (debugProgress)
                std::clog << "+";
            const std::string name = row.field("name");
            // A domain whose id or status cannot be read is skipped whole.
            std::uint64_t id = 0;
            int status = 0;
            try {
                id = toId(row.field("id"));
                status = toInt(row.field("status"));
            } catch (const UnreadableValue& error) {
                stageFailed("  restoring basic records for " + name, error.what());
                return;
            }

            if (onDomain) {
                try {
                    onDomain(name, status != 0);
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception& error) {
                    stageFailed("  restoring basic records for " + name, error.what());
                    incomplete_ |= kDomainCycleSlots;
                    return;
                }
            }

            if (onDomainCatchall)
                markedStage(simpleStage, slot(SlotDomainCatchall),
                            StageLabel("  restoring catchall/reject settings for ", name),
                            [&] { catchallCycle(connection, id, name); });
            if (onDomainAlias)
                markedStage(simpleStage, slot(SlotDomainAlias), StageLabel("  restoring domain aliases for ", name),
                            [&] { domainAliasesCycle(connection, id, name); });
            markedStage(cycleStage, kMailnameSlots, StageLabel("  executing mailnames restoration cycle for ", name),
                        [&] { mailnamesCycle(connection, id, name); });
        },
        [] {
            if (debugProgress)
                std::clog << "!";
        });
}

void EntitiesRestorer::catchallCycle(Connection& connection, std::uint64_t id, const std::string& domain)
{
    const std::string value = domainParameter(connection, id, domain, "nonexist_mail");
    if (!domainMailEnabled(connection, id, domain)) {
        onDomainCatchall(domain, CatchallNone, std::string());
        return;
    }
    DomainCatchallType type = CatchallNone;
    std::string text;
    if (value == "bounce") {
        text = domainParameter(connection, id, domain, "bounce_mess");
        type = text.empty() ? CatchallNone : CatchallBounce;
    } else if (value == "catch") {
        text = domainParameter(connection, id, domain, "catch_addr");
        type = text.empty() ? CatchallNone : CatchallCatch;
    }
    onDomainCatchall(domain, type, text);
}

void EntitiesRestorer::domainAliasesCycle(Connection& connection, std::uint64_t id, const std::string& domain)
{
    // Every status is read before the first alias is handed on: one that
    // cannot be read skips the domain's aliases whole, whatever the order
    // of the rows.
    std::vector<std::pair<std::string, bool>> aliases;
    const auto body = [&](const Row& row) {
        aliases.emplace_back(row.field("name"), toInt(row.field("status")) != 0);
    };
    if (!tableRows(kDomainAliasesTable, id, body)) {
        connection << "SELECT    LOWER(name) AS name, status FROM domain_aliases WHERE dom_id='" << id
                   << "'   AND mail='true'";
        forEachRow(connection, "Domains Alias cycle for domain " + domain, body);
    }
    for (const auto& alias : aliases)
        onDomainAlias(domain, alias.first, alias.second);
}

void EntitiesRestorer::mailAliasesCycle(Connection& connection, std::uint64_t mailId, const std::string& mailname,
                                        const std::string& domain)
{
    const auto body = [&](const Row& alias) { onMailAlias(domain, mailname, alias.field("alias")); };
    if (tableRows(kMailAliasesTable, mailId, body))
        return;
    connection << "SELECT LOWER(alias) AS alias FROM mail_aliases WHERE mn_id=" << mailId;
    forEachRow(connection, "Mail Aliases cycle for " + mailname + "@" + domain, body);
}

void EntitiesRestorer::mailForwardsCycle(Connection& connection, std::uint64_t mailId, const std::string& mailname,
                                         const std::string& domain)
{
    const auto body = [&](const Row& member) {
        onMailGroupMember(domain, mailname, idn::emailToAscii(member.field("address")));
    };
    if (tableRows(kMailForwardsTable, mailId, body))
        return;
    connection << "SELECT address FROM mail_redir WHERE mn_id=" << mailId;
    forEachRow(connection, "Mail Forwards cycle for " + mailname + "@" + domain, body);
}

void EntitiesRestorer::mailnamesCycle(Connection& connection, std::uint64_t id, const std::string& domain)
{
    const std::int64_t defaultQuota = onMailboxQuota ? defaultMailboxQuota(connection, id, domain) : -1;
    const auto body = [&](const Row& row) {
        const std::uint64_t mailId = toId(row.field("id"));
        const std::string mailname = row.field("mail_name");

        if (onMailname)
            markedStage(simpleStage, slot(SlotMailname), StageLabel("   registering mailname ", mailname, domain),
                        [&] { onMailname(domain, mailname); });
        if (onMailbox)
            markedStage(simpleStage, slot(SlotMailbox), StageLabel("   registering mailbox for ", mailname, domain),
                        [&] { onMailbox(domain, mailname, row.field("postbox") == "true"); });
        if (onMailboxQuota) {
            std::int64_t quota = -1;
            const Field& value = row.field("mbox_quota");
            try {
                quota = toInt64(value);
            } catch (const boost::bad_lexical_cast&) {
                warning("Warning: invalid mailbox quota value '" + value + "' stored in Halvo DB, ignored");
            }
            if (quota == -1)
                quota = defaultQuota;
            markedStage(simpleStage, slot(SlotMailboxQuota),
                        StageLabel("   restoring mailbox quota settings for ", mailname, domain),
                        [&] { onMailboxQuota(domain, mailname, quota); });
        }
        if (onMailForwarding && row.field("redirect") == "true")
            markedStage(simpleStage, slot(SlotMailForwarding),
                        StageLabel("   restoring mail forwarding for ", mailname, domain),
                        [&] { onMailForwarding(domain, mailname, row.field("redir_addr")); });

        if (onMailAlias)
            markedStage(simpleStage, slot(SlotMailAlias),
                        StageLabel("    restoring mail aliases for ", mailname, domain),
                        [&] { mailAliasesCycle(connection, mailId, mailname, domain); });
        if (onMailGroupMember && row.field("mail_group") == "true")
            markedStage(simpleStage, slot(SlotMailGroupMember),
                        StageLabel("   executing mail group forwarding cycle for ", mailname, domain),
                        [&] { mailForwardsCycle(connection, mailId, mailname, domain); });
    };
    if (tableRows(mailnamesTable(), id, body))
        return;
    connection << "SELECT id, LOWER(mail_name) AS mail_name, postbox, mail_group, redirect, redir_addr, "
                  "mbox_quota FROM mail  WHERE dom_id="
               << id;
    forEachRow(connection, "Mail names cycle for " + domain, body);
}

void EntitiesRestorer::whitelistCycle(Connection& connection)
{
    connection << "SELECT ip_address, ip_mask FROM smtp_poplocks WHERE lock_time IS NULL";
    forEachRow(connection, "White IPs/Networks cycle", [&](const Row& row) {
        const Field& address = row.field("ip_address");
        const Field& mask = row.field("ip_mask");
        if (address.null || mask.null)
            return;
        onWhitelistNetwork(address, whitelistPrefix(address, mask));
    });
}

void EntitiesRestorer::blacklistCycle(Connection& connection)
{
    connection << "SELECT domain from badmailfrom";
    forEachRow(connection, "Blacklisted Domains cycle", [&](const Row& row) {
        const Field& domain = row.field("domain");
        // No sender has an empty domain; its record would have no key.
        if (domain.empty())
            return;
        std::string ascii;
        try {
            ascii = idn::toAscii(domain);
        } catch (const idn::IdnaError& error) {
            warning("Warning: unable to de-IDN'ize domain name '" + domain + "': " + error.what() + ", ignored");
            return;
        }
        onBlacklistedDomain(ascii);
    });
}

}  // namespace restore
}  // namespace mail
}  // namespace halvo
