// mxadm-mailname --rename-domain in the sandbox, with rename plug-ins built
// by the project placed in /usr/lib/halvo-9.0/movehooks: the run's exit
// status and outputs, the plug-ins' log and the whole mail state after it.
// A rename that succeeds leaves the state of the domain under its new name;
// one that fails at any step leaves the state under the old name, passwd.db
// and handlers.db included (plug-ins that have run keep their change).
#include <dirent.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/authdb_support.h"
#include "mail/handlersdb/handlers_db.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/MailState.h"

namespace {

using mail_state::joined;
using mail_state::MailState;
using mail_state::transcript;

const std::string kPlugins = "/usr/lib/halvo-9.0/movehooks";
const std::string kOld = "example.com";
// The lower-case form that the state and the plug-in log must show, although most cases ask for
// Renamed.EXAMPLE.
const std::string kNew = "renamed.example";

// example.com with its mailname info, as the panel would have made it, under
// the name domain.
MailState stateOf(const std::string& domain)
{
    // One builder serves both names, so a finished rename has to equal the old state in all but
    // the name: the same password hash, switches, owners and modes.
    MailState state;
    state.virtualDomains = {domain + "\t" + domain + "/"};
    state.virtualRecords = joined({mail_state::standardNames(domain), {"hello@" + domain + "\tinfo@" + domain}});
    state.vmailbox = {"info@" + domain + "\t" + domain + "/info/Maildir/"};
    state.passwdDomains = domain + "|0\n";
    for (const char* name : {"hello", "info"})
        state.passwdUsers += std::string(name) + "@" + domain + "|NULL|$1$salt$infohash|0|0\n";
    state.handlers = {domain + "|spam|1", "info@" + domain + "|autoresponder|1"};
    state.mailRoot = {domain + "/ 0750 popuser:popuser", domain + "/info/ 0755 root:root",
                      domain + "/info/Maildir/ 0755 root:root"};
    return state;
}

// A log that does not exist reads as an empty string. As SetUp() removes the file, an empty result
// means that no plug-in wrote to it.
std::string pluginLog()
{
    std::ifstream in(RENAME_PLUGIN_LOG);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries of the plug-in directory in the order readdir() gives them,
// which is the order the runner takes them in.
std::vector<std::string> pluginOrder()
{
    std::vector<std::string> names;
    DIR* directory = opendir(kPlugins.c_str());
    // An empty list is the right answer for the cases that remove the directory or put a file in
    // its place, since opendir() fails on both.
    if (directory == nullptr)
        return names;
    // The list includes "." and ".." and whatever else lies there; callsBefore() counts by name
    // and passes over them.
    while (const struct dirent* entry = readdir(directory))
        names.push_back(entry->d_name);
    closedir(directory);
    return names;
}

// One built object can stand under several names. The name matters, because callsBefore() takes
// those that begin with "rename" for the copies that log. copy_file() throws if the name is
// already taken.
void placePlugin(const char* built, const std::string& name)
{
    std::filesystem::copy_file(built, kPlugins + "/" + name);
}

// The plug-in put inside is the failing one, so a runner that did look into the folder would fail
// the run and be noticed.
void placeFolder(const std::string& name)
{
    std::filesystem::create_directory(kPlugins + "/" + name);
    // Inside a folder a plug-in is not looked for.
    std::filesystem::copy_file(RENAME_PLUGIN_FAILS, kPlugins + "/" + name + "/fails.so");
}

// Its text is no shared object, so the attempt to load it ends in the "invalid ELF header" warning
// that the case expects.
void placeTextFile(const std::string& name)
{
    postmap_test::writeFile(kPlugins + "/" + name,
                            "Notes of the services that take part in a domain rename; no code in here.\n");
}

// The tool's last line for a fatal error. Cases expect it as the whole of stdout and again at the
// end of stderr.
std::string fatalReport(const std::string& report)
{
    return "Fatal error: " + report + "\n";
}

// The same report ends a run whether a plug-in failed, a plug-in crashed or the plug-in directory
// could not be used; the text before it on stderr tells them apart.
const std::string kServicesFailed = fatalReport("halvo::mail::postfix::PostfixError(unable to rename some of services)");

class DomainRename : public postmap_test::MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        // The crashing plug-in leaves no core file behind.
        const struct rlimit noCore = {0, 0};
        // Child processes inherit the limit, so setting it here reaches the tool and the plug-ins
        // it runs. With the hard limit at 0 too, later calls merely set the same values again.
        ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
        mail_state::resetMailSystem();
        // Clears whatever the last case left at this path: a directory with plug-ins, a plain file
        // or nothing at all.
        std::filesystem::remove_all(kPlugins);
        std::filesystem::create_directories(kPlugins);
        // The log has to go as well: its content is compared after the run, and one case's postmap
        // script starts refusing as soon as the file exists.
        std::filesystem::remove(RENAME_PLUGIN_LOG);
        const halvo::testing::ProgramRun added = halvo::testing::runProgram(
            HALVO_MXADM_MAILNAME, {"--add-domain", "--domain-name=" + kOld},
            "{\"domain\": {\"name\": \"example.com\", \"dom_aliases\": [], \"mails\": []}}");
        ASSERT_EQ(transcript(added), transcript(0, "", ""));
        mail_state::addMailnameInfo(kOld);
    }
};

// What a case expects, given the plug-in directory's order.
struct Expected {
    int status;
    std::string out;
    std::string err;
    std::string log;          // of the plug-ins that renamed
    // Picks the name that the tables, passwd.db, the handlers and the mail directory are expected
    // under, through stateOf().
    std::string domainState;  // kOld or kNew
    // The defaults on this and the next member let most cases give just the first five values.
    std::vector<std::string> moreMailRoot = {};  // beside the domain's tree
    // Empty means "as in stateOf()", so a case cannot use it to expect that no handlers are left.
    std::vector<std::string> handlers = {};      // when not the domain's own
};

struct Case {
    const char* title;
    std::vector<std::string> arguments;  // after --rename-domain
    // Runs after SetUp() and may be null, which leaves the plug-in directory empty.
    std::function<void()> prepare;
    // A function and not a value, because how many plug-ins run before a failing one depends on
    // the directory order, known only once prepare has placed them.
    std::function<Expected(const std::vector<std::string>& order)> expected;
    // A stand-in postmap's script for the run, none when empty.
    std::string postmap = "";
};

// Each renaming copy adds one such line when it is called, so the number of lines in the log is
// the number of calls.
const std::string kCalled = kOld + " -> " + kNew + "\n";

// A plug-in log line for every renaming copy ("rename<n>.so") that comes
// before `stop` in the order, or all of them without a stop.
std::string callsBefore(const std::vector<std::string>& order, const std::string& stop)
{
    // With the order rename2.so, fails.so, rename1.so, rename3.so and the stop fails.so, the
    // result is one line. A stop that is not in the order gives three.
    std::string log;
    for (const std::string& name : order) {
        if (name == stop)
            break;
        // rfind() with position 0 can match only at the start, so this is a test for the prefix.
        if (name.rfind("rename", 0) == 0)
            log += kCalled;
    }
    return log;
}

TEST_F(DomainRename, EachOutcomeLeavesOneWholeState)
{
    const std::vector<std::string> names = {"--old-domain-name=" + kOld, "--new-domain-name=Renamed.EXAMPLE"};
    // Three copies, so that a failing plug-in can come before, between or after renaming ones, as
    // the directory happens to order them.
    const auto placeRenaming = [] {
        for (const char* name : {"rename1.so", "rename2.so", "rename3.so"})
            placePlugin(RENAME_PLUGIN_SUCCEEDS, name);
    };
    // Returns a function that sets the trigger, so that it can run after SetUp() has renewed the
    // databases. RAISE(ABORT) fails the statement with this message, which then shows up in the
    // tool's report.
    const auto trigger = [](const std::string& path, const std::string& when) {
        return [path, when] {
            EXPECT_EQ(authdb_test::exec(path, "CREATE TRIGGER refuse " + when +
                                                  " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"),
                      "");
        };
    };
    const std::string textFile = kPlugins + "/notes.txt";
    // The pattern holds back addresses that end in the new name, for the domain itself and for
    // info@ alike. Rows under the old name can still be written.
    const auto refuseNewHandlers = [placeRenaming, trigger] {
        placeRenaming();
        trigger(HANDLERS_DB_DEFAULT_PATH, "BEFORE INSERT ON handlers WHEN NEW.address LIKE '%" + kNew + "'")();
    };
    const std::string handlersReport =
        fatalReport("halvo::mail::postfix::PostfixError(Unable to move domain handlers)");
    const std::string refusedCopy =
        "mxadm[PID]: Unable to execute insert record into handlers database: refused by the test\n";
    // The domain has two handlers, its spam handler and the autoresponder of info. Both copies are
    // tried and refused, which makes two lines before the summary.
    const std::string refusedCopies =
        refusedCopy + refusedCopy + "mxadm[PID]: Unable to add records into handlers database\n";
    const std::vector<Case> cases = {
        {"no plug-ins", names, nullptr,
         [](const std::vector<std::string>&) { return Expected{0, "", "", "", kNew}; }},
        {"plug-ins that rename, beside a text file, an object without the entry point and a folder", names,
         [placeRenaming] {
             // None of the odd entries stops the run, so three calls are logged whatever the
             // directory order.
             placeRenaming();
             placeTextFile("notes.txt");
             placePlugin(RENAME_PLUGIN_WITHOUT_ENTRY, "without-entry.so");
             placeFolder("folder");
         },
         [textFile](const std::vector<std::string>&) {
             // The object without the entry point is reported below LOG_WARNING's rank: not shown.
             return Expected{0, "", "cannop load '" + textFile + "' plugin: " + textFile + ": invalid ELF header",
                             kCalled + kCalled + kCalled, kNew};
         }},
        {"a plug-in that fails stops the run", names,
         [placeRenaming] {
             placeRenaming();
             placePlugin(RENAME_PLUGIN_FAILS, "fails.so");
         },
         [](const std::vector<std::string>& order) {
             // Copies that come after fails.so are not called. The mail state returns to the old
             // name, while the log keeps the lines of the copies that ran before it.
             return Expected{1, kServicesFailed, "plugin 'fails.so' failed with status '1'\n" + kServicesFailed,
                             callsBefore(order, "fails.so"), kOld};
         }},
        {"a plug-in that crashes stops the run", names,
         [placeRenaming] {
             placeRenaming();
             placePlugin(RENAME_PLUGIN_CRASHES, "crashes.so");
         },
         [](const std::vector<std::string>& order) {
             // The crash is reported by its signal and then counted as status 1. The tool outlives
             // it and puts the old name back, so the plug-in must run in a process of its own.
             return Expected{1, kServicesFailed,
                             "child killed by signal: 11\nplugin 'crashes.so' failed with status '1'\n" +
                                 kServicesFailed,
                             callsBefore(order, "crashes.so"), kOld};
         }},
        {"no plug-in directory", names, [] { std::filesystem::remove_all(kPlugins); },
         [](const std::vector<std::string>&) {
             // A missing directory is an error, while an empty one is not. The directory message
             // has no line end, so the fatal report follows on the same line.
             return Expected{1, kServicesFailed,
                             "plugin directory '" + kPlugins + "' not exists or not directory" + kServicesFailed, "",
                             kOld};
         }},
        {"a file in place of the plug-in directory", names,
         [] {
             std::filesystem::remove_all(kPlugins);
             postmap_test::writeFile(kPlugins, "no directory\n");
         },
         [](const std::vector<std::string>&) {
             return Expected{1, kServicesFailed,
                             "plugin directory '" + kPlugins + "' not exists or not directory" + kServicesFailed, "",
                             kOld};
         }},
        {"passwd.db refuses the new name", names,
         [placeRenaming, trigger] {
             // The plug-ins are in place but the log must stay empty: passwd.db is changed before
             // they are called, so a refusal there stops the rename without telling them.
             placeRenaming();
             trigger(mail_state::kPasswdDb, "BEFORE UPDATE ON domains")();
         },
         [](const std::vector<std::string>&) {
             const std::string report = fatalReport(
                 "halvo::mail::postfix::PostfixAuthenticationDBError(unable to update domain name in mail "
                 "authentication database)");
             return Expected{1, report,
                             "mxadm[PID]: Unable to execute the mail domain authorization name change query: " + kOld +
                                 ": refused by the test\n" + report,
                             "", kOld};
         }},
        {"handlers.db refuses the copies", names,
         refuseNewHandlers,
         [refusedCopies, handlersReport](const std::vector<std::string>&) {
             // The plug-ins come before the handlers, so all three have logged their call by the
             // time the copies are refused, and the rest goes back to the old name.
             return Expected{1, handlersReport, refusedCopies + handlersReport, kCalled + kCalled + kCalled, kOld};
         }},
        {"handlers.db keeps the old rows", names,
         [placeRenaming, trigger] {
             placeRenaming();
             // By now the copies under the new name exist, and they have to be taken out again to
             // restore the old state. The trigger allows that, since renamed.example does not end
             // in example.com.
             trigger(HANDLERS_DB_DEFAULT_PATH, "BEFORE DELETE ON handlers WHEN OLD.address LIKE '%" + kOld + "'")();
         },
         [handlersReport](const std::vector<std::string>&) {
             return Expected{1, handlersReport,
                             "mxadm[PID]: Unable to execute delete record from handlers database: refused by the "
                             "test\nmxadm[PID]: Unable to add records into handlers database\n" + handlersReport,
                             kCalled + kCalled + kCalled, kOld};
         }},
        {"the tables cannot be given their old name back", names,
         refuseNewHandlers,
         [refusedCopies, handlersReport](const std::vector<std::string>&) {
             // Left under the new name, passwd.db too; the handlers could not follow.
             return Expected{1, handlersReport,
                             refusedCopies +
                                 "mxadm[PID]: Unable to properly restore Postfix Virtual Domains Database used by "
                                 "Halvo\n" + handlersReport,
                             kCalled + kCalled + kCalled, kNew, {}, stateOf(kOld).handlers};
         },
         // Once the plug-ins have run, every postmap run fails.
         "if [ -e " RENAME_PLUGIN_LOG " ]; then echo 'postmap: fatal: refused by the test' >&2; exit 1; fi\n"
         "exec " + postmap_test::StandInPostmap::realPostmap() + " \"$@\""},
        {"the new name is in use", names,
         [placeRenaming] {
             placeRenaming();
             // A directory in the mail root is enough to make the new name count as taken; no
             // table has to mention it.
             std::filesystem::create_directory(std::string(mail_state::kMailRoot) + "/" + kNew);
         },
         [](const std::vector<std::string>&) {
             const std::string report = "unable to rename domain " + kOld + " to " + kNew + ": the directory " +
                                        mail_state::kMailRoot + "/" + kNew + " already exists\n";
             // This report comes without the "Fatal error:" prefix. The directory made above must
             // still be there afterwards, hence the extra entry.
             return Expected{1, report, report, "", kOld, {kNew + "/ 0755 root:root"}};
         }},
        {"a new name that is no domain", {"--old-domain-name=" + kOld, "--new-domain-name=under_score.example"},
         placeRenaming,
         [](const std::vector<std::string>&) {
             // The name is checked before any step, so the plug-ins placed for this case must not
             // be called.
             const std::string report =
                 fatalReport("std::runtime_error(under_score.example - domain has incorrect format.)");
             return Expected{1, report, report, "", kOld};
         }},
        {"the old name in capitals is the domain's own", {"--old-domain-name=" + kOld, "--new-domain-name=EXAMPLE.com"},
         placeRenaming, [](const std::vector<std::string>&) { return Expected{0, "", "", "", kOld}; }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        if (c.prepare)
            c.prepare();
        // Has to follow prepare and come before the run, so that the order read is the one the
        // tool will meet.
        const Expected expected = c.expected(pluginOrder());
        MailState state = stateOf(expected.domainState);
        state.mailRoot = joined({state.mailRoot, expected.moreMailRoot});
        if (!expected.handlers.empty())
            state.handlers = expected.handlers;

        std::vector<std::string> arguments = {"--rename-domain"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        {
            std::unique_ptr<postmap_test::StandInPostmap> standIn;
            if (!c.postmap.empty())
                standIn = std::make_unique<postmap_test::StandInPostmap>(c.postmap);
            EXPECT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM_MAILNAME, arguments)),
                      transcript(expected.status, expected.out, expected.err));
        }
        // Checked apart from the mail state because a failed rename restores the state but does
        // not take back the calls.
        EXPECT_EQ(pluginLog(), expected.log);
        EXPECT_EQ(mail_state::currentState().text(), state.text());
    }
}

// A rename killed after any of its steps (HALVO_KILL_AFTER_STEP) is finished
// by the same command run again: the whole state under the new name, as
// after a rename that ran through, and passwd.db answers for the new name.
// The plug-ins are asked again by the run that finishes.
TEST_F(DomainRename, AKilledRenameIsFinishedByRunningItAgain)
{
    const std::vector<std::string> arguments = {"--rename-domain", "--old-domain-name=" + kOld,
                                                "--new-domain-name=" + kNew};
    // In the order the rename takes them, so that an entry's index plus one is the step number.
    // The names serve only to label failures.
    const char* const steps[] = {"virtual_domains", "virtual", "vmailbox", "the mail directory",
                                 "passwd.db", "the plug-ins", "the handler copies", "the domain's handlers deleted"};
    // Must match the place of "the plug-ins" in the list above, and moves if a step is added
    // before it.
    const size_t pluginsStep = 6;
    for (size_t step = 1; step <= std::size(steps); ++step) {
        SCOPED_TRACE(steps[step - 1]);
        SetUp();
        // A single copy, so that each run that reaches the plug-ins adds exactly one log line.
        placePlugin(RENAME_PLUGIN_SUCCEEDS, "rename1.so");
        // Set in the test's own environment, which the tool inherits. It has to be unset before
        // the second run, or that one would be killed as well.
        setenv("HALVO_KILL_AFTER_STEP", std::to_string(step).c_str(), 1);
        const halvo::testing::ProgramRun killed = halvo::testing::runProgram(HALVO_MXADM_MAILNAME, arguments);
        unsetenv("HALVO_KILL_AFTER_STEP");
        // Shows that the kill took place: a rename that ran through would give status 0, and the
        // second run would then have nothing to finish.
        EXPECT_EQ(transcript(killed), transcript(-1, "", ""));
        // After step 4 the mail directory already has the new name. The finishing run must take
        // this for its own earlier work and not refuse it, as it refuses a new name in use.
        EXPECT_EQ(transcript(halvo::testing::runProgram(HALVO_MXADM_MAILNAME, arguments)), transcript(0, "", ""));
        // Killed after steps 1 to 5, the first run has not reached the plug-ins, so the log holds
        // one line. From step 6 on both runs call them, which makes two.
        EXPECT_EQ(pluginLog(), step >= pluginsStep ? kCalled + kCalled : kCalled);
        EXPECT_EQ(mail_state::currentState().text(), stateOf(kNew).text());
        EXPECT_EQ(authdb_test::storedPassword("info@" + kNew), "1 info@" + kNew + "|$1$salt$infohash|1\n");
    }
}

}  // namespace
