#ifndef HALVO_MAIL_SMTPACCESSPOLICY_H
#define HALVO_MAIL_SMTPACCESSPOLICY_H

// The server-wide SMTP access settings of the panel: the relay mode in
// smtpd_recipient_restrictions, SMTP authentication, POP-before-SMTP (the
// POP-lock map in mynetworks), the relay whitelist (networks in mynetworks),
// the sender blacklist (records of the blacklists table) and the message size
// limit. main.cf is changed only through postfix/Postconf.h on mainCfPath():
// each read-change-write of a parameter (and the check of the message size
// limit against the mailbox size limit with its write) is one changeMainCf,
// under one hold of the main.cf lock, so that no concurrent change of main.cf
// is lost. An operation that changes two parameters does so in two changes
// and can fail after the first, which then stays.
//
// Failures: postconf failures raise PostfixConfigurationError, postmap
// failures what postfix/Postmap.h raises. The message size limit is refused
// with halvo::HalvoUtilException before anything is written; an unreadable
// mailbox_size_limit raises boost::bad_lexical_cast and writes nothing.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files/ScopedFileLock.h"
#include "postfix/RecordCache.h"

namespace halvo {
namespace mail {

// The POP-lock map, listed in mynetworks while POP-before-SMTP is on.
inline constexpr char kPopLockMap[] = "hash:/var/spool/postfix/halvo-pop/poplock";

// How smtpd_recipient_restrictions treats mail that is not for this server.
// Any other value composes only the entries that every mode shares.
typedef int RelayMode;
enum : RelayMode {
    RELAY_AUTHENTICATED = 0,  // relayed for SASL-authenticated clients
    RELAY_CLOSED = 1,
    RELAY_OPEN = 2,
    RELAY_CLOSED_SETUP = 3  // what setClosedRelay writes; composes as RELAY_CLOSED
};

// A relay mode, and the restriction-name prefixes whose entries survive a
// rewrite of the restrictions (entries the panel does not own, such as a
// policy service).
struct RelayPolicy {
    explicit RelayPolicy(RelayMode relayMode) : mode(relayMode), keptPrefixes{"check_policy_service"} {}

    RelayMode mode;
    std::vector<std::string> keptPrefixes;
};

// The restrictions the mode prescribes: "permit" (open) or
// "permit_mynetworks", the no-relay client check, then
// "permit_sasl_authenticated" and "reject_unauth_destination"
// (authenticated), "reject_unauth_destination" (closed) or "reject" (open).
std::vector<std::string> composeRelayRestrictions(const RelayPolicy& policy);

// Rewrites the parameter as the composed restrictions followed by every
// current entry that begins with a kept prefix, in their current order; every
// other current entry is dropped.
void applyRelayPolicy(const std::string& mainCf, const std::string& name, const RelayPolicy& policy);

void setClosedRelay();
void setOpenRelay();

// smtp 1: smtpd_sasl_auth_enable "yes" and relaying for authenticated
// clients; 0: "no" and the closed mode; other values change neither. pop 1
// adds the POP-lock map to mynetworks, any other value removes it. All of it
// is one changeMainCf.
void setSmtpAuthAndPopAuth(int smtp, int pop);

// The name of the lock (under /var/lock/files) of the server's relaying and
// authentication settings as a whole.
inline constexpr char kRelaySettingsLock[] = "relay and authentication settings";

// The exclusive hold of the relaying and authentication settings for the
// life of the object: the relay restrictions, SMTP authentication and the
// POP-lock map in main.cf together with the POP-lock crontab line, the
// Courier relay variables and the kx-remote milter line. A command that sets
// them all (mxadm's "--set-mail-params") applies them under it, so that two
// such commands at once end as one or the other, never half each; a restore
// holds it from before it reads the panel until main.cf is written. Taken
// before every lock of the files it covers (main.cf, a Courier file, ...)
// and before the service actions; raises what halvo::lock raises.
class RelaySettingsHold {
public:
    RelaySettingsHold();

private:
    ScopedFileLock lock_;
};

// Postfix refuses a mynetworks network with host bits set, and then answers
// every client outside mynetworks with a temporary failure. Every change of
// the whitelist below therefore writes each network as its own address with
// the host bits cleared (networkOf, foundation/net/NetworkAddress.h), and
// puts right, in the same change, the networks of mynetworks that an earlier
// writer left with host bits (clearMynetworksHostBits).

// Adds the network (its own address, "/" and the prefix length, an IPv6
// address in brackets) to mynetworks. Refused with PostfixConfigurationError
// before anything is run: an address that is empty or holds white space
// (line breaks included) or a comma, one that is no IPv4 or IPv6 address
// alone (addressFamily; a prefix of its own included), a prefix length
// beyond the family's 32 or 128 bits, and the prefix length 0, which would
// let every client relay.
void addMynetwork(const std::string& address, std::uint16_t prefixLength);

// Drops every mynetworks entry with the address, whatever its prefix length,
// and the entry of the network that the address and prefix length name
// (192.0.2.5 with 24 drops 192.0.2.0/24), with the empty entries; a
// loopback address is never removed.
void removeMynetwork(const std::string& address, std::uint16_t prefixLength);

// Rewrites every mynetworks network with host bits set as its network
// (withoutHostBits), in one change; nothing is written when there is none.
void clearMynetworksHostBits();

// The blacklists record of a sender (a domain or an address): sender, "REJECT".
std::pair<std::string, std::string> badmailfromRecord(const std::string& sender);
void addBadmailfromEntries(postfix::RecordCache& cache, const std::string& sender);
void addBadmailfrom(const std::string& sender);
void removeBadmailfrom(const std::string& sender);

// mailbox_size_limit as a signed decimal number.
std::int64_t mailboxSizeLimit();

// Sets message_size_limit to the limit in bytes (0: unlimited). Refused with
// halvo::HalvoUtilException: a negative limit (Postfix would take it for no
// limit at all), and, while mailbox_size_limit is positive, 0 or a limit
// above it.
void setMessageSizeLimit(std::int64_t limit);

}  // namespace mail
}  // namespace halvo

#endif
