// The module configuration on Debian's own master.cf inside the sandbox:
// services move between /etc/postfix/master.cf and the disabled file with
// their texts, everything else stays byte for byte, and the real postconf
// reads every result.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FSError.h"
#include "foundation/files/locked_file.h"
#include "tests/support/files_test_support.h"
#include "postfix/MasterCfModules.h"
#include "postfix/ServiceEntries.h"
#include "postfix/tests/master_cf_test_support.h"
#include "tests/support/postmap_test_support.h"

namespace {

using namespace halvo::mail::postfix;
using files_test::FullDirectory;
using files_test::read_file;
using files_test::write_file;

const std::string kMasterCf = "/etc/postfix/master.cf";

// Entries of Debian's master.cf: one line, with a continuation line, and of
// the unix-dgram type; and the lines postconf -M shows for them.
struct DebianService {
    std::string name;
    ModuleType type;
    std::string entry;
    std::string postconfLine;
};

const DebianService kSmtpServer = {
    "smtp", MODULE_INET, "smtp      inet  n       -       y       -       -       smtpd",
    "smtp       inet  n       -       y       -       -       smtpd\n"};
const DebianService kRelay = {
    "relay", MODULE_UNIX,
    "relay     unix  -       -       y       -       -       smtp\n"
    "        -o syslog_name=postfix/$service_name",
    "relay      unix  -       -       y       -       -       smtp -o syslog_name=postfix/$service_name\n"};
const DebianService kPostlog = {
    "postlog", MODULE_UNIX_DGRAM, "postlog   unix-dgram n  -       n       -       1       postlogd",
    "postlog    unix-dgram n  -       n       -       1       postlogd\n"};

// text without the one occurrence of part (which must be there).
std::string without(const std::string& text, const std::string& part)
{
    const std::string::size_type at = text.find(part);
    if (at == std::string::npos || text.find(part, at + 1) != std::string::npos)
        throw std::logic_error("not found once: " + part);
    return text.substr(0, at) + text.substr(at + part.size());
}

// The services as "postconf -M" lists them from /etc/postfix/master.cf; the
// run must succeed without a word on standard error.
std::string postconfServices()
{
    const postmap_test::Run run =
        postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-M"));
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    return run.out;
}

// The disabled file's text, or "(none)" when it does not exist.
std::string disabledFile()
{
    return files_test::exists(kMasterCfDisabledPath) ? read_file(kMasterCfDisabledPath) : "(none)";
}

ino_t inodeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Whether another holder could take the lock of path now (flock locks of two
// descriptors conflict within one process too).
bool lockFree(const std::string& path)
{
    locked_file* probe = try_lock_file(path.c_str(), 1);
    const bool free = lock_held(probe) != 0;
    close_locked_file(probe);
    return free;
}

// What a command tool does to switch a mail component on: move the existing
// entry back, or store the record when the service exists nowhere.
void switchOn(MasterCfModules& modules, const MasterCfModule& record)
{
    if (modules.hasModule(record.name, record.type, boost::logic::indeterminate))
        modules.enableModule(record.name, record.type);
    else
        modules.setModule(record, true);
}

// The text of the exception that call raises, or "(none)".
template <class Exception>
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(none)";
}

class MasterCfModulesTest : public ::testing::Test {
protected:
    // Every test starts from Debian's master.cf without a disabled file,
    // loaded afresh.
    void SetUp() override
    {
        ASSERT_TRUE(postmap_test::inSandbox()) << "run this test inside tests/sandbox/run";
        if (debian().empty()) {
            debian() = read_file(kMasterCf);
            debianServices() = postconfServices();
        }
        ASSERT_FALSE(debian().empty());
        write_file(kMasterCf, debian());
        ::unlink(kMasterCfDisabledPath);
        modules.load(true);
    }

    static std::string& debian()
    {
        static std::string text;
        return text;
    }

    static std::string& debianServices()
    {
        static std::string text;
        return text;
    }

    MasterCfModules& modules = MasterCfModules::instance();
};

TEST_F(MasterCfModulesTest, SwitchingOffAndOnMovesTheEntryTextAndLeavesTheRestByteForByte)
{
    EXPECT_EQ(kMasterCf, modules.masterCfPathName());
    for (const DebianService& service : {kSmtpServer, kRelay, kPostlog}) {
        SCOPED_TRACE(service.name);
        SetUp();
        const std::string left = without(debian(), service.entry + "\n");
        const std::string servicesLeft = without(debianServices(), service.postconfLine);

        modules.disableModule(service.name, service.type);
        EXPECT_FALSE(modules.hasModule(service.name, service.type, true));
        EXPECT_TRUE(modules.hasModule(service.name, service.type, false));
        EXPECT_TRUE(modules.save(false));
        EXPECT_EQ(left, read_file(kMasterCf));
        EXPECT_EQ(service.entry + "\n", disabledFile());
        EXPECT_EQ(servicesLeft, postconfServices());

        // The next program switches it on again.
        modules.load(true);
        const std::string record = master_cf_test::recordText(modules.getModule(service.name, service.type, false));
        modules.enableModule(service.name, service.type);
        EXPECT_TRUE(modules.save(false));
        // At the end of master.cf, after a blank line, as the file ended
        // with a line feed; the disabled file keeps the empty line of its
        // own.
        EXPECT_EQ(left + "\n" + service.entry + "\n", read_file(kMasterCf));
        EXPECT_EQ("\n", disabledFile());
        EXPECT_EQ(servicesLeft + service.postconfLine, postconfServices());
        modules.load(true);
        EXPECT_EQ(record, master_cf_test::recordText(
                              modules.getModule(service.name, service.type, boost::logic::indeterminate)));
        EXPECT_FALSE(modules.hasModule(service.name, service.type, false));
    }
}

TEST_F(MasterCfModulesTest, AnEmptyDisabledFileHoldsNoServices)
{
    // Switched off and on within one program, the service leaves the new
    // disabled file empty.
    modules.disableModule("relay", MODULE_UNIX);
    EXPECT_TRUE(modules.save(false));
    modules.enableModule("relay", MODULE_UNIX);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ("", disabledFile());

    modules.load(true);
    EXPECT_FALSE(modules.hasModule("relay", MODULE_UNIX, false));
    modules.disableModule("smtp", MODULE_INET);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(kSmtpServer.entry + "\n", disabledFile());

    // An empty master.cf is still refused.
    write_file(kMasterCf, "");
    EXPECT_EQ("unable to open " + kMasterCf, failureOf<std::exception>([this] { modules.load(true); }));
}

TEST_F(MasterCfModulesTest, SaveWritesWhatChangedAndTellsWhetherMasterCfWasWritten)
{
    const std::string smtpsLine = masterCfServiceLine(smtpsServiceEntry());
    struct Case {
        std::string what;
        std::function<void()> change;
        bool force;
        bool masterCfWritten;
        std::string masterCf;
        std::string disabled;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, false, false, debian(), "(none)"},
        {"switch on a service of master.cf", [this] { modules.enableModule("smtp", MODULE_INET); }, false,
         false, debian(), "(none)"},
        {"switch off a service that exists nowhere", [this] { modules.disableModule("smtps", MODULE_INET); },
         false, false, debian(), "(none)"},
        {"remove a service that exists nowhere", [this] { modules.removeModule("smtp", MODULE_FIFO); }, false,
         false, debian(), "(none)"},
        {"store a switched-off record", [this] { modules.setModule(smtpsServiceEntry(), false); }, false,
         false, debian(), smtpsLine + "\n"},
        {"remove a switched-off service",
         [this] {
             modules.setModule(smtpsServiceEntry(), false);
             ASSERT_FALSE(modules.save(false));
             modules.load(false);
             modules.removeModule("smtps", MODULE_INET);
         },
         false, false, debian(), ""},
        {"force without changes", [] {}, true, true, debian(), "(none)"},
        {"force with a disabled set",
         [this] {
             modules.setModule(smtpsServiceEntry(), false);
             ASSERT_FALSE(modules.save(false));
             modules.load(true);
         },
         true, true, debian(), smtpsLine + "\n"},
        {"remove a service of master.cf", [this] { modules.removeModule("relay", MODULE_UNIX); }, false, true,
         without(debian(), kRelay.entry + "\n"), "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const ino_t before = inodeOf(kMasterCf);
        c.change();
        const ino_t changed = inodeOf(kMasterCf);
        EXPECT_EQ(c.masterCfWritten, modules.save(c.force));
        EXPECT_EQ(c.masterCfWritten, inodeOf(kMasterCf) != changed);
        EXPECT_EQ(before, changed);
        EXPECT_EQ(c.masterCf, read_file(kMasterCf));
        EXPECT_EQ(c.disabled, disabledFile());
        // A second save has nothing left to write.
        EXPECT_FALSE(modules.save(false));
    }
}

TEST_F(MasterCfModulesTest, StandardRecordsHaveTheirServiceLines)
{
    const std::vector<std::pair<MasterCfModule, std::string>> cases = {
        {smtpServiceEntry(), "smtp inet n - n - - smtpd"},
        {smtpsServiceEntry(), "smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes"},
        {submissionServiceEntry(),
         "submission inet n - n - - smtpd -o smtpd_enforce_tls=yes -o smtpd_tls_security_level=encrypt "
         "-o smtpd_sasl_auth_enable=yes -o smtpd_client_restrictions=permit_sasl_authenticated,reject "
         "-o smtpd_sender_restrictions= "
         "-o smtpd_recipient_restrictions=permit_mynetworks,permit_sasl_authenticated,reject_unauth_destination"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, masterCfServiceLine(c.first));
    // Options stay with their settings, one element each.
    EXPECT_EQ("submission/inet n - n -1 -1 [smtpd|-o smtpd_enforce_tls=yes|-o smtpd_tls_security_level=encrypt|"
              "-o smtpd_sasl_auth_enable=yes|-o smtpd_client_restrictions=permit_sasl_authenticated,reject|"
              "-o smtpd_sender_restrictions=|-o smtpd_recipient_restrictions=permit_mynetworks,"
              "permit_sasl_authenticated,reject_unauth_destination]",
              master_cf_test::recordText(submissionServiceEntry()));
}

TEST_F(MasterCfModulesTest, SwitchingTheStandardServicesLeavesDebiansOwnSmtpEntries)
{
    const std::string smtpsLine = masterCfServiceLine(smtpsServiceEntry());
    const std::string submissionLine = masterCfServiceLine(submissionServiceEntry());
    const std::string postconfSmtps =
        "smtps      inet  n       -       n       -       -       smtpd -o smtpd_tls_wrappermode=yes\n";
    const std::string postconfSubmission =
        "submission inet  n       -       n       -       -       smtpd -o smtpd_enforce_tls=yes "
        "-o smtpd_tls_security_level=encrypt -o smtpd_sasl_auth_enable=yes "
        "-o smtpd_client_restrictions=permit_sasl_authenticated,reject -o smtpd_sender_restrictions= "
        "-o smtpd_recipient_restrictions=permit_mynetworks,permit_sasl_authenticated,reject_unauth_destination\n";

    // smtp exists: switching it on changes nothing.
    switchOn(modules, smtpServiceEntry());
    EXPECT_FALSE(modules.save(false));
    EXPECT_EQ(debian(), read_file(kMasterCf));

    // smtps and submission exist nowhere: their records are appended.
    modules.load(true);
    switchOn(modules, smtpsServiceEntry());
    switchOn(modules, submissionServiceEntry());
    EXPECT_TRUE(modules.save(false));
    const std::string withBoth = debian() + smtpsLine + "\n" + submissionLine + "\n";
    EXPECT_EQ(withBoth, read_file(kMasterCf));
    EXPECT_EQ("(none)", disabledFile());
    EXPECT_EQ(debianServices() + postconfSmtps + postconfSubmission, postconfServices());

    // Off and on again: Debian's smtp server entry travels as it is, never as
    // the record's line, and the smtp client entry (type unix) stays.
    modules.load(true);
    const auto off = [this](const MasterCfModule& record) { modules.disableModule(record.name, record.type); };
    off(smtpServiceEntry());
    off(submissionServiceEntry());
    EXPECT_TRUE(modules.save(false));
    const std::string withSmtps = without(without(withBoth, kSmtpServer.entry + "\n"), submissionLine + "\n");
    EXPECT_EQ(withSmtps, read_file(kMasterCf));
    EXPECT_EQ(kSmtpServer.entry + "\n" + submissionLine + "\n", disabledFile());
    EXPECT_EQ(without(debianServices(), kSmtpServer.postconfLine) + postconfSmtps, postconfServices());

    modules.load(true);
    switchOn(modules, submissionServiceEntry());
    switchOn(modules, smtpServiceEntry());
    EXPECT_TRUE(modules.save(false));
    // The first moved entry after a blank line, the second right after it.
    const std::string allOn = withSmtps + "\n" + submissionLine + "\n" + kSmtpServer.entry + "\n";
    EXPECT_EQ(allOn, read_file(kMasterCf));
    EXPECT_EQ("\n", disabledFile());
    EXPECT_EQ(without(debianServices(), kSmtpServer.postconfLine) + postconfSmtps + postconfSubmission +
                  kSmtpServer.postconfLine,
              postconfServices());

    // Switching off a service that is not in master.cf writes no record.
    modules.load(true);
    modules.removeModule("smtps", MODULE_INET);
    off(smtpsServiceEntry());
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(without(allOn, smtpsLine + "\n"), read_file(kMasterCf));
    EXPECT_EQ("\n", disabledFile());
}

TEST_F(MasterCfModulesTest, ASwitchedOffEntryComesBackWithItsOwnOptions)
{
    const std::string entry = "smtps     inet  n       -       y       -       -       smtpd\n"
                              "  -o syslog_name=postfix/smtps\n"
                              "# wrapper mode\n"
                              "  -o smtpd_tls_wrappermode=yes";
    write_file(kMasterCfDisabledPath, "# switched off\n" + entry + "\n");
    modules.load(true);
    switchOn(modules, smtpsServiceEntry());
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(debian() + "\n" + entry + "\n", read_file(kMasterCf));
    EXPECT_EQ("# switched off\n", disabledFile());
    EXPECT_EQ(debianServices() +
                  "smtps      inet  n       -       y       -       -       smtpd -o syslog_name=postfix/smtps "
                  "-o smtpd_tls_wrappermode=yes\n",
              postconfServices());
}

TEST_F(MasterCfModulesTest, StoredRecordsReplaceEntriesInTheirPlace)
{
    MasterCfModule relay;
    relay.name = "relay";
    relay.type = MODULE_UNIX;
    relay.command = {"smtp", "-o smtp_helo_timeout=5"};
    const std::string relayLine = "relay unix - - n - - smtp -o smtp_helo_timeout=5";
    const std::string::size_type relayAt = debian().find(kRelay.entry);
    const std::string withRelayLine =
        debian().substr(0, relayAt) + relayLine + debian().substr(relayAt + kRelay.entry.size());

    // In master.cf: the two lines of the entry become the one service line.
    modules.setModule(relay, true);
    EXPECT_EQ(master_cf_test::recordText(relay),
              master_cf_test::recordText(modules.getModule("relay", MODULE_UNIX, true)));
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(withRelayLine, read_file(kMasterCf));

    // Stored switched off, it leaves master.cf; stored switched on again, it
    // leaves the disabled file and is appended to master.cf.
    modules.load(true);
    modules.setModule(relay, false);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(without(debian(), kRelay.entry + "\n"), read_file(kMasterCf));
    EXPECT_EQ(relayLine + "\n", disabledFile());
    modules.load(true);
    modules.setModule(relay, true);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(without(debian(), kRelay.entry + "\n") + relayLine + "\n", read_file(kMasterCf));
    EXPECT_EQ("\n", disabledFile());

    // In both files: switching on changes neither file; switching off then
    // replaces the disabled copy in its place, between its comments.
    write_file(kMasterCf, debian());
    write_file(kMasterCfDisabledPath, "# before\n" + relayLine + "\n# after\n");
    modules.load(true);
    modules.enableModule("relay", MODULE_UNIX);
    EXPECT_FALSE(modules.save(false));
    EXPECT_EQ(debian(), read_file(kMasterCf));
    EXPECT_EQ("# before\n" + relayLine + "\n# after\n", disabledFile());
    modules.load(true);
    modules.disableModule("relay", MODULE_UNIX);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(without(debian(), kRelay.entry + "\n"), read_file(kMasterCf));
    EXPECT_EQ("# before\n" + kRelay.entry + "\n# after\n", disabledFile());
}

TEST_F(MasterCfModulesTest, AForcedLoadDiscardsUnsavedChangesOfBothFiles)
{
    modules.disableModule("relay", MODULE_UNIX);
    modules.setModule(smtpsServiceEntry(), false);
    modules.load(true);
    EXPECT_TRUE(modules.hasModule("relay", MODULE_UNIX, true));
    EXPECT_FALSE(modules.hasModule("relay", MODULE_UNIX, false));
    EXPECT_FALSE(modules.hasModule("smtps", MODULE_INET, boost::logic::indeterminate));
    // Nothing discarded comes back with a later change of the disabled file.
    modules.disableModule("postlog", MODULE_UNIX_DGRAM);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(without(debian(), kPostlog.entry + "\n"), read_file(kMasterCf));
    EXPECT_EQ(kPostlog.entry + "\n", disabledFile());
}

TEST_F(MasterCfModulesTest, MissingServicesAreNamed)
{
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        // Present only with other types.
        {[this] { modules.getModule("smtp", MODULE_FIFO, boost::logic::indeterminate); }, "no such module smtp"},
        {[this] { modules.enableModule("smtp", MODULE_FIFO); }, "no such module smtp"},
        // Not in the file asked for; no disabled file at all.
        {[this] { modules.getModule("smtp", MODULE_INET, false); }, "no such module smtp"},
        {[this] { modules.getModule("smtps", MODULE_INET, true); }, "no such module smtps"},
        {[this] { modules.enableModule("smtps", MODULE_INET); }, "no such module smtps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, failureOf<std::out_of_range>(c.first));
    EXPECT_FALSE(modules.hasModule("smtps", MODULE_INET, boost::logic::indeterminate));
    EXPECT_FALSE(modules.hasModule("smtp", MODULE_INET, false));
    EXPECT_FALSE(modules.save(false));
}

TEST_F(MasterCfModulesTest, LoadHoldsTheLocksOfBothFilesUntilSaveEnds)
{
    EXPECT_FALSE(lockFree(kMasterCf));
    EXPECT_FALSE(lockFree(kMasterCfDisabledPath));
    modules.disableModule("relay", MODULE_UNIX);
    EXPECT_TRUE(modules.save(false));
    EXPECT_TRUE(lockFree(kMasterCf));
    EXPECT_TRUE(lockFree(kMasterCfDisabledPath));

    // Without a new load a save takes each lock for its write alone.
    modules.enableModule("relay", MODULE_UNIX);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(without(debian(), kRelay.entry + "\n") + "\n" + kRelay.entry + "\n", read_file(kMasterCf));
    EXPECT_TRUE(lockFree(kMasterCf));

    // A failed read of master.cf leaves no lock behind.
    modules.load(true);
    write_file(kMasterCf, "# unreadable\nsmtp inet n - y - -\n");
    modules.save(false);
    EXPECT_EQ("unable to parse " + kMasterCf + ": line 2", failureOf<std::exception>([this] { modules.load(true); }));
    EXPECT_TRUE(lockFree(kMasterCf));
    EXPECT_TRUE(lockFree(kMasterCfDisabledPath));
}

// Whether the child pid has ended (it stays to be reaped) or waits for a
// flock lock.
bool endedOrWaitsForALock(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
        return true;
    return halvo::testing::waitsForLock(pid);
}

// A program that loads, switches one service off and saves, in a child.
// With a gate it reports after load and waits before its change and save.
class Changer {
public:
    Changer(const std::string& service, ModuleType type, bool gated)
    {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            try {
                MasterCfModules& modules = MasterCfModules::instance();
                // A fresh program's first load; the copy of the parent's
                // configuration is read again.
                modules.load(true);
                if (gated) {
                    char byte = 'y';
                    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                        ::_exit(3);
                }
                modules.disableModule(service, type);
                if (!modules.save(false))
                    ::_exit(2);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        if (gated) {
            char byte = 'n';
            loaded_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        }
        ::close(ready[0]);
    }

    ~Changer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(go_);
    }

    bool loaded() const { return loaded_; }
    pid_t pid() const { return pid_; }

    void go()
    {
        const char byte = 'g';
        if (::write(go_, &byte, 1) != 1)
            throw std::runtime_error("write failed");
    }

    int wait()
    {
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool loaded_ = false;
};

TEST_F(MasterCfModulesTest, TwoChangersAtOnceKeepBothChanges)
{
    // The children must take the locks themselves, not inherit this
    // process's: save releases them.
    modules.save(false);

    Changer first("relay", MODULE_UNIX, true);
    ASSERT_TRUE(first.loaded());
    Changer second("postlog", MODULE_UNIX_DGRAM, false);
    // The second changer must wait for the first one's locks: the first
    // saves once the second waits for a lock (or, were it not kept out, has
    // saved and ended), which it does at once.
    const pid_t waiter = second.pid();
    const bool waited = halvo::testing::lockWaitSeen([waiter] { return endedOrWaitsForALock(waiter); });
    ASSERT_TRUE(waited) << "the second changer neither waits for a lock nor ends";
    first.go();
    EXPECT_EQ(0, first.wait());
    EXPECT_EQ(0, second.wait());

    EXPECT_EQ(without(without(debian(), kRelay.entry + "\n"), kPostlog.entry + "\n"), read_file(kMasterCf));
    // The second program found the disabled file ending with a line feed.
    EXPECT_EQ(kRelay.entry + "\n\n" + kPostlog.entry + "\n", disabledFile());
    EXPECT_EQ(without(without(debianServices(), kRelay.postconfLine), kPostlog.postconfLine), postconfServices());
}

}  // namespace

namespace {

MasterCfModule localRecord(const std::string& name, ModuleType type, const std::string& command)
{
    MasterCfModule record;
    record.name = name;
    record.type = type;
    record.privateFlag = false;
    record.chrootFlag = false;
    record.wakeup = 60;
    record.maxproc = 1;
    record.command = {command};
    return record;
}

}  // namespace

TEST_F(MasterCfModulesTest, RecordsReplaceLocalServicesOfTheirNameWithAnotherTypeButNoInetOne)
{
    const std::string pickupUnix = "pickup    unix  n       -       y       60      1       pickup\n";
    const std::string qmgrUnix = "qmgr      unix  n       -       n       300     1       qmgr\n";
    const std::string smtpClient = "smtp      unix  -       -       y       -       -       smtp\n";
    ASSERT_NE(debian().find(pickupUnix), std::string::npos);
    ASSERT_NE(debian().find(qmgrUnix), std::string::npos);
    // A twin of another local type in the disabled file goes too.
    write_file(kMasterCfDisabledPath, "qmgr      unix-dgram  n  -  n  -  1  qmgr\n");
    modules.load(true);

    const MasterCfModule pickupFifo = localRecord("pickup", MODULE_FIFO, "pickup");
    const MasterCfModule qmgrFifo = localRecord("qmgr", MODULE_FIFO, "qmgr");
    replaceModule(modules, pickupFifo);
    ensureModule(modules, qmgrFifo);
    // An inet record leaves the smtp client (smtp unix) alone.
    ensureModule(modules, smtpServiceEntry());
    replaceModule(modules, smtpsServiceEntry());
    EXPECT_TRUE(modules.save(false));
    const std::string expected = without(without(debian(), pickupUnix), qmgrUnix) + masterCfServiceLine(pickupFifo) +
                                 "\n" + masterCfServiceLine(qmgrFifo) + "\n" +
                                 masterCfServiceLine(smtpsServiceEntry()) + "\n";
    EXPECT_EQ(expected, read_file(kMasterCf));
    EXPECT_NE(read_file(kMasterCf).find(smtpClient), std::string::npos);
    EXPECT_EQ("\n", disabledFile());

    // Again: the records are in place and nothing changes.
    modules.load(true);
    replaceModule(modules, pickupFifo);
    ensureModule(modules, qmgrFifo);
    modules.save(false);
    EXPECT_EQ(expected, read_file(kMasterCf));
}

namespace {

const std::string kMapDirectory = "/var/spool/postfix/halvo";
// A switched-off smtps entry whose command another user would like root's
// master to run.
const std::string kPlantedEntry = "smtps     inet  n       -       n       -       -       /tmp/planted\n";

// The identity and text of what stands at path (a link as itself).
std::string entryAt(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "(none)";
    std::string entry = std::to_string(info.st_ino) + " " + std::to_string(info.st_mode) + " " +
                        std::to_string(info.st_uid) + " " + std::to_string(info.st_nlink);
    if (S_ISREG(info.st_mode))
        entry += " " + read_file(path);
    return entry;
}

// A regular file at path with text, owner and mode.
void plant(const std::string& path, const std::string& text, uid_t owner, mode_t mode)
{
    ::unlink(path.c_str());
    write_file(path, text);
    ASSERT_EQ(0, ::chown(path.c_str(), owner, owner));
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

uid_t postfixUid()
{
    const postmap_test::Run id = postmap_test::runProgram(halvo::process::CommandSpec("/usr/bin/id", "-u", "postfix"));
    return static_cast<uid_t>(std::stoul(id.out));
}

}  // namespace

// The maps directory is postfix's: a disabled file that another user could
// have written, linked or planted is refused before anything is read from
// it, and neither file changes; a root-owned file that only root can write is
// taken.
TEST_F(MasterCfModulesTest, ADisabledFileThatAnotherUserCouldHaveWrittenIsRefused)
{
    const std::string disabledPath = kMasterCfDisabledPath;
    const std::string elsewhere = kMapDirectory + "/planted";
    const uid_t postfix = postfixUid();
    struct Case {
        std::string what;
        std::function<void()> prepare;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a root-owned file",
         [&] {
             plant(elsewhere, kPlantedEntry, 0, 0644);
             ASSERT_EQ(0, ::symlink(elsewhere.c_str(), disabledPath.c_str()));
         },
         "untrusted file: a symbolic link: Too many levels of symbolic links: \"" + disabledPath + "\""},
        {"a file of user postfix", [&] { plant(disabledPath, kPlantedEntry, postfix, 0644); },
         "untrusted file: not owned by root: Operation not permitted: \"" + disabledPath + "\""},
        {"a file of root that group postfix can write", [&] { plant(disabledPath, kPlantedEntry, 0, 0664); },
         "untrusted file: writable by group or others: Operation not permitted: \"" + disabledPath + "\""},
        {"a file of root that everybody can write", [&] { plant(disabledPath, kPlantedEntry, 0, 0602); },
         "untrusted file: writable by group or others: Operation not permitted: \"" + disabledPath + "\""},
        {"a file of root with a second link",
         [&] {
             plant(disabledPath, kPlantedEntry, 0, 0644);
             ::unlink(elsewhere.c_str());
             ASSERT_EQ(0, ::link(disabledPath.c_str(), elsewhere.c_str()));
         },
         "untrusted file: more than one link: Operation not permitted: \"" + disabledPath + "\""},
        {"a directory", [&] { ASSERT_EQ(0, ::mkdir(disabledPath.c_str(), 0755)); },
         "untrusted file: not a regular file: Operation not permitted: \"" + disabledPath + "\""},
        {"a fifo", [&] { ASSERT_EQ(0, ::mkfifo(disabledPath.c_str(), 0600)); },
         "untrusted file: not a regular file: Operation not permitted: \"" + disabledPath + "\""},
        {"a file of root, mode 0644", [&] { plant(disabledPath, kPlantedEntry, 0, 0644); }, "(none)"},
        {"a file of root, mode 0600", [&] { plant(disabledPath, kPlantedEntry, 0, 0600); }, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The last program's cycle ended; this one finds the file planted.
        modules.save(false);
        c.prepare();
        const std::string disabledBefore = entryAt(disabledPath);
        const std::string elsewhereBefore = entryAt(elsewhere);
        // What a command tool does to switch smtps on.
        EXPECT_EQ(c.failure, failureOf<std::exception>([this] {
                      modules.load(false);
                      switchOn(modules, smtpsServiceEntry());
                      modules.save(false);
                  }));
        EXPECT_TRUE(lockFree(kMasterCf));
        EXPECT_TRUE(lockFree(disabledPath));
        if (c.failure != "(none)") {
            EXPECT_EQ(debian(), read_file(kMasterCf));
            EXPECT_EQ(disabledBefore, entryAt(disabledPath));
            EXPECT_EQ(elsewhereBefore, entryAt(elsewhere));
        } else {
            // Taken: the entry is moved with its own text, and the disabled
            // file is written anew, root's, mode 0644, one link.
            EXPECT_EQ(debian() + "\n" + kPlantedEntry, read_file(kMasterCf));
            struct stat info;
            ASSERT_EQ(0, ::lstat(disabledPath.c_str(), &info));
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(0u, info.st_uid);
            EXPECT_EQ(0644u, info.st_mode & 07777);
            EXPECT_EQ(1u, info.st_nlink);
            EXPECT_EQ("\n", read_file(disabledPath));
        }
        ::unlink(elsewhere.c_str());
        ::unlink(disabledPath.c_str());
        ::rmdir(disabledPath.c_str());
    }
}

// One process runs two load-change-save cycles; between them postconf -M -e
// adds a service and another program of ours switches one off. The second
// cycle holds the locks from its load to its save and works on the files as
// they are then, so nothing of either change is lost.
TEST_F(MasterCfModulesTest, ChangesMadeBetweenTwoCyclesOfOneProcessStay)
{
    // postconf writes the entry in its own layout.
    const std::string added = "halvoadded unix  -       n       n       -       -       smtp\n";
    modules.load(false);
    modules.disableModule("relay", MODULE_UNIX);
    EXPECT_TRUE(modules.save(false));

    const postmap_test::Run postconf = postmap_test::runProgram(
        halvo::process::CommandSpec("/usr/sbin/postconf", "-M", "-e", "halvoadded/unix=halvoadded unix - n n - - smtp"));
    ASSERT_EQ(0, postconf.status) << postconf.err;
    const std::string withAdded = read_file(kMasterCf);
    ASSERT_EQ(without(debian(), kRelay.entry + "\n") + added, withAdded);

    {
        Changer other("postlog", MODULE_UNIX_DGRAM, false);
        ASSERT_EQ(0, other.wait());
    }
    const std::string withOthersChange = without(withAdded, kPostlog.entry + "\n");
    ASSERT_EQ(withOthersChange, read_file(kMasterCf));

    modules.load(false);
    EXPECT_FALSE(lockFree(kMasterCf));
    EXPECT_FALSE(lockFree(kMasterCfDisabledPath));
    EXPECT_TRUE(modules.hasModule("halvoadded", MODULE_UNIX, true));
    modules.disableModule("smtp", MODULE_INET);
    EXPECT_TRUE(modules.save(false));

    EXPECT_EQ(without(withOthersChange, kSmtpServer.entry + "\n"), read_file(kMasterCf));
    EXPECT_EQ(kRelay.entry + "\n\n" + kPostlog.entry + "\n\n" + kSmtpServer.entry + "\n", disabledFile());
    EXPECT_EQ(without(without(without(debianServices(), kRelay.postconfLine), kPostlog.postconfLine),
                      kSmtpServer.postconfLine) +
                  added,
              postconfServices());
}

// ------------------------------------------ a stop cut short between its writes --

namespace {

// smtps as a site keeps it, with a line of its own.
const std::string kOwnSmtps = "smtps     inet  n       -       y       -       -       smtpd\n"
                              "  -o smtpd_tls_wrappermode=yes\n"
                              "  -o smtpd_helo_required=yes";

// The renames of this process (the test's own calls and the library's, by
// name or through directory descriptors, go through these definitions); with
// renamesToKill set, the process kills itself at that rename, before it
// happens.
int renamesToKill = 0;

}  // namespace

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    if (renamesToKill > 0 && --renamesToKill == 0)
        ::raise(SIGKILL);
    return static_cast<int>(::syscall(SYS_renameat, fromDirectory, from, toDirectory, to));
}

extern "C" int rename(const char* from, const char* to)
{
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

// The same for the mode a writer gives its new file before the rename.
int fchmodsToKill = 0;

}  // namespace

extern "C" int fchmod(int fd, mode_t mode)
{
    if (fchmodsToKill > 0 && --fchmodsToKill == 0)
        ::raise(SIGKILL);
    return int(::syscall(SYS_fchmod, fd, mode));
}

namespace {

// After a stop that did not end: smtps is in master.cf still, or switched
// off with its own lines; a second stop and a start then bring it back
// with them.
void expectStopCompletesAndStartRestoresTheOwnEntry(MasterCfModules& modules, const std::string& debian)
{
    modules.load(true);
    modules.disableModule("smtps", MODULE_INET);
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(debian, read_file(kMasterCf));
    EXPECT_EQ(kOwnSmtps + "\n", disabledFile());
    modules.load(true);
    switchOn(modules, smtpsServiceEntry());
    EXPECT_TRUE(modules.save(false));
    EXPECT_EQ(debian + "\n" + kOwnSmtps + "\n", read_file(kMasterCf));
}

TEST_F(MasterCfModulesTest, AStopThatCannotWriteAFileFailsAndKeepsTheServiceInAFile)
{
    const struct {
        const char* title;
        std::string fullDirectory;
        std::string failedFile;
        std::string disabledAfter;
    } cases[] = {
        // The disabled file is written first: nothing changes.
        {"the maps directory is full", postmap_test::kMapDir, kMasterCfDisabledPath, "(none)"},
        // The disabled file has the entry; master.cf keeps it too.
        {"the configuration directory is full", "/etc/postfix", kMasterCf, kOwnSmtps + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        const std::string withSmtps = debian() + kOwnSmtps + "\n";
        write_file(kMasterCf, withSmtps);
        FullDirectory full(c.fullDirectory, c.fullDirectory == "/etc/postfix"
                                                ? std::vector<std::pair<std::string, std::string>>{{"master.cf", withSmtps}}
                                                : std::vector<std::pair<std::string, std::string>>{});
        modules.load(true);
        modules.disableModule("smtps", MODULE_INET);
        const std::string failure = failureOf<halvo::mail::FSError>([&] { modules.save(false); });
        EXPECT_EQ(0u, failure.find("write: No space left on device: \"" + c.failedFile)) << failure;
        EXPECT_EQ(withSmtps, read_file(kMasterCf));
        EXPECT_EQ(c.disabledAfter, disabledFile());
        full.makeRoom();
        expectStopCompletesAndStartRestoresTheOwnEntry(modules, debian());
    }
}

TEST_F(MasterCfModulesTest, AStopKilledAtItsSecondRenameLeavesTheServiceInBothFiles)
{
    write_file(kMasterCf, debian() + kOwnSmtps + "\n");
    // The copy of this process's configuration loads afresh in the child.
    modules.save(false);
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        renamesToKill = 2;
        try {
            MasterCfModules& own = MasterCfModules::instance();
            own.load(true);
            own.disableModule("smtps", MODULE_INET);
            own.save(false);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the stop ended before its second rename";
    EXPECT_EQ(debian() + kOwnSmtps + "\n", read_file(kMasterCf));
    EXPECT_EQ(kOwnSmtps + "\n", disabledFile());
    expectStopCompletesAndStartRestoresTheOwnEntry(modules, debian());
}

// A start cut short between its two writes (master.cf is written first):
// smtps is in master.cf and still in the disabled file, so it is on. The
// same start again changes neither file (no reload is asked for); the next
// stop puts the entry in the place of the disabled file's copy.
TEST_F(MasterCfModulesTest, AStartKilledBetweenItsWritesLeavesTheServiceOnUntilTheNextStop)
{
    const struct {
        const char* killedAt;
        int* counter;
    } cases[] = {
        {"the second rename", &renamesToKill},
        {"the second fchmod", &fchmodsToKill},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.killedAt);
        SetUp();
        write_file(kMasterCfDisabledPath, kOwnSmtps + "\n");
        // The copy of this process's configuration loads afresh in the child.
        modules.save(false);
        const pid_t child = ::fork();
        ASSERT_LE(0, child);
        if (child == 0) {
            *c.counter = 2;
            try {
                MasterCfModules& own = MasterCfModules::instance();
                own.load(true);
                switchOn(own, smtpsServiceEntry());
                own.save(false);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the start ended before " << c.killedAt;
        const std::string started = debian() + "\n" + kOwnSmtps + "\n";
        EXPECT_EQ(started, read_file(kMasterCf));
        EXPECT_EQ(kOwnSmtps + "\n", disabledFile());

        modules.load(true);
        switchOn(modules, smtpsServiceEntry());
        EXPECT_FALSE(modules.save(false));
        EXPECT_EQ(started, read_file(kMasterCf));
        EXPECT_EQ(kOwnSmtps + "\n", disabledFile());
        modules.load(true);
        modules.disableModule("smtps", MODULE_INET);
        EXPECT_TRUE(modules.save(false));
        EXPECT_EQ(debian(), read_file(kMasterCf));
        EXPECT_EQ(kOwnSmtps + "\n", disabledFile());
    }
}

// ------------------------------------------------------ where moves land --

// An entry moved into the other file comes at its end, after a blank line
// when that file ended with a line feed, right after its last line when it
// did not, as the first line of a file that was not there; a record stored
// as a new service follows the last line directly.
TEST_F(MasterCfModulesTest, AMovedEntryFollowsABlankLineWhenTheFileEndedWithALineFeed)
{
    const std::string debianWithoutRelay = without(debian(), kRelay.entry + "\n");
    const std::string smtpsLine = masterCfServiceLine(smtpsServiceEntry());
    struct Case {
        std::string what;
        std::string masterCfBefore;
        std::string disabledBefore;  // "(none)": no file
        std::function<void()> change;
        std::string masterCf;
        std::string disabled;
    };
    const std::vector<Case> cases = {
        {"switched off into a file ending with a line feed", debian(), "# kept off\n",
         [this] { modules.disableModule("relay", MODULE_UNIX); }, debianWithoutRelay,
         "# kept off\n\n" + kRelay.entry + "\n"},
        {"switched off into a file without a final line feed", debian(), "# kept off",
         [this] { modules.disableModule("relay", MODULE_UNIX); }, debianWithoutRelay,
         "# kept off\n" + kRelay.entry + "\n"},
        {"switched off into no file", debian(), "(none)", [this] { modules.disableModule("relay", MODULE_UNIX); },
         debianWithoutRelay, kRelay.entry + "\n"},
        {"switched on into master.cf ending with a line feed", debianWithoutRelay, kRelay.entry + "\n",
         [this] { modules.enableModule("relay", MODULE_UNIX); }, debianWithoutRelay + "\n" + kRelay.entry + "\n",
         "\n"},
        {"switched on into master.cf without a final line feed",
         debianWithoutRelay.substr(0, debianWithoutRelay.size() - 1), kRelay.entry + "\n",
         [this] { modules.enableModule("relay", MODULE_UNIX); }, debianWithoutRelay + kRelay.entry + "\n", "\n"},
        {"stored as a new service", debian(), "(none)", [this] { modules.setModule(smtpsServiceEntry(), true); },
         debian() + smtpsLine + "\n", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write_file(kMasterCf, c.masterCfBefore);
        if (c.disabledBefore != "(none)")
            write_file(kMasterCfDisabledPath, c.disabledBefore);
        modules.load(true);
        c.change();
        EXPECT_TRUE(modules.save(false));
        EXPECT_EQ(c.masterCf, read_file(kMasterCf));
        EXPECT_EQ(c.disabled, disabledFile());
    }
}

}  // namespace
