// The SMTP access policy on the sandbox's main.cf and blacklists table, with
// the real postconf and postmap; results read back with "postconf -h" and
// "postmap -s", and main.cf checked with "postfix check".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "mail/HalvoUtilException.h"
#include "mail/SmtpAccessPolicy.h"
#include "postfix/Postconf.h"
#include "tests/support/postconf_test_support.h"

using namespace halvo::mail;
using namespace postconf_test;

namespace {

const char kRestrictions[] = "smtpd_recipient_restrictions";
const std::string kBlacklists = "hash:/var/spool/postfix/halvo/blacklists";

// Postfix reads a restriction list from left to right and stops at the first entry that decides,
// so the place of this check matters. In the lists below it comes second, behind the leading
// permit entry, and so applies only to clients that entry has not already let in.
const std::string kNoRelayCheck = "check_client_access pcre:/var/spool/postfix/halvo/no_relay.re";
// permit_sasl_authenticated has to stand before reject_unauth_destination: behind it, a logged-in
// client outside mynetworks would already be refused for a foreign destination. The closed list is
// the same text without that entry.
const std::string kAuthenticatedList =
    "permit_mynetworks, " + kNoRelayCheck + ", permit_sasl_authenticated, reject_unauth_destination";
const std::string kClosedList = "permit_mynetworks, " + kNoRelayCheck + ", reject_unauth_destination";
// The bare permit matches every client, so Postfix decides there and the entries behind it have no
// effect on a request.
const std::string kOpenList = "permit, " + kNoRelayCheck + ", reject";

// An entry the relay modes do not compose themselves; the tests put it in beforehand to see that a
// rewrite carries it over.
const std::string kPolicyService = "check_policy_service inet:127.0.0.1:10023";

// Starts each test without a blacklists table. Both the text source and the .db file go, because
// "postmap -s" reads the database, and a database left by an earlier test would add its records to
// the dumps compared here. A file that does not exist is no error for std::filesystem::remove.
class SmtpAccessPolicyTest : public MainCfTest {
protected:
    void SetUp() override
    {
        MainCfTest::SetUp();
        for (const char* file : {"/var/spool/postfix/halvo/blacklists", "/var/spool/postfix/halvo/blacklists.db"})
            std::filesystem::remove(file);
    }
};

// Compares the whole composed value, order and separators included. The mode 7, which is none of
// the named ones tried, yields just the two leading entries, with no closing reject.
TEST_F(SmtpAccessPolicyTest, EachRelayModeWritesItsExactRestrictions)
{
    struct Case {
        RelayMode mode;
        std::string expected;
    } const cases[] = {
        {RELAY_AUTHENTICATED, kAuthenticatedList},
        {RELAY_CLOSED, kClosedList},
        {RELAY_OPEN, kOpenList},
        {RELAY_CLOSED_SETUP, kClosedList},
        {7, "permit_mynetworks, " + kNoRelayCheck},
    };
    for (const Case& c : cases) {
        // Emptied before each mode, so that the value read back is the composed list alone and
        // nothing carried over from the case before.
        setParameter(kRestrictions, "");
        applyRelayPolicy(postfix::mainCfPath(), kRestrictions, RelayPolicy(c.mode));
        EXPECT_EQ(c.expected + "\n", readBack(kRestrictions)) << "mode " << c.mode;
    }

    // reject_rbl_client is no policy service entry, so it must be gone after the first call. The
    // two shorthand functions must give the same lists as RELAY_OPEN and RELAY_CLOSED above.
    setParameter(kRestrictions, "reject_rbl_client zen.example");
    setOpenRelay();
    EXPECT_EQ(kOpenList + "\n", readBack(kRestrictions));
    setClosedRelay();
    EXPECT_EQ(kClosedList + "\n", readBack(kRestrictions));
}

TEST_F(SmtpAccessPolicyTest, PolicyServiceEntriesSurviveBehindTheComposedOnesAndNothingElseDoes)
{
    // The separators are uneven on purpose: a comma without a space, an empty element and a blank
    // before a comma. The two policy services must still be recognised and come out joined by a
    // comma and one space, in their old order.
    setParameter(kRestrictions, kPolicyService +
                                    ", reject_rbl_client zen.example,permit_mynetworks,, "
                                    "check_policy_service unix:private/policy , reject_unauth_destination");
    const std::string kept = ", " + kPolicyService + ", check_policy_service unix:private/policy\n";
    setOpenRelay();
    EXPECT_EQ(kOpenList + kept, readBack(kRestrictions));
    // Runs on the result of the open relay call: the open list has to be replaced as a whole, and
    // the kept entries must appear once, not twice.
    setClosedRelay();
    EXPECT_EQ(kClosedList + kept, readBack(kRestrictions));
}

TEST_F(SmtpAccessPolicyTest, AuthenticationSwitchesSetSaslRestrictionsAndThePopLockMap)
{
    const std::string popLock = kPopLockMap;
    struct Case {
        // 1 writes "yes" and the authenticated list, 0 writes "no" and the closed list; the rows
        // with 5 and -1 expect both parameters untouched.
        int smtp;
        // 1 puts the lock map at the end of mynetworks unless it is listed already; 0 and 2 take
        // it out, wherever in the list it stands.
        int pop;
        std::string mynetworks;
        const char* sasl;
        std::string restrictions;
        std::string expectedMynetworks;
    } const cases[] = {
        {1, 1, "127.0.0.0/8, [::1]/128", "yes", kAuthenticatedList + ", " + kPolicyService,
         "127.0.0.0/8, [::1]/128, " + popLock},
        {0, 0, "127.0.0.0/8, " + popLock + ", [::1]/128", "no", kClosedList + ", " + kPolicyService,
         "127.0.0.0/8, [::1]/128"},
        {0, 2, popLock + ", 127.0.0.0/8", "no", kClosedList + ", " + kPolicyService, "127.0.0.0/8"},
        // Neither SASL nor the restrictions change for another switch value.
        {5, 1, "127.0.0.0/8", "maybe", kPolicyService, "127.0.0.0/8, " + popLock},
        {-1, 1, "127.0.0.0/8, " + popLock, "maybe", kPolicyService, "127.0.0.0/8, " + popLock},
    };
    for (const Case& c : cases) {
        // "maybe" is a value neither switch setting writes, so reading it back proves that the
        // parameter was left alone, which "yes" or "no" could not show.
        setParameter("smtpd_sasl_auth_enable", "maybe");
        // With the policy service as the only entry, an untouched list reads back as just that
        // entry, while a composed one has it at the end.
        setParameter(kRestrictions, kPolicyService);
        setParameter("mynetworks", c.mynetworks);
        setSmtpAuthAndPopAuth(c.smtp, c.pop);
        const std::string label = std::to_string(c.smtp) + "," + std::to_string(c.pop);
        EXPECT_EQ(std::string(c.sasl) + "\n", readBack("smtpd_sasl_auth_enable")) << label;
        EXPECT_EQ(c.restrictions + "\n", readBack(kRestrictions)) << label;
        EXPECT_EQ(c.expectedMynetworks + "\n", readBack("mynetworks")) << label;
    }
}

TEST_F(SmtpAccessPolicyTest, WhitelistNetworksAreAddedAndRemovedWhateverTheirPrefix)
{
    struct Case {
        const char* initial;
        const char* added;  // null: removal
        std::uint16_t prefix;
        const char* removed;
        const char* expected;
        // Whether main.cf must have been replaced, which is not the same as a changed value:
        // adding a listed network writes the file with the value it had.
        bool written;
    } const cases[] = {
        {"127.0.0.0/8", "192.0.2.0", 24, nullptr, "127.0.0.0/8, 192.0.2.0/24", true},
        {"127.0.0.0/8", "2001:db8::", 32, nullptr, "127.0.0.0/8, [2001:db8::]/32", true},
        // Already listed: mynetworks is written back as it is.
        {"127.0.0.0/8, 192.0.2.0/24", "192.0.2.0", 24, nullptr, "127.0.0.0/8, 192.0.2.0/24", true},
        {"10.0.0.0/8, 192.0.2.0/24, 10.0.0.0/16", nullptr, 8, "10.0.0.0", "192.0.2.0/24", true},
        {"[2001:db8::]/32, 192.0.2.0/24", nullptr, 32, "2001:0db8:0::", "192.0.2.0/24", true},
        {"192.0.2.0/24,, hash:/var/spool/postfix/halvo-pop/poplock", nullptr, 24, "192.0.2.0",
         "hash:/var/spool/postfix/halvo-pop/poplock", true},
        {"192.0.2.0/24", nullptr, 24, "192.0.2.0", "", true},
        // A host is not the network around it.
        {"192.0.2.0/24", nullptr, 32, "192.0.2.9", "192.0.2.0/24", false},
        // Loopback addresses are never removed.
        {"127.0.0.1/32, 10.0.0.0/8", nullptr, 32, "127.0.0.1", "127.0.0.1/32, 10.0.0.0/8", false},
        {"[::1]/128, 10.0.0.0/8", nullptr, 128, "::1", "[::1]/128, 10.0.0.0/8", false},
        // Postfix refuses a network with host bits, and with it every
        // lookup of a client outside mynetworks: each is written with its
        // host bits cleared, one an earlier writer left is put right by the
        // next change (a loopback removal too), and a removal finds the
        // network by the address and prefix it was added with or by its own
        // address.
        {"127.0.0.0/8", "192.0.2.5", 24, nullptr, "127.0.0.0/8, 192.0.2.0/24", true},
        {"127.0.0.0/8", "10.1.2.3", 8, nullptr, "127.0.0.0/8, 10.0.0.0/8", true},
        {"127.0.0.0/8", "2001:db8::1", 64, nullptr, "127.0.0.0/8, [2001:db8::]/64", true},
        {"127.0.0.0/8", "127.0.0.1", 8, nullptr, "127.0.0.0/8", true},
        {"127.0.0.0/8, 198.51.100.9/24, [2001:db8::1]/64, [::1]/128, 192.0.2.7, hash:/etc/postfix/networks",
         "10.1.2.3", 8, nullptr,
         "127.0.0.0/8, 198.51.100.0/24, [2001:db8::]/64, [::1]/128, 192.0.2.7, hash:/etc/postfix/networks, "
         "10.0.0.0/8",
         true},
        {"127.0.0.0/8, 192.0.2.0/24", nullptr, 24, "192.0.2.5", "127.0.0.0/8", true},
        {"127.0.0.0/8, 192.0.2.5/24", nullptr, 24, "192.0.2.0", "127.0.0.0/8", true},
        {"[2001:db8::]/64, 10.0.0.0/8", nullptr, 64, "2001:db8::1", "10.0.0.0/8", true},
        {"127.0.0.1/8, 10.1.2.3/8", nullptr, 8, "127.0.0.1", "127.0.0.0/8, 10.0.0.0/8", true},
        {"10.0.0.0/8, 10.9.0.0/16", nullptr, 32, "10.9.9.9", "10.0.0.0/8, 10.9.0.0/16", false},
    };
    for (const Case& c : cases) {
        setParameter("mynetworks", c.initial);
        // Taken after setParameter, so that the preparing write does not count as one made by the
        // function under test.
        const ino_t inode = mainCfInode();
        if (c.added != nullptr)
            addMynetwork(c.added, c.prefix);
        else
            removeMynetwork(c.removed, c.prefix);
        const std::string label = std::string(c.initial) + " with " + (c.added ? c.added : c.removed);
        EXPECT_EQ(std::string(c.expected) + "\n", readBack("mynetworks")) << label;
        EXPECT_EQ(c.written, inode != mainCfInode()) << label;
    }
}

TEST_F(SmtpAccessPolicyTest, BlacklistedSendersAreRejectRecords)
{
    // The record is a key and its action; the dumps below show the same pair as one line with a
    // tab between them.
    EXPECT_EQ(std::make_pair(std::string("spam.example"), std::string("REJECT")), badmailfromRecord("spam.example"));

    // postmap folds the keys of a hash table to lower case, in additions and
    // removals alike.
    addBadmailfrom("spam.example");
    addBadmailfrom("Sales@Bad.Example");
    addBadmailfrom("Info@Gone.Example");
    // The expected lines stand in alphabetical order, not in the order of the additions.
    EXPECT_EQ((std::vector<std::string>{"info@gone.example\tREJECT", "sales@bad.example\tREJECT",
                                        "spam.example\tREJECT"}),
              postmap_test::dump(kBlacklists));

    // Removing a sender that was never listed must neither raise nor disturb the other records.
    removeBadmailfrom("spam.example");
    removeBadmailfrom("Info@Gone.Example");
    removeBadmailfrom("never.listed.example");
    EXPECT_EQ((std::vector<std::string>{"sales@bad.example\tREJECT"}), postmap_test::dump(kBlacklists));

    // The batch form writes nothing until the batch is flushed.
    postfix::RecordCache cache = {true, false};
    addBadmailfromEntries(cache, "a.example");
    addBadmailfromEntries(cache, "b@c.example");
    EXPECT_EQ((std::vector<std::string>{"sales@bad.example\tREJECT"}), postmap_test::dump(kBlacklists));
    // The flush adds to the table: the record that was there before the batch has to remain beside
    // the two new ones.
    cache.flush();
    EXPECT_EQ((std::vector<std::string>{"a.example\tREJECT", "b@c.example\tREJECT", "sales@bad.example\tREJECT"}),
              postmap_test::dump(kBlacklists));
}

// 0 means unlimited on both sides. A message limit of 0 is therefore greater than a mailbox limit
// of 51200000 and refused, while a mailbox limit of 0 admits even INT64_MAX. Equal limits pass,
// and 51200001 is the first value refused. A mailbox limit of -1 does not restrict either.
TEST_F(SmtpAccessPolicyTest, MessageSizeLimitIsCheckedAgainstTheMailboxSizeLimit)
{
    struct Case {
        // Kept as text, since the rows also need values that are no plain number: "50m" and the
        // empty string must raise bad_lexical_cast instead of counting as no limit.
        const char* mailboxLimit;
        std::int64_t limit;
        std::string outcome;  // "set", or the refusal
    } const cases[] = {
        {"51200000", 51200000, "set"},
        {"51200000", 1, "set"},
        {"51200000", 51200001,
         "message size limit (51200001) must not be greater than the mailbox size limit(51200000)"},
        {"51200000", 0, "message size limit (unlimited) must not be greater than the mailbox size limit(51200000)"},
        {"0", 0, "set"},
        {"0", INT64_MAX, "set"},
        {"-1", 100, "set"},
        // Postfix enforces only a positive limit: a negative one would be none.
        {"51200000", -1, "message size limit (-1) must not be negative"},
        {"0", INT64_MIN, "message size limit (-9223372036854775808) must not be negative"},
        {"50m", 100, "bad lexical cast: source type value could not be interpreted as target"},
        {"", 100, "bad lexical cast: source type value could not be interpreted as target"},
    };
    for (const Case& c : cases) {
        setParameter("mailbox_size_limit", c.mailboxLimit);
        // A known earlier value that no case sets, so a refused call can be told from one that
        // wrote.
        setParameter("message_size_limit", "10240000");
        const ino_t inode = mainCfInode();
        std::string outcome = "set";
        try {
            setMessageSizeLimit(c.limit);
        } catch (const halvo::HalvoUtilException& e) {
            outcome = e.what();
        } catch (const boost::bad_lexical_cast& e) {
            outcome = e.what();
        }
        const std::string label = std::string(c.mailboxLimit) + " with " + std::to_string(c.limit);
        EXPECT_EQ(c.outcome, outcome) << label;
        if (c.outcome == "set") {
            EXPECT_EQ(std::to_string(c.limit) + "\n", readBack("message_size_limit")) << label;
        } else {
            EXPECT_EQ("10240000\n", readBack("message_size_limit")) << label;
            // The same inode shows that the refusal came before any write, not that a written
            // value was put back.
            EXPECT_EQ(inode, mainCfInode()) << label;
        }
    }
}

TEST_F(SmtpAccessPolicyTest, PostfixCheckFindsNoErrorAfterASequenceOfPolicyChanges)
{
    setParameter(kRestrictions, "permit_mynetworks, " + kPolicyService + ", reject_unauth_destination");
    setParameter("mynetworks", "127.0.0.0/8, [::1]/128");
    setParameter("mailbox_size_limit", "51200000");

    // The order is part of the test: each change works on the main.cf the previous ones left, and
    // networks and switches are both set and taken back along the way.
    const std::function<void ()> changes[] = {
        [] { setClosedRelay(); },
        [] { setSmtpAuthAndPopAuth(1, 1); },
        [] { addMynetwork("192.0.2.0", 24); },
        [] { addMynetwork("2001:db8::", 32); },
        [] { addBadmailfrom("spam.example"); },
        [] { setOpenRelay(); },
        [] { setSmtpAuthAndPopAuth(0, 0); },
        [] { removeMynetwork("192.0.2.0", 24); },
        [] { setMessageSizeLimit(20000000); },
        [] { setSmtpAuthAndPopAuth(1, 1); },
        [] { addMynetwork("198.51.100.7", 32); },
    };
    for (const std::function<void ()>& change : changes) {
        change();
        backdateMainCf();
    }

    EXPECT_EQ(kAuthenticatedList + ", " + kPolicyService + "\n", readBack(kRestrictions));
    EXPECT_EQ("yes\n", readBack("smtpd_sasl_auth_enable"));
    EXPECT_EQ("127.0.0.0/8, [::1]/128, [2001:db8::]/32, " + std::string(kPopLockMap) + ", 198.51.100.7/32\n",
              readBack("mynetworks"));
    EXPECT_EQ("20000000\n", readBack("message_size_limit"));

    // A warning need not change the exit status, so both outputs must be empty as well.
    const postmap_test::Run check = postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postfix", "check"));
    EXPECT_EQ(0, check.status);
    EXPECT_EQ("", check.out);
    EXPECT_EQ("", check.err);
}

TEST_F(SmtpAccessPolicyTest, LineBreaksInANetworkNeverReachMainCf)
{
    setParameter("mynetworks", "127.0.0.0/8");
    // The whole file is compared, because an injected line would set another parameter, here
    // relayhost, and reading back mynetworks alone would not show it.
    const std::string before = readFile(kMainCf);
    // Stays "written" when nothing is raised, so a missing refusal fails the comparison below.
    std::string outcome = "written";
    try {
        addMynetwork("192.0.2.0\nrelayhost = evil.example", 24);
    } catch (const postfix::PostfixConfigurationError& e) {
        outcome = e.what();
    }
    EXPECT_EQ("invalid address for mynetworks: empty or with white space or a comma", outcome);
    EXPECT_EQ(before, readFile(kMainCf));
}

// Only an address alone with a prefix length of its family gets into
// mynetworks; the length 0 would make the server an open relay.
TEST_F(SmtpAccessPolicyTest, WhitelistNetworkIsAnAddressWithAPrefixOfItsFamily)
{
    const std::string noAddress = " is no IPv4 or IPv6 address";
    const std::string openRelay = "prefix length 0 refused for mynetworks: every client could relay (open relay)";
    const struct {
        std::string address;
        std::uint16_t prefix;
        std::string outcome;  // the refusal, or the entry added
    } cases[] = {
        {"garbage", 8, "invalid address for mynetworks: garbage" + noAddress},
        {"1.2.3.4/99", 24, "invalid address for mynetworks: 1.2.3.4/99" + noAddress},
        {"1.2.3.4/8", 24, "invalid address for mynetworks: 1.2.3.4/8" + noAddress},
        {"999.1.1.1", 8, "invalid address for mynetworks: 999.1.1.1" + noAddress},
        {"[2001:db8::]", 32, "invalid address for mynetworks: [2001:db8::]" + noAddress},
        {"192.0.2.1", 0, openRelay},
        {"::", 0, openRelay},
        {"192.0.2.1", 33, "invalid prefix length for mynetworks: 33 is more than 32 bits"},
        {"2001:db8::", 129, "invalid prefix length for mynetworks: 129 is more than 128 bits"},
        {"192.0.2.1", 32, "127.0.0.0/8, 192.0.2.1/32"},
        {"192.0.2.1", 1, "127.0.0.0/8, 128.0.0.0/1"},
        {"2001:db8::", 128, "127.0.0.0/8, [2001:db8::]/128"},
    };
    for (const auto& c : cases) {
        setParameter("mynetworks", "127.0.0.0/8");
        const std::string before = readFile(kMainCf);
        std::string outcome;
        try {
            addMynetwork(c.address, c.prefix);
            outcome = readBack("mynetworks");
            // Drops the line feed that ends the value read back, so that it compares with the
            // entry as written in the table.
            outcome.pop_back();
        } catch (const postfix::PostfixConfigurationError& e) {
            outcome = e.what();
            EXPECT_EQ(before, readFile(kMainCf)) << c.address;
        }
        EXPECT_EQ(c.outcome, outcome) << c.address << "/" << c.prefix;
    }
}

}  // namespace
