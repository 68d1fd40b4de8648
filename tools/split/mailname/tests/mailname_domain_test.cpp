// mxadm-mailname's commands on a mail domain and its domain aliases, run as
// the panel runs them in the sandbox, with the session mail data from
// options or from the JSON document on stdin: each run's exit status and
// outputs, then the whole mail state (tables as the real postmap dumps them,
// passwd.db and handlers.db rows, the mail root). The policy for mail to
// unknown names, and every name, is checked before anything changes.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/authdb_support.h"
#include "mail/handlersdb/handlers_db.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/MailState.h"
#include "tests/support/IdleStdinRun.h"
#include "tests/support/golden.h"

namespace {

using halvo::testing::golden;
using halvo::testing::ProgramRun;
using mail_state::fatal;
using mail_state::joined;
using mail_state::MailState;
using mail_state::standardNames;
using mail_state::transcript;

// Expected states are built from this lower-case spelling, while several commands and the session
// document write Example.COM or EXAMPLE.com. A command that stored a name as it was typed would
// therefore fail the state comparison.
const std::string kDomain = "example.com";
// Exit status 0 with both outputs empty. Comparing a whole transcript with it also catches a stray
// message from a command that otherwise succeeds.
const std::string kOk = transcript(0, "", "");

// What the panel knows of example.com: its mailname info with the mail
// alias hello, and its domain aliases.
enum class Source { Options, Document };

// Runs one command with the same session data given in one of two forms. The argument list is
// taken by value because the options form appends to it, which leaves the caller's step unchanged
// for the second pass.
ProgramRun runMailname(Source source, const std::vector<std::string>& aliases, std::vector<std::string> arguments)
{
    std::string input;
    // The options form leaves stdin empty and puts the data on the command line: alias.example and
    // other.example become --domain-aliases=alias.example,other.example.
    if (source == Source::Options) {
        std::string list;
        for (const std::string& alias : aliases)
            list += (list.empty() ? "" : ",") + alias;
        // Without aliases the option is left out altogether rather than passed with an empty
        // value.
        if (!list.empty())
            arguments.push_back("--domain-aliases=" + list);
        // The options name info and hello side by side as two addresses, while the document below
        // nests hello under info as its alias. Both forms must lead to the same mail state.
        arguments.push_back("--mail-addresses=info,hello");
    } else {
        std::string list;
        for (const std::string& alias : aliases)
            list += std::string(list.empty() ? "" : ", ") + "\"" + alias + "\"";
        // The domain is in mixed case here, so the document pass also depends on the tool matching
        // it with the name on the command line whatever the case.
        input = "{\"domain\": {\"name\": \"Example.COM\", \"dom_aliases\": [" + list +
                "], \"mails\": [{\"name\": \"info\", \"aliases\": [\"hello\"]}]}}";
    }
    return halvo::testing::runProgram(HALVO_MXADM_MAILNAME, arguments, input);
}

// The domain as the commands leave it; its mailname info is always there.
struct Model {
    bool on = true;
    // Names in lower case, as the tables hold them, even where a step passes Alias.Example.
    std::vector<std::string> aliases;
    // Kept apart from the switch: state() adds these whether the domain is on or off, so turning
    // it off must not lose a policy.
    std::vector<std::string> policies;   // virtual records of the policies
    // No step takes a record out of this list. The one for other.example is expected to outlive
    // its alias, and the domain too.
    std::vector<std::string> bounces;    // aliases records
    // Decides the enabled flag of an alias's handler copies in state(). A later turn-on does not
    // change that flag, so it has to be remembered here.
    std::vector<std::string> addedOff;   // aliases added while the domain was off
    bool removed = false;

    // Builds the complete expected state from the few facts above. Tests compare its text with
    // that of the real state, so a record left behind fails a step just as a missing one does.
    MailState state() const
    {
        MailState state;
        // After a removal the aliases records are what is left; each other part of the state stays
        // empty, as it is default-made.
        if (removed) {
            state.aliases = bounces;
            return state;
        }
        // Turning the domain off drops its virtual domain entry and its standard names. The
        // forward from hello, the mailbox entry and the mail directory stay, so they are added
        // outside this branch.
        if (on) {
            state.virtualDomains = {kDomain + "\t" + kDomain + "/"};
            state.virtualRecords = standardNames(kDomain);
        }
        state.virtualRecords.push_back("hello@" + kDomain + "\tinfo@" + kDomain);
        // An alias keeps its marker only while its domain is on.
        for (const std::string& alias : aliases) {
            state.virtualRecords = joined({state.virtualRecords, standardNames(alias),
                                           {"hello@" + alias + "\tinfo@" + kDomain,
                                            "info@" + alias + "\tinfo@" + kDomain}});
            if (on)
                state.virtualRecords.push_back(alias + "\t1");
        }
        state.virtualRecords = joined({state.virtualRecords, policies});
        // There is one mailbox however many aliases there are, since their addresses forward to
        // it.
        state.vmailbox = {"info@" + kDomain + "\t" + kDomain + "/info/Maildir/"};
        state.aliases = bounces;
        // The value is the number stored in passwd.db, 0 for on and 1 for off, the reverse of the
        // handlers' flag. The map puts the rows in name order, so alias.example comes before
        // example.com.
        std::map<std::string, int> domains = {{kDomain, on ? 0 : 1}};
        for (const std::string& alias : aliases)
            domains[alias] = on ? 0 : 1;
        for (const auto& domain : domains) {
            state.passwdDomains += domain.first + "|" + std::to_string(domain.second) + "\n";
            // Each domain gets two rows, so three aliases beside example.com make four domain rows
            // and eight user rows. The row of hello carries the same password hash as the row of
            // info.
            for (const char* name : {"hello", "info"})
                state.passwdUsers += std::string(name) + "@" + domain.first + "|NULL|$1$salt$infohash|0|" +
                                     std::to_string(domain.second) + "\n";
        }
        // The domain's own handlers follow its switch; the aliases' copies
        // stay as they were copied, disabled from a domain that was off.
        state.handlers = {kDomain + "|spam|" + (on ? "1" : "0"),
                          "info@" + kDomain + "|autoresponder|" + (on ? "1" : "0")};
        for (const std::string& alias : aliases) {
            // For example, alias.example, added while the domain was on, keeps 1 through a
            // turn-off, and third.example, added while it was off, keeps 0 even after the turn-on.
            const std::string enabled =
                std::find(addedOff.begin(), addedOff.end(), alias) == addedOff.end() ? "1" : "0";
            state.handlers =
                joined({state.handlers, {alias + "|spam|" + enabled, "info@" + alias + "|autoresponder|" + enabled}});
        }
        // The first entry is made by --add-domain; the two below it come with the mailname.
        // Aliases have no directory of their own.
        state.mailRoot = {kDomain + "/ 0750 popuser:popuser", kDomain + "/info/ 0755 root:root",
                          kDomain + "/info/Maildir/ 0755 root:root"};
        return state;
    }
};

// Session data for a domain that is still empty. The fixture has it ready on stdin, and the
// waiting test hands it over late.
std::string addDocument()
{
    return "{\"domain\": {\"name\": \"example.com\", \"dom_aliases\": [], \"mails\": []}}";
}

class MailnameDomain : public postmap_test::MapDirTest {
protected:
    // The framework calls this once per test and the loops below call it again for each pass, so
    // it has to bring the system back from whatever state the pass before left.
    void SetUp() override
    {
        MapDirTest::SetUp();
        mail_state::resetMailSystem();
    }

    // example.com added by the tool, with the mailname the panel made since.
    static void addDomainWithMailname()
    {
        // A failed ASSERT leaves this helper and not the calling test: the mailname is then not
        // added, and the state comparison that follows in the caller fails as well.
        ASSERT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM_MAILNAME,
                                                        {"--add-domain", "--domain-name=Example.COM"}, addDocument())),
                  kOk);
        mail_state::addMailnameInfo(kDomain);
    }
};

// One command in the life of the domain, with the change it is expected to make to the model.
struct Step {
    const char* title;
    std::vector<std::string> arguments;
    // The aliases as they stand before the command: one being added is not listed yet, and one
    // being removed or renamed still has its old name here.
    std::vector<std::string> sessionAliases;
    // Prepares the system just before the command and may be null. What it does is not put into
    // the model, so the command must undo it.
    std::function<void()> before;
    std::function<void(Model&)> change;
};

// The steps form one history: each starts from the state the one before left, and the model is
// carried along. Moving or dropping a step changes what the later ones must expect, and one wrong
// state can make the following steps fail too.
TEST_F(MailnameDomain, DomainLifeAsThePanelRunsIt)
{
    // The six backslashes of the literal are three in the record, in front of the blank in the
    // phrase "Gone away"; the record also keeps its own double quotes.
    const std::string bounce = "\"|/usr/lib/halvo-9.0/mxreturn Gone\\\\\\ away\"";
    const std::vector<std::string> twoAliases = {"alias.example", "other.example"};
    const std::vector<Step> steps = {
        {"turned off", {"--turn-off-domain", "--domain-name=example.com"}, {}, nullptr,
         [](Model& m) { m.on = false; }},
        {"turned on", {"--turn-on-domain", "--domain-name=EXAMPLE.com"}, {}, nullptr, [](Model& m) { m.on = true; }},
        {"an alias forwarding unknown names",
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=Alias.Example", "--set-catchall",
          "--email=info@example.com"},
         {}, nullptr,
         [](Model& m) {
             m.aliases.push_back("alias.example");
             // The empty local part before the @ makes this the record for names the alias does
             // not know.
             m.policies.push_back("@alias.example\tinfo@example.com");
         }},
        {"an alias bouncing them: bounce wins over catch-all",
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=other.example", "--set-catchall",
          "--email=info@example.com", "--set-bounce", "--phrase=Gone away"},
         {"alias.example"}, nullptr,
         [bounce](Model& m) {
             m.aliases.push_back("other.example");
             m.policies.push_back("@other.example\t_halvo_bounce_other.example@localhost.localdomain");
             m.bounces.push_back("_halvo_bounce_other.example\t" + bounce);
         }},
        {"turned off with both aliases", {"--turn-off-domain", "--domain-name=example.com"}, twoAliases, nullptr,
         [](Model& m) { m.on = false; }},
        // An alias added while the domain is off is left as the turn-off
        // leaves the others, and comes in with the turn-on.
        {"a third alias added while the domain is off",
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=third.example", "--set-reject"},
         twoAliases, nullptr,
         [](Model& m) {
             // --set-reject adds no record of its own, so the model gains the alias alone, noted
             // as added while off.
             m.aliases.push_back("third.example");
             m.addedOff.push_back("third.example");
         }},
        {"turned on with all three aliases", {"--turn-on-domain", "--domain-name=example.com"},
         {"alias.example", "other.example", "third.example"}, nullptr, [](Model& m) { m.on = true; }},
        {"the third alias removed",
         {"--del-domain-alias", "--domain-name=example.com", "--domain-alias-name=third.example"},
         {"alias.example", "other.example", "third.example"}, nullptr,
         [twoAliases](Model& m) {
             m.aliases = twoAliases;
             m.addedOff.clear();
         }},
        {"turned off with both aliases again", {"--turn-off-domain", "--domain-name=example.com"}, twoAliases,
         nullptr, [](Model& m) { m.on = false; }},
        {"turned on with both aliases", {"--turn-on-domain", "--domain-name=example.com"}, twoAliases, nullptr,
         [](Model& m) { m.on = true; }},
        {"an alias renamed, rejecting unknown names: nothing recorded for it",
         {"--rename-domain-alias", "--domain-name=example.com", "--old-domain-alias-name=alias.example",
          "--new-domain-alias-name=renamed.example", "--set-reject"},
         twoAliases, nullptr,
         [](Model& m) {
             // The catch-all that alias.example had follows it to the new name: --set-reject
             // neither adds a record nor drops this one.
             m.aliases = {"other.example", "renamed.example"};
             m.policies = {"@other.example\t_halvo_bounce_other.example@localhost.localdomain",
                           "@renamed.example\tinfo@example.com"};
         }},
        {"an alias removed with every handler in its domain part",
         {"--del-domain-alias", "--domain-name=example.com", "--domain-alias-name=other.example"},
         {"other.example", "renamed.example"},
         [] {
             // sales is no mailname of the domain, so the handler goes only if the removal picks
             // rows by the domain part of the address rather than by the names in the session
             // data. An empty result from exec() means the insert worked.
             EXPECT_EQ(authdb_test::exec(HANDLERS_DB_DEFAULT_PATH,
                                         "INSERT INTO handlers (queue, type, enabled, priority, name, address, "
                                         "executable, context) VALUES (2, 1, 1, 90, 'autoresponder', "
                                         "'sales@other.example', '/usr/local/oxa/ar', 'none');"),
                       "");
         },
         [](Model& m) {
             // The virtual record of the bounce goes with the alias, while its aliases record
             // stays in m.bounces.
             m.aliases = {"renamed.example"};
             m.policies = {"@renamed.example\tinfo@example.com"};
         }},
        {"the last alias removed",
         {"--del-domain-alias", "--domain-name=example.com", "--domain-alias-name=renamed.example"},
         {"renamed.example"}, nullptr,
         [](Model& m) {
             m.aliases.clear();
             m.policies.clear();
         }},
        {"the domain removed", {"--remove-domain", "--domain-name=example.com"}, {}, nullptr,
         [](Model& m) { m.removed = true; }},
    };

    // The whole history is run once for each form of the session data, with the same expected
    // states.
    for (const Source source : {Source::Options, Source::Document}) {
        SetUp();
        addDomainWithMailname();
        Model model;
        // Checked before the first step, so that a bad start is not taken for a fault of the
        // turn-off.
        EXPECT_EQ(mail_state::currentState().text(), model.state().text());
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(source == Source::Options ? "options: " : "document: ") + step.title);
            if (step.before)
                step.before();
            step.change(model);
            EXPECT_EQ(transcript(runMailname(source, step.sessionAliases, step.arguments)), kOk);
            EXPECT_EQ(mail_state::currentState().text(), model.state().text());
        }
    }
}

// Each refusal starts from example.com with its mailname and the alias
// alias.example, and leaves everything as it was.
TEST_F(MailnameDomain, RefusalsChangeNothing)
{
    const std::string noPolicy =
        "halvo::mail::mxadm_commands::MissingMandatoryOption(mandatory option \"--set-bounce\" or "
        "\"--set-catchall\" or \"--set-reject\" is not specified)";
    // The fatal line is expected on both outputs, and stderr has the logged explanation in front
    // of it.
    const auto noPolicyRun = [noPolicy] {
        const std::string line = "Fatal error: " + noPolicy + "\n";
        return transcript(1, line,
                          "mxadm[PID]: Action for notexisting mail names is not specified "
                          "(--set-bounce/--set-catchall/--set-reject)\n" + line);
    };
    // This list and the next carry their session options themselves and stop short of a policy.
    // The catch-all cases append theirs with joined().
    const std::vector<std::string> addAlias = {"--add-domain-alias", "--domain-name=example.com",
                                               "--domain-alias-name=new.example", "--mail-addresses=info,hello"};
    const std::vector<std::string> renameAlias = {
        "--rename-domain-alias", "--domain-name=example.com", "--old-domain-alias-name=alias.example",
        "--new-domain-alias-name=new.example", "--domain-aliases=alias.example", "--mail-addresses=info,hello"};
    const std::string unreadable =
        "Fatal error: std::runtime_error(Failed to read and parse session mail data from STDIN. See mail log for "
        "details.)\n";
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string transcript;
    } cases[] = {
        {"a new alias without a policy", addAlias, noPolicyRun()},
        {"a renamed alias without a policy", renameAlias, noPolicyRun()},
        {"a catch-all without an address", joined({addAlias, {"--set-catchall"}}),
         fatal("boost::wrapexcept<boost::bad_any_cast>(boost::bad_any_cast: failed conversion using "
               "boost::any_cast)")},
        {"a catch-all with an empty address", joined({renameAlias, {"--set-catchall", "--email", ""}}),
         fatal("halvo::mail::mxadm_commands::MissingMandatoryOption(mandatory option \"--email\" is not "
               "specified)")},
        {"a catch-all address with a blank", joined({addAlias, {"--set-catchall", "--email=a b@example.com"}}),
         fatal("std::runtime_error(a b@example.com - e-mail address has incorrect format.)")},
        {"a bad alias name",
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=under_score.example", "--set-reject",
          "--mail-addresses=info"},
         fatal("std::runtime_error(under_score.example - domain has incorrect format.)")},
        {"a path for the unused domain of an alias removal",
         {"--del-domain-alias", "--domain-name=../example.com", "--domain-alias-name=alias.example",
          "--mail-addresses=info"},
         fatal("halvo::idn::IdnaError(Invalid length)")},
        {"a bad alias in the session options",
         {"--turn-off-domain", "--domain-name=example.com", "--domain-aliases=alias.example,a%b.example"},
         fatal("std::runtime_error(a%b.example - domain has incorrect format.)")},
        {"stdin at its end instead of the session data", {"--remove-domain", "--domain-name=example.com"},
         transcript(1, unreadable,
                    "mxadm[PID]: Session mail DB info parsing error: JSON object is expected. Error occured at offset "
                    "0, character '\\x00'. \n" + unreadable)},
    };
    // A fresh system for each case keeps a refusal that did change something from spoiling the
    // cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        addDomainWithMailname();
        // --set-reject is used because it records nothing, which lets the model below describe the
        // start with the alias alone.
        ASSERT_EQ(transcript(runMailname(Source::Options, {},
                                         {"--add-domain-alias", "--domain-name=example.com",
                                          "--domain-alias-name=alias.example", "--set-reject"})),
                  kOk);
        Model model;
        model.aliases = {"alias.example"};
        // ASSERT, because comparing the states after the refusal proves nothing if the start was
        // already different.
        ASSERT_EQ(mail_state::currentState().text(), model.state().text());
        // Run directly and not through runMailname(), which would add session options. The last
        // case depends on having none: the tool then turns to stdin and finds it empty.
        EXPECT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM_MAILNAME, c.arguments)), c.transcript);
        EXPECT_EQ(mail_state::currentState().text(), model.state().text());
    }
}

// Without a document waiting on stdin, --add-domain asks for one and adds
// the domain only once it has come.
TEST_F(MailnameDomain, AddDomainAsksForTheDocumentAndWaits)
{
    const std::string request = session_test::kRequestLines;
    const session_test::IdleStdinRun idle = session_test::runWithIdleStdin(
        {HALVO_MXADM_MAILNAME, "--add-domain", "--domain-name=example.com", "--disk-quota=1048576"}, request,
        addDocument());
    // The transcript shows what was printed but not when, so the request coming first and the wait
    // after it need these two checks.
    EXPECT_TRUE(idle.requestSeen);
    EXPECT_TRUE(idle.quietBeforeDocument);
    // Here the request lines are expected on stdout. Runs that find their document waiting must
    // print nothing.
    EXPECT_EQ(transcript(idle.run), transcript(0, request, ""));
    // Filled by hand because Model takes the mailname info for granted. A new domain has no
    // passwd.db or handlers.db rows yet, and the quota option shows nowhere in this state.
    MailState added;
    added.virtualDomains = {kDomain + "\t" + kDomain + "/"};
    added.virtualRecords = standardNames(kDomain);
    added.mailRoot = {kDomain + "/ 0750 popuser:popuser"};
    EXPECT_EQ(mail_state::currentState().text(), added.text());
}

// No names, policy or session data are given, so --help has to be answered before the checks that
// refuse the same command elsewhere.
TEST_F(MailnameDomain, HelpOfACommandWithThePolicyOptions)
{
    const std::string help = golden("rename-domain-alias-help.txt");
    EXPECT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM_MAILNAME, {"--rename-domain-alias", "--help"})),
              transcript(0, help, ""));
}

}  // namespace
