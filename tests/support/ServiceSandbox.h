#ifndef HALVO_TESTS_SUPPORT_SERVICESANDBOX_H
#define HALVO_TESTS_SUPPORT_SERVICESANDBOX_H

// The services of the test sandbox as the command tests see them: the
// stand-in init scripts of tests/sandbox/setup-paths.sh log each call to
// initd.log; Debian's own /etc/init.d/postfix is moved aside and called by a
// wrapper that logs its call to the same log first, so the log shows every
// service action of a run in order while Postfix really starts, reloads,
// restarts and stops. The master runs in the sandbox's private network, so
// the ports it listens on show which SMTP services it has read.
//
// Waits are bounded polls for a condition, never fixed sleeps.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files_test_support.h"
#include "foundation/syslib/proc_scan.h"
#include "foundation/syslib/service.h"
#include "tests/support/ProgramRun.h"

namespace service_sandbox {

using files_test::exists;
using files_test::read_file;
using files_test::write_file;

const std::string kMasterCf = "/etc/postfix/master.cf";
const std::string kMasterCfDisabled = "/var/spool/postfix/halvo/master.cf.disabled";
const std::string kOxaConf = "/etc/oxa/oxa.conf";
const std::string kRealPostfixScript = "/etc/init.d/postfix.real";

inline std::string state()
{
    const char* directory = std::getenv("HALVO_SANDBOX_STATE");
    return directory != nullptr ? directory : "";
}

inline std::string initdLog()
{
    return state() + "/initd.log";
}

// A file's text, or "(none)" when it does not exist.
inline std::string fileOrNone(const std::string& path)
{
    return exists(path) ? read_file(path) : "(none)";
}

// Polls condition every 50 ms for up to `seconds`; whether it came true.
inline bool waitFor(const std::function<bool()>& condition, double seconds = 15)
{
    for (int poll = 0; poll <= seconds * 20; ++poll) {
        if (condition())
            return true;
        usleep(50000);
    }
    return false;
}

inline pid_t masterPid()
{
    return read_pid_file(POSTFIX_MASTER_PID_FILE);
}

// The pid of the master's qmgr child, or -1.
inline pid_t qmgrPid()
{
    struct Search {
        pid_t master;
        pid_t qmgr;
    } search = {masterPid(), -1};
    if (search.master <= 0)
        return -1;
    proc_scan(PROC_SCAN_NAME | PROC_SCAN_PARENT,
              [](const proc_record* record, void* data) {
                  Search* found = static_cast<Search*>(data);
                  if (record->ppid == found->master && std::string(record->name) == "qmgr") {
                      found->qmgr = record->pid;
                      return 0;
                  }
                  return 1;
              },
              &search);
    return search.qmgr;
}

inline bool masterRuns()
{
    return waitPostfixMaster(0) == 0;
}

// Stops a running master and waits until it is gone.
inline void stopMaster()
{
    const pid_t master = masterPid();
    if (master <= 0 || proc_find_pid(master) != 0)
        return;
    halvo::testing::runProgram("/usr/sbin/postfix", {"stop"});
    const bool gone = waitFor([master] {
        const std::string stat = read_file("/proc/" + std::to_string(master) + "/stat");
        return proc_find_pid(master) != 0 || stat.find(") Z ") != std::string::npos;
    });
    if (!gone)
        kill(master, SIGKILL);
}

// Installs the logging wrapper over Debian's script (once per sandbox).
// With restartLoggedOnly a "restart" is logged and answered with success
// while the master stays as it is: Debian's start refuses to start while any
// process runs /usr/sbin/postmulti, and the sandbox, which has no process
// namespace of its own, sees those of every other test on the host.
inline void wrapPostfixScript(bool restartLoggedOnly = false)
{
    if (exists(kRealPostfixScript))
        return;
    ASSERT_EQ(0, rename("/etc/init.d/postfix", kRealPostfixScript.c_str()));
    write_file("/etc/init.d/postfix",
               "#!/bin/sh\n"
               "echo \"postfix $*\" >> " + initdLog() + "\n" +
                   (restartLoggedOnly ? "[ \"$1\" = restart ] && exit 0\n" : "") +
                   "exec " + kRealPostfixScript + " \"$@\"\n");
    ASSERT_EQ(0, chmod("/etc/init.d/postfix", 0755));
}

// Starts a master with Postfix's own command (not through the init script)
// and waits until it runs with its qmgr.
inline bool startMaster()
{
    halvo::testing::runProgram("/usr/sbin/postfix", {"start"});
    return waitFor(masterRuns);
}

// text without the one occurrence of part.
inline std::string without(const std::string& text, const std::string& part)
{
    const std::string::size_type at = text.find(part);
    if (at == std::string::npos || text.find(part, at + 1) != std::string::npos)
        throw std::logic_error("not found once: " + part);
    return text.substr(0, at) + text.substr(at + part.size());
}

// The SMTP ports that something listens on: 25 (smtp), 465 (smtps), 587
// (submission).
inline std::string listening()
{
    std::string ports;
    for (const int port : {25, 465, 587})
        if (!tcp_port_free(port))
            ports += (ports.empty() ? "" : " ") + std::to_string(port);
    return ports;
}

// What the real postconf reads for one master.cf service ("smtps/inet"):
// its line, then "(stderr: <what it wrote there>)".
inline std::string postconfService(const std::string& service)
{
    const halvo::testing::ProgramRun run =
        halvo::testing::runProgram("/usr/sbin/postconf", {"-c", "/etc/postfix", "-M", service});
    return run.out + "(stderr: " + run.err + ")";
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::string initd;
    std::string masterCf;
    std::string disabled;
    bool masterRuns;
    std::string ports;
};

inline std::string transcriptOf(const Outcome& outcome)
{
    return "exit " + std::to_string(outcome.status) + "\nstdout:\n" + outcome.out + "stderr:\n" +
           outcome.err + "initd.log:\n" + outcome.initd + "master.cf:\n" + outcome.masterCf +
           "master.cf.disabled:\n" + outcome.disabled + "master: " +
           (outcome.masterRuns ? "running" : "stopped") + "\nlistening: " + outcome.ports + "\n";
}

// Runs a service tool with words; once the master has settled into what
// `expected` says (and, after a reload, runs a new qmgr), the outcome.
inline Outcome runServiceCommand(const std::string& program, const std::vector<std::string>& words,
                                 const Outcome& expected)
{
    write_file(initdLog(), "");
    const pid_t qmgrBefore = qmgrPid();
    const halvo::testing::ProgramRun run = halvo::testing::runProgram(program, words);
    const bool reloaded = expected.initd.find("postfix reload\n") != std::string::npos;
    waitFor([&] {
        const pid_t qmgr = qmgrPid();
        return masterRuns() == expected.masterRuns && listening() == expected.ports &&
               (!expected.masterRuns || !reloaded || (qmgr > 0 && qmgr != qmgrBefore));
    });
    return {run.status,      run.out,    run.err, read_file(initdLog()), read_file(kMasterCf),
            fileOrNone(kMasterCfDisabled), masterRuns(), listening()};
}

// No master, every stand-in stopped, the init-script logs empty, the panel
// configuration as the sandbox made it.
class ServiceSandboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite(bool restartLoggedOnly = false)
    {
        ASSERT_FALSE(state().empty()) << "run this test inside tests/sandbox/run";
        wrapPostfixScript(restartLoggedOnly);
        originalOxaConf() = read_file(kOxaConf);
    }

    void SetUp() override
    {
        ASSERT_FALSE(state().empty()) << "run this test inside tests/sandbox/run";
        stopMaster();
        write_file(kOxaConf, originalOxaConf());
        for (const char* service : {"kx-remote", "courier-imapd", "courier-imaps", "courier-pop3d",
                                     "courier-pop3s", "courier-authdaemon"})
            unlink((state() + "/services/" + service).c_str());
        write_file(initdLog(), "");
        unlink("/usr/local/oxa/tmp/rc_actions.log");
    }

    void TearDown() override
    {
        stopMaster();
        write_file(kOxaConf, originalOxaConf());
    }

    static std::string& originalOxaConf()
    {
        static std::string text;
        return text;
    }
};

// Debian's smtp service, and the panel's records as the service commands
// write them.
const std::string kSmtpLine = "smtp      inet  n       -       y       -       -       smtpd\n";
const std::string kSmtpsLine = "smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes\n";
const std::string kSubmissionLine =
    "submission inet n - n - - smtpd -o smtpd_enforce_tls=yes -o smtpd_tls_security_level=encrypt "
    "-o smtpd_sasl_auth_enable=yes -o smtpd_client_restrictions=permit_sasl_authenticated,reject "
    "-o smtpd_sender_restrictions= "
    "-o smtpd_recipient_restrictions=permit_mynetworks,permit_sasl_authenticated,reject_unauth_destination\n";

// The fixture of the service-command tests of mxadm and mxadm-service: as
// ServiceSandboxTest, and every case starts from Debian's master.cf without
// a disabled file and with the init scripts a case may break as the suite
// found them. A suite names its tool and those scripts:
//     static void SetUpTestSuite() { ServiceCommandTest::SetUpTestSuite(HALVO_MXADM, {kCourierScript}); }
class ServiceCommandTest : public ServiceSandboxTest {
protected:
    static void SetUpTestSuite(const std::string& program, const std::vector<std::string>& scripts)
    {
        ServiceSandboxTest::SetUpTestSuite();
        tool() = program;
        debianMasterCf() = read_file(kMasterCf);
        keptScripts().clear();
        for (const std::string& script : scripts)
            keptScripts().push_back({script, read_file(script)});
    }

    void SetUp() override
    {
        for (const KeptFile& script : keptScripts())
            write_file(script.path, script.text);
        ServiceSandboxTest::SetUp();
        write_file(kMasterCf, debianMasterCf());
        unlink(kMasterCfDisabled.c_str());
    }

    // Runs the suite's tool with words; once the master has settled into
    // what `expected` says, the outcome.
    static Outcome run(const std::vector<std::string>& words, const Outcome& expected)
    {
        return runServiceCommand(tool(), words, expected);
    }

    static std::string& debianMasterCf()
    {
        static std::string text;
        return text;
    }

    // A sequence: each step starts from the state the step before left.
    struct Step {
        std::vector<std::string> words;
        Outcome expected;
    };

    static void expectSteps(const std::vector<Step>& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            EXPECT_EQ(transcriptOf(step.expected), transcriptOf(run(step.words, step.expected)))
                << "step " << i << ": " << step.words[0];
        }
    }

    // Cases that each start from what SetUp makes, changed by `prepare`.
    struct Case {
        const char* title;
        std::function<void()> prepare;
        std::vector<std::string> words;
        Outcome expected;
    };

    void expectCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SetUp();
            c.prepare();
            EXPECT_EQ(transcriptOf(c.expected), transcriptOf(run(c.words, c.expected))) << c.title;
        }
    }

private:
    struct KeptFile {
        std::string path;
        std::string text;
    };

    static std::string& tool()
    {
        static std::string program;
        return program;
    }

    static std::vector<KeptFile>& keptScripts()
    {
        static std::vector<KeptFile> files;
        return files;
    }
};

}  // namespace service_sandbox

#endif
