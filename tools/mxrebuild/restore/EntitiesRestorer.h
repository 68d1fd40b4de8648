#ifndef HALVO_TOOLS_MXREBUILD_RESTORE_ENTITIESRESTORER_H
#define HALVO_TOOLS_MXREBUILD_RESTORE_ENTITIESRESTORER_H

// The entities restorer reads the mail entities and mail server settings of
// the panel's database and hands each one to a slot; it knows nothing of
// Postfix. Bind the slots wanted, then call run() once. A stage runs only
// when a slot it feeds is bound, a step inside it only when its own slot is.
//
// run() opens one connection for the whole run; every query of the run goes
// over it, and so do the panel-data lookups of the library that the slots
// make (panel_db_share_connection, for the time of the run). It leaves with
// an exception only when the connection cannot be opened
// (halvo::mysql::mError "connection failed") and on std::bad_alloc. Every
// other failure, a slot's exception included (such as a failed lookup of
// the library on a lost connection), fails the stage around it: the stage's
// label and " failed (<message>), ignored" go to std::clog while progress
// is shown, else to std::cerr, and the run goes on. Query, fetch and conversion faults of single rows or values are
// "Warning: ..." lines on halvo::utilityErrorStream and skip what they say.
//
// incompleteSlots() tells afterwards which entity slots may have missed
// items: those of a stage that failed, or in which a query or a row fetch
// failed (a failed domain row, or its domain slot failing, counts for every
// slot of the domain cycle). Items skipped by their warnings (an invalid
// value, a name that has no ASCII form) are not counted: they would be
// skipped every time. Nor is a stage that failed on a value that is no
// number (a domain alias's status "x", UnreadableValue): it skips its item
// alone, and a domain whose id or status is none is skipped whole, with the
// message of its basic records.
//
// Progress: when HALVO_INSTALLER_DEBUG is set to anything but "0" at the
// start of run(), each stage writes its label and " done" to std::clog.
//
// The per-domain and per-mailname statements are answered from one read of
// each table for the run (panel_db_grouped_rows), in the order of the index
// the statement would use; a statement is sent per key only where that read
// cannot tell its answer (it failed, or the rows of a first-row lookup
// differ).
//
// Rows come in the order the server gives them, which is no fixed order; a
// domain whose mail service has no nonexist_mail parameter is not read at
// all. Names are handed on as the database holds them, lower-cased by the
// queries; mail group members and catch-all texts have the part after "@"
// in ASCII form, blacklisted domains are wholly in ASCII form.

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include <boost/function.hpp>

namespace halvo {
namespace mysql {
class Connection;
}

namespace mail {
namespace restore {

class StageLabel;

// What happens to mail for names a domain does not have.
enum DomainCatchallType {
    CatchallNone = 0,    // rejected
    CatchallBounce = 1,  // bounced with the text as message
    CatchallCatch = 2,   // forwarded to the text as address
};

enum MailRelayType {
    RelayOpen = 0,
    RelayClosed = 1,
    RelayAuth = 2,
};

// Whether the stages show their progress; set by EntitiesRestorer::run.
extern bool debugProgress;

// The prefix length of a whitelisted network from its stored mask: the
// number parseUnsigned reads, but a single host of the address's family
// (32 for IPv4, 128 for IPv6) for a mask that is no number, has no digit
// (such as "+ "), or is longer than the family allows. An explicit 0 stays
// 0.
unsigned whitelistPrefix(const std::string& address, const std::string& mask);

// The slots by position.
enum RestorerSlot {
    SlotDomain = 0,
    SlotDomainAlias = 1,
    SlotDomainCatchall = 2,
    SlotMailname = 3,
    SlotMailAlias = 4,
    SlotMailGroupMember = 5,
    SlotMailForwarding = 6,
    SlotWhitelistNetwork = 7,
    SlotBlacklistedDomain = 8,
    SlotRblServers = 9,
    SlotSubmission = 10,
    SlotMessageSizeLimit = 11,
    SlotRelayOptions = 12,
    SlotShortNames = 13,
    SlotMailbox = 14,
    SlotMailboxQuota = 15,
    SlotOverQuotaRejection = 16,
    SlotCount = 17,
};

using SlotSet = std::bitset<SlotCount>;

class EntitiesRestorer {
public:
    using Text = const std::string&;

    EntitiesRestorer();
    EntitiesRestorer(const EntitiesRestorer&) = delete;
    EntitiesRestorer& operator=(const EntitiesRestorer&) = delete;
    ~EntitiesRestorer();

    void run();

    // The entity slots that may have missed items in the last run.
    SlotSet incompleteSlots() const { return incomplete_; }

    // Whether the panel's names are plain, asked during run(): every
    // domain, domain alias, mailname and mail alias name is stored in
    // printable ASCII characters other than capital letters, without blanks
    // or line breaks, and does not begin with "#"; no two domains have names
    // that the database compares as equal; and the id of every mailname row
    // can be read. The mailnames stage of a domain then hands on every
    // mailname of the domain, and every mail alias of each, exactly as the
    // panel stores them, and the library's lookups of the domain by its name
    // find that domain alone. False when the panel cannot tell; the first
    // answer holds for the run. When false, the whole-table reads of the
    // library's lookups of a domain's mailnames and their aliases are
    // started, for the callers that then use them.
    bool plainNames();

    // (domain, disabled)
    boost::function<void(Text, bool)> onDomain;
    // (domain, alias, disabled): disabled aliases are handed on too.
    boost::function<void(Text, Text, bool)> onDomainAlias;
    // (domain, policy, message or address; empty for CatchallNone)
    boost::function<void(Text, DomainCatchallType, Text)> onDomainCatchall;
    // (domain, mailname)
    boost::function<void(Text, Text)> onMailname;
    // (domain, mailname, alias)
    boost::function<void(Text, Text, Text)> onMailAlias;
    // (domain, mailname, member address)
    boost::function<void(Text, Text, Text)> onMailGroupMember;
    // (domain, mailname, redirect address as stored)
    boost::function<void(Text, Text, Text)> onMailForwarding;
    // (address, prefix length): the length is 32 for a mask that is no
    // number, or longer than the address family allows.
    boost::function<void(Text, unsigned)> onWhitelistNetwork;
    // (sender domain in ASCII form)
    boost::function<void(Text)> onBlacklistedDomain;
    // (zones; one empty item when RBL checks are off)
    boost::function<void(const std::vector<std::string>&)> onRblServers;
    // (enabled)
    boost::function<void(bool)> onSubmission;
    // (bytes)
    boost::function<void(std::int64_t)> onMessageSizeLimit;
    // (relay mode, SMTP authentication, POP authentication, POP-lock minutes)
    boost::function<void(MailRelayType, bool, bool, std::int16_t)> onRelayOptions;
    // (short POP3 names allowed)
    boost::function<void(bool)> onShortNames;
    // (domain, mailname, has a mailbox)
    boost::function<void(Text, Text, bool)> onMailbox;
    // (domain, mailname, quota; -1 none)
    boost::function<void(Text, Text, std::int64_t)> onMailboxQuota;
    // (reject when over quota, with a permanent failure)
    boost::function<void(bool, bool)> onOverQuotaRejection;

private:
    // Runs the stage; its slots count as incomplete when it fails or a
    // query or fetch fails inside it.
    template <class Body>
    bool markedStage(bool (*form)(const StageLabel&, const std::function<void()>&), const SlotSet& slots,
                     const StageLabel& label, const Body& body);

    SlotSet incomplete_;
    // plainNames() once asked: 1 or 0; -1 before.
    int plainNames_ = -1;

    // Starts the whole-table reads that the domain cycle will ask for.
    void readAhead() const;
    // The whole-table read of the mailnames, with the columns the bound
    // slots use.
    const std::string& mailnamesTable() const;
    void domainsCycle(mysql::Connection& connection);
    void catchallCycle(mysql::Connection& connection, std::uint64_t id, const std::string& domain);
    void domainAliasesCycle(mysql::Connection& connection, std::uint64_t id, const std::string& domain);
    void mailnamesCycle(mysql::Connection& connection, std::uint64_t id, const std::string& domain);
    // The aliases and the mail-group members of one mailname: from the
    // whole-table read when the shared connection holds one, else a query
    // of their own.
    void mailAliasesCycle(mysql::Connection& connection, std::uint64_t mailId, const std::string& mailname,
                          const std::string& domain);
    void mailForwardsCycle(mysql::Connection& connection, std::uint64_t mailId, const std::string& mailname,
                           const std::string& domain);
    void whitelistCycle(mysql::Connection& connection);
    void blacklistCycle(mysql::Connection& connection);

    // The server-settings stages.
    void rblCycle(mysql::Connection& connection);
    void submissionStage(mysql::Connection& connection);
    void messageSizeCycle(mysql::Connection& connection);
    void relayOptionsStage(mysql::Connection& connection);
    void shortNamesStage(mysql::Connection& connection);
    void overQuotaStage(mysql::Connection& connection);
};

}  // namespace restore
}  // namespace mail
}  // namespace halvo

#endif
