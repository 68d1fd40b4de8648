#ifndef HALVO_TOOLS_MXREBUILD_ADAPTOR_POSTFIXENTITIESADAPTOR_H
#define HALVO_TOOLS_MXREBUILD_ADAPTOR_POSTFIXENTITIESADAPTOR_H

// Turns what the entities restorer reads from the panel's database into
// Postfix's configuration. The constructor binds twelve of the restorer's
// slots to the members below (not mail group members, redirects, mailboxes,
// mailbox quotas and the over-quota options); the slots hold the adaptor's
// address, so it is neither copied nor moved.
//
// The records of domains, domain aliases, catch-all policies, mailnames,
// mail aliases and blacklisted senders go into batch (incremental and
// immediate off): the owner applies it once at the end, which replaces each
// table that received a record by exactly its records, and then deletes the
// recorded removals. Before that the owner calls dropIncompleteTables(): a
// table fed by a slot whose items the run may have missed (a failed stage,
// a failed query or lookup) keeps its records and its removals are not
// applied. A record or removal that the record-line rule refuses (a name
// with white space or a leading "#", a value with a line break) is left out
// of the batch with its "WARNING: ..." line (EntryBatches.h's
// RefusedRecordSkip) and the rest goes on: it would be refused on every run,
// and hides nothing else.
// Server-wide settings are applied when their stage reaches them: main.cf
// through postconf (see postfix/Postconf.h: under a DeferredMainCf the write
// comes at its commit), master.cf, root's crontab, Courier-IMAP and the
// milter settings.
//
// Failures: every member leaves with its exception to the restorer, which
// reports the stage as failed and goes on: PostfixConfigurationError "unable
// to configure poplock.db cleanup period", "unable to configure CourierIMAP
// authentication parameters", "unable to configure POP before SMTP
// authentication in Halvo milter filter", "unable to configure CourierIMAP
// authentication account style", and the failures of the library's
// operations (postconf, master.cf, crontab and file errors;
// halvo::HalvoUtilException for a message size above the mailbox size
// limit). restoreRelayOptions that fails after the relay restrictions leaves
// them changed and the later steps undone.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "mail/EntryBatches.h"
#include "mail/MailnameManager.h"
#include "postfix/RecordCache.h"
#include "tools/mxrebuild/restore/EntitiesRestorer.h"

namespace halvo {
namespace mail {
namespace restore {

class PostfixEntitiesAdaptor {
public:
    // hostName must outlive the adaptor.
    explicit PostfixEntitiesAdaptor(const std::string& hostName);
    ~PostfixEntitiesAdaptor();
    PostfixEntitiesAdaptor(const PostfixEntitiesAdaptor&) = delete;
    PostfixEntitiesAdaptor& operator=(const PostfixEntitiesAdaptor&) = delete;

    // Slot 0: the domain's standard names and (unless disabled) its
    // virtual_domains record; notes a domain equal to the host name, before
    // recording, and a disabled domain for the slot 1 calls that follow.
    void restoreDomain(const std::string& domain, bool disabled);
    // Slot 1: nothing for a disabled alias; else notes a domain equal to the
    // host name and records the alias entries, without the alias marker
    // when slot 0 restored the domain disabled.
    void restoreDomainAlias(const std::string& domain, const std::string& alias, bool disabled);
    // Slot 2: none: removal of the catch-all keys; bounce: the bounce
    // entries; catch: the catch-all entries; any other value: nothing.
    void restoreCatchall(const std::string& domain, DomainCatchallType type, const std::string& text);
    // Slot 3.
    void restoreMailname(const std::string& domain, const std::string& mailname);
    // Slot 4.
    void restoreMailAlias(const std::string& domain, const std::string& mailname, const std::string& alias);
    // Slot 7: added to mynetworks at once.
    void restoreWhitelistNetwork(const std::string& address, unsigned maskBits);
    // Slot 8.
    void restoreBlacklistedDomain(const std::string& domain);
    // Slot 9: applyMapsZones over the zones.
    void restoreRblServers(const std::vector<std::string>& zones);
    // Slot 10: the submission service on or off in master.cf; a running
    // Postfix is reloaded when master.cf was written (its result is not
    // looked at).
    void restoreSubmission(bool enabled);
    // Slot 11: setMessageSizeLimit.
    void restoreMessageSize(std::int64_t bytes);
    // Slot 12: relay restrictions (closed, open, or SMTP and POP
    // authentication), then the POP-lock crontab line, Courier-IMAP's relay
    // variables and the milter's POP-before-SMTP line.
    void restoreRelayOptions(MailRelayType type, bool smtpAuthentication, bool popAuthentication,
                             std::int16_t popLockTime);
    // Slot 13: short POP3 names off in Courier-IMAP, whatever allowed says.
    void restoreShortNames(bool allowed);

    // Whether a domain, or the domain of an enabled domain alias, equal to
    // the host name was restored.
    bool hostNameRestored() const { return hostNameRestored_; }

    // Every table that the batch forms of the bound entity slots may write
    // to: the tables a flush of the batch may replace.
    static std::set<std::string> fedTables();

    // Drops from the batch the additions and removals of every table that a
    // slot of the restorer's incompleteSlots() feeds; returns those tables.
    std::set<std::string> dropIncompleteTables();

    postfix::RecordCache batch;

    EntitiesRestorer& restorer() { return restorer_; }

private:
    void noteHostName(const std::string& domain);

    const std::string& hostName_;
    bool hostNameRestored_;
    std::set<std::string> turnedOffDomains_;
    EntitiesRestorer restorer_;
    const postfix::RefusedRecordSkip skipRefused_;
};

}  // namespace restore
}  // namespace mail
}  // namespace halvo

#endif
