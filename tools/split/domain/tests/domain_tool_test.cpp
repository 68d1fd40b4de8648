// mxadm-domain's domain commands in the sandbox: the policy for mail to
// names a domain does not have, with the domain's aliases from the session
// mail data (options, a JSON document waiting on stdin, or one waited for
// with --wait-stdin), and the DomainKeys keys. Each run's exit status and
// outputs, then the virtual and aliases tables as the real postmap dumps
// them and the tree of the keys.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/MailTables.h"
#include "postfix/RecordCache.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/MailState.h"
#include "tests/support/IdleStdinRun.h"
#include "tests/support/golden.h"

namespace {

using mail_state::fatal;
using mail_state::transcript;
using halvo::mail::postfix::RecordCache;
using halvo::testing::golden;
using halvo::testing::ProgramRun;

const std::string kUploadedKey = "/tmp/uploaded-domain.key";
const std::string kKeyText = "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\n-----END RSA PRIVATE KEY-----\n";

std::string lines(const std::vector<std::string>& list)
{
    std::vector<std::string> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const std::string& line : sorted)
        text += "  " + line + "\n";
    return text;
}

// The two policy tables and the keys' tree.
std::string state()
{
    return "virtual:\n" + lines(postmap_test::dump(halvo::mail::kVirtualTable)) + "aliases:\n" +
           lines(postmap_test::dump(halvo::mail::kAliasesTable)) + "domainkeys:\n" +
           lines(mail_state::treeLines(mail_state::kDomainKeys));
}

void writeTable(const char* table, const std::vector<RecordCache::Record>& records)
{
    RecordCache rewrite = {false, true};
    rewrite.addRecordsFromVector(table, records.begin(), records.end());
}

// Empty tables as mxinit leaves them, no keys, no upload.
class DomainTool : public postmap_test::MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        for (const char* table : {halvo::mail::kVirtualDomainsTable, halvo::mail::kVirtualTable,
                                  halvo::mail::kVmailboxTable, halvo::mail::kAliasesTable})
            writeTable(table, {});
        std::filesystem::create_directories(mail_state::kDomainKeys);
        for (const auto& entry : std::filesystem::directory_iterator(mail_state::kDomainKeys))
            std::filesystem::remove_all(entry.path());
        std::filesystem::remove(kUploadedKey);
    }
};

// How the panel hands example.com's domain aliases to a policy command.
enum class Source { Options, WaitingDocument, WaitStdin };

const char* sourceName(Source source)
{
    switch (source) {
    case Source::Options: return "options";
    case Source::WaitingDocument: return "document waiting on stdin";
    default: return "--wait-stdin";
    }
}

// A policy command on example.com whose aliases are alias.example and
// Other.EXAMPLE (folded by the session mail data before any change).
ProgramRun runPolicy(Source source, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin() + 1, "--domain-name=Example.COM");
    std::string input;
    if (source == Source::Options) {
        arguments.push_back("--domain-aliases=alias.example,Other.EXAMPLE");
        arguments.push_back("--mail-addresses=info,hello");
    } else {
        input = "{\"domain\": {\"name\": \"example.com\", \"dom_aliases\": [\"alias.example\", \"Other.EXAMPLE\"],"
                " \"mails\": [{\"name\": \"info\", \"aliases\": [\"hello\"]}]}}";
        if (source == Source::WaitStdin)
            arguments.push_back("--wait-stdin");
    }
    return halvo::testing::runProgram(HALVO_MXADM_DOMAIN, arguments, input);
}

TEST_F(DomainTool, PoliciesOfTheDomainAndItsAliasesFromEachSource)
{
    const std::vector<std::string> domains = {"alias.example", "example.com", "other.example"};
    const auto bounced = [&domains] {
        std::vector<std::string> records;
        for (const std::string& domain : domains)
            records.push_back("@" + domain + "\t_halvo_bounce_" + domain + "@localhost.localdomain");
        return records;
    };
    const auto forwarded = [&domains](const std::string& address) {
        std::vector<std::string> records;
        for (const std::string& domain : domains)
            records.push_back("@" + domain + "\t" + address);
        return records;
    };
    const auto bounceAliases = [&domains](const std::string& command) {
        std::vector<std::string> records;
        for (const std::string& domain : domains)
            records.push_back("_halvo_bounce_" + domain + "\t" + command);
        return records;
    };
    const std::string gone = "\"|/usr/lib/halvo-9.0/mxreturn Gone\\\\\\ away\"";
    const std::string plain = "\"|/usr/lib/halvo-9.0/mxreturn\"";
    const auto tables = [](const std::vector<std::string>& virtualRecords, const std::vector<std::string>& aliases) {
        return "virtual:\n" + lines(virtualRecords) + "aliases:\n" + lines(aliases) + "domainkeys:\n";
    };
    struct Step {
        std::vector<std::string> arguments;
        std::string tables;
    };
    const std::vector<Step> steps = {
        {{"--set-bounce", "--phrase=Gone away"}, tables(bounced(), bounceAliases(gone))},
        {{"--set-catchall", "--email=info@example.com"}, tables(forwarded("info@example.com"), bounceAliases(gone))},
        {{"--set-reject"}, tables({}, bounceAliases(gone))},
        {{"--set-bounce"}, tables(bounced(), bounceAliases(plain))},
        // The domain part in ASCII, the local part as written.
        {{"--set-catchall", "--email=Info@b\xc3\xbc" "cher.example"},
         tables(forwarded("Info@xn--bcher-kva.example"), bounceAliases(plain))},
        // No flag of its own: the same as --set-reject.
        {{"--unset-reject"}, tables({}, bounceAliases(plain))},
        {{"--set-reject"}, tables({}, bounceAliases(plain))},
    };
    for (const Source source : {Source::Options, Source::WaitingDocument, Source::WaitStdin}) {
        SetUp();
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(sourceName(source)) + ": " + step.arguments[0] +
                         (step.arguments.size() > 1 ? " " + step.arguments[1] : ""));
            EXPECT_EQ(transcript(runPolicy(source, step.arguments)), transcript(0, "", ""));
            EXPECT_EQ(state(), step.tables);
        }
    }
}

// Without session options and with nothing waiting on stdin, a policy
// command asks for the document and waits for it; nothing changes before.
TEST_F(DomainTool, APolicyCommandAsksForTheDocumentAndWaits)
{
    const std::string request = session_test::kRequestLines;
    const session_test::IdleStdinRun idle = session_test::runWithIdleStdin(
        {HALVO_MXADM_DOMAIN, "--set-catchall", "--domain-name=example.com", "--email=info@example.com"}, request,
        "{\"domain\": {\"name\": \"example.com\", \"dom_aliases\": [\"Alias.example\"], \"mails\": []}}");
    EXPECT_TRUE(idle.requestSeen);
    EXPECT_TRUE(idle.quietBeforeDocument);
    EXPECT_EQ(transcript(idle.run), transcript(0, request, ""));
    EXPECT_EQ(state(), "virtual:\n  @alias.example\tinfo@example.com\n  @example.com\tinfo@example.com\naliases:\n"
                       "domainkeys:\n");
}

// Each refusal starts from a catch-all of example.com and leaves it.
TEST_F(DomainTool, RefusedNamesAndDataChangeNothing)
{
    // The reason goes to the mail log (its copy on stderr), the report to both streams.
    const auto unreadable = [](const std::string& reason) {
        const std::string report =
            "Fatal error: std::runtime_error(Failed to read and parse session mail data from STDIN. See mail log "
            "for details.)\n";
        return transcript(1, report, "mxadm[PID]: Session mail DB info parsing error: " + reason + " \n" + report);
    };
    const std::string rejectUsage = golden("set-reject-help.txt");
    struct Case {
        const char* title;
        std::vector<std::string> arguments;
        std::string input;
        std::string transcript;
    };
    const std::vector<Case> cases = {
        // A blank or a line feed makes the word more than one name: an option error.
        {"a blank in the domain", {"--set-reject", "--domain-name=a b.example", "--domain-aliases=x.example"}, "",
         transcript(1, "the argument ('a b.example') for option '--domain-name' is invalid\n" + rejectUsage,
                    "the argument ('a b.example') for option '--domain-name' is invalid\n")},
        {"an underscore in the domain", {"--set-reject", "--domain-name=under_score.example", "--domain-aliases=x.example"}, "",
         fatal("std::runtime_error(under_score.example - domain has incorrect format.)")},
        {"a path for a domain", {"--set-bounce", "--domain-name=../example.com", "--domain-aliases=x.example"}, "",
         fatal("halvo::idn::IdnaError(Invalid length)")},
        {"a bad alias in the options",
         {"--set-reject", "--domain-name=example.com", "--domain-aliases=alias.example,under_score.example"}, "",
         fatal("std::runtime_error(under_score.example - domain has incorrect format.)")},
        {"a bad mail alias in the options",
         {"--set-reject", "--domain-name=example.com", "--mail-addresses=info,hel%lo"}, "",
         fatal("std::runtime_error(hel%lo - local part of mailname has incorrect format.)")},
        {"a bad alias in the document", {"--set-reject", "--domain-name=example.com", "--wait-stdin"},
         "{\"domain\": {\"name\": \"example.com\", \"dom_aliases\": [\"a\\nb.example\"], \"mails\": []}}",
         unreadable("Custom JSON value constraint failed: Domain alias is not valid. Error occured at offset 65, "
                    "character ']'.")},
        {"a document of another shape", {"--set-catchall", "--domain-name=example.com", "--email=a@example.com"},
         "{\"domain\": {\"name\": \"example.com\"}}",
         unreadable("Some required fields are missing from the JSON object. Check that input JSON document conforms "
                    "to schema. Error occured at offset 34, character '}'.")},
        {"a blank in the catch-all address",
         {"--set-catchall", "--domain-name=example.com", "--email=a b@example.com"}, "",
         fatal("std::runtime_error(a b@example.com - e-mail address has incorrect format.)")},
        {"a line feed in the catch-all address",
         {"--set-catchall", "--domain-name=example.com", "--email=a@example.com\nb"}, "",
         fatal("std::runtime_error(a@example.com\nb - e-mail address has incorrect format.)")},
        {"the quota option is not a policy command's",
         {"--set-reject", "--domain-name=example.com", "--default-domain-quota=5"}, "",
         transcript(1, "unrecognised option '--default-domain-quota=5'\n" + rejectUsage,
                    "unrecognised option '--default-domain-quota=5'\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        writeTable(halvo::mail::kVirtualTable, {{"@example.com", "info@example.com"}});
        const std::string before = state();
        EXPECT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM_DOMAIN, c.arguments, c.input)), c.transcript);
        EXPECT_EQ(state(), before);
    }
}

TEST_F(DomainTool, DomainKeysInstalledAndRemoved)
{
    const auto keys = [](const std::vector<std::string>& domains) {
        std::vector<std::string> tree;
        for (const std::string& domain : domains) {
            tree.push_back(domain + "/ 0755 root:root");
            tree.push_back(domain + "/default 0440 root:popuser");
        }
        return "virtual:\naliases:\ndomainkeys:\n" + lines(tree);
    };
    const std::string noFile = "No source file '/tmp/no-such.key': No such file or directory\n"
                               "System error 2: No such file or directory\n";
    struct Step {
        const char* title;
        std::vector<std::string> arguments;
        bool upload;  // the panel uploads the key first
        std::string transcript;
        std::string state;
        bool uploadLeft;
    };
    const std::vector<Step> steps = {
        {"installed for two domains, the upload removed",
         {"--set-domain-key", "--domain-name=a.example,B.example", "--file-name=" + kUploadedKey}, true,
         transcript(0, "", ""), keys({"a.example", "b.example"}), false},
        {"a key file that is not there", {"--set-domain-key", "--domain-name=c.example", "--file-name=/tmp/no-such.key"},
         false, transcript(1, noFile, noFile), keys({"a.example", "b.example"}), false},
        {"a list naming no domain keeps the upload",
         {"--set-domain-key", "--domain-name=,", "--file-name=" + kUploadedKey}, true,
         fatal("std::runtime_error( - domain has incorrect format.)"), keys({"a.example", "b.example"}), true},
        {"a bad piece: nothing installed, the upload kept",
         {"--set-domain-key", "--domain-name=c.example,a_b", "--file-name=" + kUploadedKey}, true,
         fatal("std::runtime_error(a_b - domain has incorrect format.)"), keys({"a.example", "b.example"}), true},
        {"a bad piece: nothing removed", {"--remove-domain-key", "--domain-name=a.example,../b.example"}, false,
         fatal("halvo::idn::IdnaError(Invalid length)"), keys({"a.example", "b.example"}), true},
        {"a list naming no domain", {"--remove-domain-key", "--domain-name=,,"}, false,
         fatal("std::runtime_error( - domain has incorrect format.)"), keys({"a.example", "b.example"}), true},
        {"removed for both, in capitals", {"--remove-domain-key", "--domain-name=A.EXAMPLE,b.example"}, false,
         transcript(0, "", ""), keys({}), true},
        {"removing what is gone is no error", {"--remove-domain-key", "--domain-name=a.example"}, false,
         transcript(0, "", ""), keys({}), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        if (step.upload)
            postmap_test::writeFile(kUploadedKey, kKeyText);
        EXPECT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM_DOMAIN, step.arguments)), step.transcript);
        EXPECT_EQ(state(), step.state);
        EXPECT_EQ(postmap_test::exists(kUploadedKey), step.uploadLeft);
    }
}

}  // namespace
