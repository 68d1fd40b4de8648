#ifndef HALVO_TESTS_SUPPORT_SERVERSETTINGSSANDBOX_H
#define HALVO_TESTS_SUPPORT_SERVERSETTINGSSANDBOX_H

// What the tests of the server-wide commands of mxadm and mxadm-server
// share, inside the sandbox: a stand-in of the Postfix init script that logs
// its calls beside the other stand-ins, the run of a tool with its whole
// stdout, stderr and exit status, the golden texts of mxadm's tests, and the
// state that "--set-mail-params" leaves in root's crontab, the Courier
// settings, the kx-remote settings file, main.cf and the init-script log.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/proc_scan.h"
#include "tests/support/golden.h"
#include "tests/support/root_crontab.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/ProgramRun.h"

namespace server_settings_test {

using halvo::testing::ProgramRun;
using postconf_test::MainCfTest;
using postconf_test::readBack;
using postconf_test::readFile;
using postconf_test::setParameter;
using postconf_test::writeFile;
using root_crontab::kRootCrontab;
using root_crontab::rootCrontab;
using root_crontab::setRootCrontab;

inline constexpr char kMissing[] = "(missing)";
inline const std::string kCourierDir = "/etc/courier-imap";
inline const std::string kKxRemote = "/etc/sysconfig/oxa-kx-remote";
inline const std::string kPostfixScript = "/etc/init.d/postfix";
inline const std::string kCronCommand = "/usr/lib/halvo-9.0/authexpire";

inline std::string golden(const std::string& name)
{
    return halvo::testing::mxadmGolden("server", name);
}

inline std::string contentOf(const std::string& path)
{
    return postmap_test::exists(path) ? readFile(path) : kMissing;
}

inline void place(const std::string& path, const std::string& content)
{
    if (content == kMissing)
        std::filesystem::remove(path);
    else
        writeFile(path, content);
}

inline std::string initdLog()
{
    return std::string(std::getenv("HALVO_SANDBOX_STATE")) + "/initd.log";
}

// The library's log lines reach stderr through syslog's LOG_PERROR as
// "mxadm[<pid>]: <text>"; the pid is the only part that changes.
inline std::string withoutPid(const std::string& text)
{
    return std::regex_replace(text, std::regex("mxadm\\[[0-9]+\\]: "), "mxadm[PID]: ");
}


// The report's fixed lines come from the golden file; its last line names
// what the installed Postfix's version allows.
inline std::string featuresReport(bool sddTransportMaps)
{
    return halvo::testing::fillGolden(golden("features.txt"),
                                      {{"SDD_TRANSPORT_MAPS", sddTransportMaps ? "true" : "false"}});
}

// A fatal report: on stderr, and repeated on stdout by the error stream.
inline std::string fatal(const std::string& text)
{
    return "Fatal error: " + text + "\n";
}

// Stand-in of the Postfix init script beside the sandbox's other stand-ins:
// it logs its call to the same log and succeeds, so that the reloads show
// in order with the other services' calls.
class ServerSettingsTest : public MainCfTest {
protected:
    static void SetUpTestSuite()
    {
        savedPostfixScript_ = readFile(kPostfixScript);
        writeFile(kPostfixScript, "#!/bin/sh\necho \"postfix $*\" >> " + initdLog() + "\nexit 0\n");
    }
    static void TearDownTestSuite() { writeFile(kPostfixScript, savedPostfixScript_); }

    void SetUp() override
    {
        MainCfTest::SetUp();
        std::filesystem::remove(initdLog());
    }

    inline static std::string savedPostfixScript_;
};

// A run of the tool at `program`, main.cf dated back around it so that
// postconf's wait for a new main.cf plays no part; the pids of the log
// lines made alike.
inline ProgramRun runTool(const std::string& program, const std::vector<std::string>& arguments)
{
    postconf_test::backdateMainCf();
    ProgramRun run = halvo::testing::runProgram(program, arguments);
    run.err = withoutPid(run.err);
    run.out = withoutPid(run.out);
    postconf_test::backdateMainCf();
    return run;
}

struct RunCase {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string out;  // a golden file when it ends in ".txt"
    std::string err;
};

inline std::string expand(const std::string& text)
{
    const std::string suffix = ".txt";
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        return golden(text);
    return text;
}

// An option error: its line on stderr, and on stdout the same line (the
// error stream repeats it) followed by the command's help.
inline RunCase optionError(const char* what, std::vector<std::string> arguments, const std::string& help,
                    const std::string& message)
{
    return {what, std::move(arguments), 1, message + "\n" + golden(help), message + "\n"};
}

inline void expectRunOf(const std::string& program, const RunCase& c)
{
    const ProgramRun run = runTool(program, c.arguments);
    EXPECT_EQ(c.status, run.status) << c.what;
    EXPECT_EQ(expand(c.out), run.out) << c.what;
    EXPECT_EQ(expand(c.err), run.err) << c.what;
}

// A size getter's case: main.cf's two limits (null: not set), then a run of
// each getter.
struct SizeGettersCase {
    const char* messageLimit;
    const char* mailboxLimit;
    RunCase message;
    RunCase mailbox;
};

inline void expectSizeGetters(const std::string& program, const std::vector<SizeGettersCase>& cases)
{
    for (const SizeGettersCase& c : cases) {
        for (const auto& limit : {std::make_pair("message_size_limit", c.messageLimit),
                                  std::make_pair("mailbox_size_limit", c.mailboxLimit)}) {
            if (limit.second == nullptr)
                postconf_test::unsetParameter(limit.first);
            else
                setParameter(limit.first, limit.second);
        }
        expectRunOf(program, c.message);
        expectRunOf(program, c.mailbox);
    }
}

// An RBL case: smtpd_client_restrictions before, the "--maps-zones" words of
// "--set-maps-protection" and the parameter after; each run reloads Postfix.
struct MapsZonesCase {
    const char* what;
    std::string before;
    std::vector<std::string> zones;
    std::string after;
};

inline void expectMapsZones(const std::string& program, const std::vector<MapsZonesCase>& cases)
{
    for (const MapsZonesCase& c : cases) {
        setParameter("smtpd_client_restrictions", c.before);
        std::filesystem::remove(initdLog());
        std::vector<std::string> arguments{"--set-maps-protection"};
        arguments.insert(arguments.end(), c.zones.begin(), c.zones.end());
        expectRunOf(program, {c.what, arguments, 0, "", ""});
        EXPECT_EQ(c.after, readBack("smtpd_client_restrictions")) << c.what;
        EXPECT_EQ("postfix reload\n", contentOf(initdLog())) << c.what;
    }
}

// What "--set-mail-params" leaves: root's crontab, the Courier settings
// files, the kx-remote settings file, main.cf and the init-script calls.
struct MailState {
    std::string crontab;
    std::map<std::string, std::string> courier;
    std::string kxRemote;
    std::string recipientRestrictions;
    std::string saslAuth;
    std::string mynetworks;
    std::string initd;
};

inline const char* const kCourierFiles[] = {"pop3d", "pop3d-ssl", "authlib/authdaemonrc"};

inline const std::string kOtherCronJob = "17\t3\t*\t*\t*\t/usr/local/oxa/admin/sbin/backup\n";
inline const std::string kPop3d = "PIDFILE=/var/run/pop3d.pid\nPOPAUTH=1\nPOPLOCK_TIME=300\nRELAYCLIENT=\n";
inline const std::string kPop3dSsl = "TLS_CERTFILE=/etc/ssl/pop3d.pem\n";
inline const std::string kAuthdaemonrc = "authmodulelist=\"authuserdb\"\nSHORTNAMES=1\n";
inline const std::string kMilter = "KX_OPTIONS=-v\nkx_milter_pop_before_smtp=-b\n";
inline const std::string kNetworks = "127.0.0.0/8, 192.0.2.0/24";
inline const std::string kNoRelayCheck = "check_client_access pcre:/var/spool/postfix/halvo/no_relay.re";
inline const std::string kAuthenticated =
    "permit_mynetworks, " + kNoRelayCheck + ", permit_sasl_authenticated, reject_unauth_destination\n";
inline const std::string kClosed = "permit_mynetworks, " + kNoRelayCheck + ", reject_unauth_destination\n";
inline const std::string kOpen = "permit, " + kNoRelayCheck + ", reject\n";
inline const std::string kInitialRestrictions = "permit_mynetworks, reject_unauth_destination";
inline const std::string kCourierRestarts =
    "courier-pop3d restart\ncourier-pop3s restart\ncourier-authdaemon restart\n";
inline const std::string kAllRestarts = kCourierRestarts + "kx-remote restart\npostfix reload\n";

// A "--set-mail-params" case: its options, then what the run leaves.
struct MailParamsCase {
    std::vector<std::string> options;
    int cronInterval;  // 0: no authexpire line
    std::string pop3d, pop3dSsl;
    std::string kxRemote;
    std::string restrictions, saslAuth, mynetworks;
};

class MailParamsTest : public ServerSettingsTest {
protected:
    // Each case from the state prepare() makes: a run of the tool that
    // succeeds, then the state it leaves, Courier's authdaemonrc without
    // SHORTNAMES and every service restarted.
    void expectMailParams(const std::string& program, const std::vector<MailParamsCase>& cases);

    // The first step fails: root's crontab is a link that loops, so it
    // cannot be read, and the run ends with nothing changed.
    void expectUnreadableCrontabChangesNothing(const std::string& program);

    // A run killed after each write of main.cf in turn
    // (HALVO_KILL_AFTER_MAIN_CF_WRITE) leaves main.cf's three settings all
    // as they were or all as an uninterrupted run sets them, and the same
    // run again sets them all.
    void expectKilledRunLeavesMainCfOldOrNew(const std::string& program);

    // A run killed once crontab has been started on root's new crontab
    // (HALVO_KILL_AFTER_CRONTAB_START) leaves root's crontab old or new,
    // never without its other jobs, and the same run again sets it.
    void expectKilledRunLeavesCrontabOldOrNew(const std::string& program);

    // The kx-remote settings file becomes a link, which its editor refuses
    // with the text this returns.
    static std::string makeKxRemoteSettingsALink()
    {
        std::filesystem::remove(kKxRemote);
        EXPECT_EQ(0, ::symlink("/etc/hostname", kKxRemote.c_str()));
        return "Unable to open file " + kKxRemote + ": Too many levels of symbolic links\n"
               "\nSystem error 40: Too many levels of symbolic links\n";
    }

    void SetUp() override
    {
        ServerSettingsTest::SetUp();
        prepare();
    }
    void TearDown() override
    {
        std::filesystem::remove(kRootCrontab);
        ServerSettingsTest::TearDown();
    }

    // The state before each run; initial() tells it.
    void prepare()
    {
        std::filesystem::remove(initdLog());
        setRootCrontab((kOtherCronJob + "*/5\t*\t*\t*\t*\t" + kCronCommand + "\n").c_str());
        std::filesystem::create_directories(kCourierDir + "/authlib");
        place(kCourierDir + "/pop3d", kPop3d);
        place(kCourierDir + "/pop3d-ssl", kPop3dSsl);
        place(kCourierDir + "/authlib/authdaemonrc", kAuthdaemonrc);
        place(kKxRemote, kMilter);
        setParameter("smtpd_recipient_restrictions", kInitialRestrictions);
        setParameter("smtpd_sasl_auth_enable", "yes");
        setParameter("mynetworks", kNetworks + ", hash:/var/spool/postfix/halvo-pop/poplock");
    }

    MailState current()
    {
        MailState state;
        state.crontab = rootCrontab();
        for (const char* name : kCourierFiles)
            state.courier[name] = contentOf(kCourierDir + "/" + name);
        state.kxRemote = contentOf(kKxRemote);
        state.recipientRestrictions = readBack("smtpd_recipient_restrictions");
        state.saslAuth = readBack("smtpd_sasl_auth_enable");
        state.mynetworks = readBack("mynetworks");
        state.initd = contentOf(initdLog());
        return state;
    }

    // The state SetUp made, with the init-script log still missing.
    MailState initial()
    {
        return {kOtherCronJob + "*/5\t*\t*\t*\t*\t" + kCronCommand + "\n",
                {{"pop3d", kPop3d}, {"pop3d-ssl", kPop3dSsl}, {"authlib/authdaemonrc", kAuthdaemonrc}},
                kMilter,
                kInitialRestrictions + "\n",
                "yes\n",
                kNetworks + ", hash:/var/spool/postfix/halvo-pop/poplock\n",
                kMissing};
    }
};

inline void expectState(const MailState& expected, const MailState& actual, const std::string& what)
{
    EXPECT_EQ(expected.crontab, actual.crontab) << what;
    EXPECT_EQ(expected.courier, actual.courier) << what;
    EXPECT_EQ(expected.kxRemote, actual.kxRemote) << what;
    EXPECT_EQ(expected.recipientRestrictions, actual.recipientRestrictions) << what;
    EXPECT_EQ(expected.saslAuth, actual.saslAuth) << what;
    EXPECT_EQ(expected.mynetworks, actual.mynetworks) << what;
    EXPECT_EQ(expected.initd, actual.initd) << what;
}

// root's crontab with the authexpire line every interval minutes (capped at
// 60) from the start minute the line was given, which is random: the start
// is read from the line and must lie below the interval.
inline std::string crontabWithCleanup(const std::string& crontab, int interval)
{
    const std::string::size_type at = crontab.find(kOtherCronJob);
    if (at != 0)
        return "other job lost: " + crontab;
    const std::string line = crontab.substr(kOtherCronJob.size());
    const int step = std::min(interval, 60);
    const int start = std::atoi(line.c_str());
    if (start < 0 || start >= step)
        return "start " + std::to_string(start) + " outside the interval: " + crontab;
    std::string minutes = std::to_string(start);
    for (int minute = start + step; minute < 60; minute += step)
        minutes += "," + std::to_string(minute);
    return kOtherCronJob + minutes + "\t*\t*\t*\t*\t" + kCronCommand + "\n";
}

inline void MailParamsTest::expectMailParams(const std::string& program, const std::vector<MailParamsCase>& cases)
{
    for (const MailParamsCase& c : cases) {
        std::string what = "--set-mail-params";
        for (const std::string& option : c.options)
            what += " " + option;
        SCOPED_TRACE(what);
        prepare();
        std::vector<std::string> arguments{"--set-mail-params"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        expectRunOf(program, {what.c_str(), arguments, 0, "", ""});
        const MailState after = current();
        expectState({c.cronInterval > 0 ? crontabWithCleanup(after.crontab, c.cronInterval) : kOtherCronJob,
                     {{"pop3d", c.pop3d},
                      {"pop3d-ssl", c.pop3dSsl},
                      {"authlib/authdaemonrc", "authmodulelist=\"authuserdb\"\n"}},
                     c.kxRemote,
                     c.restrictions,
                     c.saslAuth,
                     c.mynetworks,
                     kAllRestarts},
                    after, what);
    }
}

inline void MailParamsTest::expectUnreadableCrontabChangesNothing(const std::string& program)
{
    std::filesystem::remove(kRootCrontab);
    ASSERT_EQ(0, ::symlink("root", kRootCrontab));
    MailState expected = initial();
    expected.crontab = rootCrontab();
    expectRunOf(program, {"crontab", {"--set-mail-params", "--popauth", "--poplock-time=20"}, 1, "",
                          "mxadm[PID]: Failed to read crontab for user 'root': crontabs/root/: fopen: Too many "
                          "levels of symbolic links\n"});
    expectState(expected, current(), "crontab");
}

inline void MailParamsTest::expectKilledRunLeavesMainCfOldOrNew(const std::string& program)
{
    // Every setting changes: SMTP authentication off, the closed relay, and
    // the POP-lock map out of mynetworks.
    const std::vector<std::string> arguments = {"--set-mail-params"};
    const auto mainCf = [this] {
        const MailState state = current();
        return "smtpd_sasl_auth_enable = " + state.saslAuth + "smtpd_recipient_restrictions = " +
               state.recipientRestrictions + "mynetworks = " + state.mynetworks;
    };
    prepare();
    const std::string old = mainCf();
    expectRunOf(program, {"uninterrupted", arguments, 0, "", ""});
    const std::string changed = mainCf();
    ASSERT_EQ(changed, "smtpd_sasl_auth_enable = no\nsmtpd_recipient_restrictions = " + kClosed +
                           "mynetworks = " + kNetworks + "\n");
    bool ranThrough = false;
    for (int write = 1; write < 10 && !ranThrough; ++write) {
        SCOPED_TRACE("killed after main.cf write " + std::to_string(write));
        prepare();
        setenv("HALVO_KILL_AFTER_MAIN_CF_WRITE", std::to_string(write).c_str(), 1);
        const ProgramRun killed = runTool(program, arguments);
        unsetenv("HALVO_KILL_AFTER_MAIN_CF_WRITE");
        if (killed.status != -1) {
            ranThrough = true;
            continue;
        }
        const std::string found = mainCf();
        EXPECT_TRUE(found == old || found == changed) << found;
        expectRunOf(program, {"again", arguments, 0, "", ""});
        EXPECT_EQ(mainCf(), changed);
    }
    EXPECT_TRUE(ranThrough);
}

inline void MailParamsTest::expectKilledRunLeavesCrontabOldOrNew(const std::string& program)
{
    const std::vector<std::string> arguments = {"--set-mail-params", "--popauth", "--poplock-time=20"};
    prepare();
    const std::string old = rootCrontab();
    setenv("HALVO_KILL_AFTER_CRONTAB_START", "1", 1);
    const ProgramRun killed = runTool(program, arguments);
    unsetenv("HALVO_KILL_AFTER_CRONTAB_START");
    EXPECT_EQ(killed.status, -1);
    // crontab, started before the kill, goes on alone: its end is waited
    // for.
    for (int wait = 0; wait < 2000 && proc_find_by_name("/usr/bin/crontab") > 0; ++wait)
        ::usleep(10000);
    ASSERT_LE(proc_find_by_name("/usr/bin/crontab"), 0);
    const std::string found = rootCrontab();
    EXPECT_TRUE(found == old || found == crontabWithCleanup(found, 20)) << found;
    expectRunOf(program, {"again", arguments, 0, "", ""});
    const std::string again = rootCrontab();
    EXPECT_EQ(again, crontabWithCleanup(again, 20));
}

}  // namespace server_settings_test

#endif
