/*
 * Edits the Postfix settings that decide who may relay, which senders are rejected and how large a
 * message may be. What the arguments alone can show is checked first; then a closure given to
 * changeMainCf reads the current value, works out the new one and writes it, so a read moved out
 * of the closure could be stale by the time of the write. Closures also call functions that start
 * a changeMainCf themselves, so such calls nest. The sender blacklist does not touch main.cf: its
 * records go to a lookup table.
 */
#include "mail/SmtpAccessPolicy.h"

#include <sys/socket.h>

#include <string>

#include <boost/lexical_cast.hpp>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/net/NetworkAddress.h"
#include "foundation/net/ip_proc.h"
#include "mail/EntryBatches.h"
#include "mail/HalvoUtilException.h"
#include "mail/MailTables.h"
#include "postfix/Postconf.h"
#include "postfix/Postmap.h"

namespace halvo {
namespace mail {

using postfix::mainCfPath;

namespace {

const char kRecipientRestrictions[] = "smtpd_recipient_restrictions";
const char kMynetworks[] = "mynetworks";

// A text shorter than the prefix simply compares unequal. An empty prefix matches every text, so
// as a kept prefix it would keep every old restriction.
bool beginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// clearMynetworksHostBits as a part of the change that runs it.
void clearHostBitsOfMynetworks(const std::string& mainCf)
{
    // Call this only inside a changeMainCf closure, because the list read here is the one written
    // back.
    std::vector<std::string> entries;
    postfix::postconfGetList(kMynetworks, entries);
    std::vector<std::string> networks;
    bool cleared = false;
    for (const std::string& entry : entries) {
        // Empty entries are left out of the rewritten list, but finding one does not by itself
        // cause a write.
        if (entry.empty())
            continue;
        networks.push_back(withoutHostBits(entry));
        cleared = cleared || networks.back() != entry;
    }
    if (cleared)
        postfix::postconfSetList(mainCf, kMynetworks, networks);
}

// The same network: the same address bytes and the same prefix length.
bool sameNetwork(const NetworkAddress& entry, const NetworkAddress& network)
{
    // The null checks must come first, since the prefix lengths are read through these pointers.
    // The length is compared separately because equality of the two addresses does not cover it.
    return entry.network() != nullptr && network.network() != nullptr && entry == network &&
           entry.network()->prefixLength == network.network()->prefixLength;
}

}  // namespace

std::vector<std::string> composeRelayRestrictions(const RelayPolicy& policy)
{
    std::vector<std::string> restrictions;
    // Postfix works through the list from the left and stops at the first entry that decides, so
    // the order is part of the policy. Clients in mynetworks are accepted before the no-relay
    // check, and in open mode "permit" decides for every client at once.
    restrictions.push_back(policy.mode == RELAY_OPEN ? "permit" : "permit_mynetworks");
    restrictions.push_back("check_client_access pcre:/var/spool/postfix/halvo/no_relay.re");
    switch (policy.mode) {
    case RELAY_AUTHENTICATED:
        restrictions.push_back("permit_sasl_authenticated");
        restrictions.push_back("reject_unauth_destination");
        break;
    case RELAY_CLOSED:
    case RELAY_CLOSED_SETUP:
        restrictions.push_back("reject_unauth_destination");
        break;
    case RELAY_OPEN:
        restrictions.push_back("reject");
        break;
    default:
        break;
    }
    return restrictions;
}

void applyRelayPolicy(const std::string& mainCf, const std::string& name, const RelayPolicy& policy)
{
    postfix::changeMainCf(mainCf, [mainCf, name, policy] {
        const std::string current = postfix::postconfGet(name, false);
        // The composed entries go first and the kept ones behind them, wherever those stood
        // before. In closed mode, a current list of a check_policy_service entry followed by
        // "reject" becomes the three composed entries and then the check_policy_service entry;
        // "reject" is dropped.
        std::vector<std::string> restrictions = composeRelayRestrictions(policy);
        for (const std::string& entry : postfix::listEntries(current)) {
            for (const std::string& prefix : policy.keptPrefixes) {
                // Kept prefixes must not overlap: an entry that begins with two of them would be
                // appended twice.
                if (beginsWith(entry, prefix))
                    restrictions.push_back(entry);
            }
        }
        postfix::postconfSet(mainCf, name, postfix::joinList(restrictions));
    });
}

void setClosedRelay()
{
    applyRelayPolicy(mainCfPath(), kRecipientRestrictions, RelayPolicy(RELAY_CLOSED_SETUP));
}

void setOpenRelay()
{
    applyRelayPolicy(mainCfPath(), kRecipientRestrictions, RelayPolicy(RELAY_OPEN));
}

void setSmtpAuthAndPopAuth(int smtp, int pop)
{
    const std::string& mainCf = mainCfPath();
    // One change: the SASL switch and the relay restrictions that go with
    // it are never left half one setting, half another's.
    postfix::changeMainCf(mainCf, [mainCf, smtp, pop] {
        if (smtp == 1) {
            postfix::postconfSet(mainCf, "smtpd_sasl_auth_enable", "yes");
            // This starts a changeMainCf within the running one, so the restrictions are rewritten
            // as a part of the outer change.
            applyRelayPolicy(mainCf, kRecipientRestrictions, RelayPolicy(RELAY_AUTHENTICATED));
        } else if (smtp == 0) {
            postfix::postconfSet(mainCf, "smtpd_sasl_auth_enable", "no");
            // With SASL off no client can authenticate, so the mode written here is the one
            // without permit_sasl_authenticated.
            applyRelayPolicy(mainCf, kRecipientRestrictions, RelayPolicy(RELAY_CLOSED));
        }
        if (pop == 1)
            postfix::postconfAddListValue(mainCf, kMynetworks, kPopLockMap);
        else
            postfix::postconfRemoveListValue(mainCf, kMynetworks, kPopLockMap);
    });
}

// The lock lasts as long as the object, so callers need a named variable; a temporary would give
// it up at the end of its statement.
RelaySettingsHold::RelaySettingsHold() : lock_(kRelaySettingsLock) {}

void addMynetwork(const std::string& address, std::uint16_t prefixLength)
{
    // The address must stay one element of the list: behind a blank or a
    // comma it could add networks of its own ("1.2.3.4 0.0.0.0" with prefix
    // 0 would let every client relay), and an empty one leaves "/n", which
    // Postfix refuses.
    if (address.empty() || address.find_first_of(" \t\r\n\v\f,") != std::string::npos)
        throw postfix::PostfixConfigurationError("invalid address for mynetworks: empty or with white space or a comma");
    const int family = addressFamily(address);
    if (family == AF_UNSPEC)
        throw postfix::PostfixConfigurationError("invalid address for mynetworks: " + address +
                                                 " is no IPv4 or IPv6 address");
    const std::uint16_t familyLength = family == AF_INET ? 32 : 128;
    if (prefixLength > familyLength)
        throw postfix::PostfixConfigurationError("invalid prefix length for mynetworks: " +
                                                 std::to_string(prefixLength) + " is more than " +
                                                 std::to_string(familyLength) + " bits");
    if (prefixLength == 0)
        throw postfix::PostfixConfigurationError(
            "prefix length 0 refused for mynetworks: every client could relay (open relay)");
    const std::string network = networkOf(address, prefixLength).toString();
    const std::string& mainCf = mainCfPath();
    postfix::changeMainCf(mainCf, [mainCf, network] {
        // The old entries are put right too, because a single network with host bits makes Postfix
        // refuse the list even when the new entry is correct.
        clearHostBitsOfMynetworks(mainCf);
        postfix::postconfAddListValue(mainCf, kMynetworks, network);
    });
}

void removeMynetwork(const std::string& address, std::uint16_t prefixLength)
{
    const bool loopback = ip_is_loopback(address.c_str()) != 0;
    const NetworkAddress removed = parseNetworkAddress(address);
    // A text that is no address names no network (its bytes would compare
    // as zeros).
    const bool isAddress = addressFamily(address) != AF_UNSPEC;
    const NetworkAddress network = networkOf(address, prefixLength);
    const std::string& mainCf = mainCfPath();
    postfix::changeMainCf(mainCf, [mainCf, loopback, removed, isAddress, network] {
        clearHostBitsOfMynetworks(mainCf);
        // The return comes after the host bits are cleared, so a call for a loopback address can
        // still rewrite main.cf, though it drops no network.
        if (loopback)
            return;
        std::vector<std::string> entries;
        postfix::postconfGetList(kMynetworks, entries);
        std::vector<std::string> kept;
        bool dropped = false;
        for (const std::string& entry : entries) {
            if (entry.empty())
                continue;
            const NetworkAddress listed = parseNetworkAddress(entry);
            if (listed == removed || (isAddress && sameNetwork(listed, network)))
                dropped = true;
            else
                kept.push_back(entry);
        }
        if (dropped)
            postfix::postconfSetList(mainCf, kMynetworks, kept);
    });
}

void clearMynetworksHostBits()
{
    const std::string& mainCf = mainCfPath();
    postfix::changeMainCf(mainCf, [mainCf] { clearHostBitsOfMynetworks(mainCf); });
}

std::pair<std::string, std::string> badmailfromRecord(const std::string& sender)
{
    return std::make_pair(sender, std::string("REJECT"));
}

void addBadmailfromEntries(postfix::RecordCache& cache, const std::string& sender)
{
    postfix::addEntryBatch(cache, kBlacklistsTable, {badmailfromRecord(sender)});
}

void addBadmailfrom(const std::string& sender)
{
    postfix::RecordCache cache = {true, true};
    addBadmailfromEntries(cache, sender);
}

void removeBadmailfrom(const std::string& sender)
{
    // The key is the sender text exactly as passed, so it must be spelled as it was when the
    // record was added.
    postfix::postmapDeleteKey(kBlacklistsTable, sender);
}

std::int64_t mailboxSizeLimit()
{
    // The whole text must be a number: "51200000" converts, while an empty value or one with a
    // unit throws. In setMessageSizeLimit that exception leaves the closure before the write.
    return boost::lexical_cast<std::int64_t>(postfix::postconfGet("mailbox_size_limit", false));
}

void setMessageSizeLimit(std::int64_t limit)
{
    if (limit < 0)
        throw HalvoUtilException("message size limit (" + std::to_string(limit) + ") must not be negative");
    // The mailbox size limit is checked under the same lock as the write.
    const std::string& mainCf = mainCfPath();
    postfix::changeMainCf(mainCf, [mainCf, limit] {
        const std::int64_t max = mailboxSizeLimit();
        // Zero means unlimited on both sides, so it needs its own test; as a plain number it would
        // pass as the smallest limit. With a mailbox limit of 51200000, 10240000 is written while
        // 60000000 and 0 are refused. With a mailbox limit of 0, every limit that gets this far is
        // written.
        if (max <= 0 || (limit != 0 && limit <= max)) {
            postfix::postconfSet(mainCf, "message_size_limit", std::to_string(limit));
            return;
        }
        throw HalvoUtilException("message size limit (" +
                                 (limit == 0 ? std::string("unlimited") : std::to_string(limit)) +
                                 ") must not be greater than the mailbox size limit(" + std::to_string(max) + ")");
    });
}

}  // namespace mail
}  // namespace halvo
