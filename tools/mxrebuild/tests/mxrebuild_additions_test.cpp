// Additions made while mxrebuild runs: mxadm adds domains and mailnames
// whose rows the panel stored after the restore read it. Each addition that
// ends 0 is in the tables once both are over.
//
// The window between the restore's panel read and its flush is held open
// by a stand-in /etc/init.d/postfix: the submission stage reloads Postfix
// (which a stand-in master makes the restore take for running) after the
// domain cycle, and the stand-in waits there until the test lets it go,
// once every addition has ended or waits for a table lock.

#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/postmap_test_support.h"
#include "tools/mxrebuild/tests/restore_sandbox.h"

namespace {

using paneldb_test::sql;
using postmap_test::dump;
using restore_test::spec;

const char kInitScript[] = "/etc/init.d/postfix";
const char kWindow[] = "/run/restore-window";
const char kWindowFifo[] = "/run/restore-window.fifo";

// A started program with its outputs in memory files.
struct Started {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    int status = -1;
    bool ended = false;

    bool poll()
    {
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }
    void wait()
    {
        if (!ended && ::waitpid(pid, &status, 0) == pid)
            ended = true;
    }
    std::string describe() const
    {
        return "status " + std::to_string(status) + ", stderr: " + paneldb_test::read_all(err);
    }
};

Started start(const std::vector<std::string>& argv)
{
    Started started;
    started.out = memfd_create("out", 0);
    started.err = memfd_create("err", 0);
    started.pid = fork();
    if (started.pid == 0) {
        dup2(started.out, 1);
        dup2(started.err, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return started;
}

// The stand-in init script: the first reload waits until the window's
// FIFO is closed by its writer, the rest end at once; every run fails, as
// the real script does where Postfix does not run.
class WindowInitScript {
public:
    WindowInitScript()
    {
        ::rmdir(kWindow);
        ::unlink(kWindowFifo);
        EXPECT_EQ(::mkfifo(kWindowFifo, 0600), 0);
        const std::string script = "/run/restore-window-postfix";
        postmap_test::writeFile(script, std::string("#!/bin/sh\n"
                                                    "if [ \"$1\" = reload ] && mkdir ") +
                                            kWindow + " 2>/dev/null; then\n  cat " + kWindowFifo +
                                            " >/dev/null\nfi\nexit 1\n");
        ::chmod(script.c_str(), 0755);
        EXPECT_EQ(::mount(script.c_str(), kInitScript, nullptr, MS_BIND, nullptr), 0);
    }
    ~WindowInitScript() { ::umount2(kInitScript, MNT_DETACH); }

    WindowInitScript(const WindowInitScript&) = delete;
    WindowInitScript& operator=(const WindowInitScript&) = delete;
};

// What the service layer takes for a running Postfix master while the
// object exists: master.pid naming this process, and a child of it named
// qmgr. A restore reloads no Postfix that does not run.
class StandInMaster {
public:
    StandInMaster()
    {
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_NAME, "qmgr");
            ::pause();
            ::_exit(0);
        }
        std::filesystem::create_directories(std::filesystem::path(kMasterPidFile).parent_path());
        postmap_test::writeFile(kMasterPidFile, std::to_string(::getpid()) + "\n");
        // The child is named before the restore looks for it.
        const std::string comm = "/proc/" + std::to_string(child_) + "/comm";
        for (int attempt = 0; attempt < 1000 && postmap_test::readFile(comm) != "qmgr\n"; ++attempt)
            ::usleep(1000);
    }
    ~StandInMaster()
    {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        ::unlink(kMasterPidFile);
    }

    StandInMaster(const StandInMaster&) = delete;
    StandInMaster& operator=(const StandInMaster&) = delete;

private:
    static constexpr const char* kMasterPidFile = "/var/spool/postfix/pid/master.pid";
    pid_t child_ = -1;
};

using MxrebuildAdditionsTest = restore_test::RestoreSandboxTest;

TEST_F(MxrebuildAdditionsTest, AdditionsThatEndWhileARestoreRunsAreInTheTablesAfterIt)
{
    restore_test::makeCourierFiles();
    sql(R"(INSERT INTO domains (id, name, status) VALUES (1, 'example.com', '0'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (1, 1, 'mail', '0', 20))");
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES (20, 'nonexist_mail', 'reject'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1))");
    // The submission service is switched on: master.cf changes and the
    // stage reloads Postfix.
    sql(R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
           (1, 'mailServer', 'relay', 'closed'), (1, 'mailServer', 'message_submission', 'true'))");
    for (const char* table : {"virtual", "vmailbox", "virtual_domains", "aliases"})
        restore_test::makeTable(table, "");
    ASSERT_EQ(postmap_test::runProgram(halvo::process::CommandSpec(HALVO_MXADM, "--add-domain",
                                                                   "--domain-name=example.com"))
                  .status,
              0);

    const StandInMaster master;
    const WindowInitScript initScript;
    ::unsetenv("HALVO_INSTALLER_DEBUG");
    Started restore = start({HALVO_MXREBUILD});
    // The restore is in its window once the stand-in opened the FIFO.
    int window = -1;
    for (int attempt = 0; attempt < 6000 && window < 0 && !restore.poll(); ++attempt) {
        window = ::open(kWindowFifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (window < 0)
            ::usleep(10000);
    }
    ASSERT_GE(window, 0) << "the restore never reloaded Postfix: " << restore.describe();

    // The panel stores the rows, then runs the additions.
    sql(R"(INSERT INTO domains (id, name, status) VALUES (2, 'new1.example', '0'), (3, 'new2.example', '0'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (2, 'late1', 1), (3, 'late2', 1))");
    std::vector<Started> additions;
    for (const char* domain : {"new1.example", "new2.example"})
        additions.push_back(start({HALVO_MXADM, "--add-domain", std::string("--domain-name=") + domain}));
    for (const char* mailname : {"late1", "late2"})
        additions.push_back(start({HALVO_MXADM, "--add-mailname", "--domain-name=example.com",
                                   std::string("--mailname=") + mailname}));
    // Each addition has ended or waits for a lock before the window closes.
    const auto settled = [&additions] {
        return std::all_of(additions.begin(), additions.end(),
                           [](Started& addition) { return addition.poll() || halvo::testing::waitsForLock(addition.pid); });
    };
    bool allSettled = false;
    for (int attempt = 0; attempt < 6000 && !(allSettled = settled()); ++attempt)
        ::usleep(10000);
    EXPECT_TRUE(allSettled);
    ::close(window);

    restore.wait();
    EXPECT_TRUE(WIFEXITED(restore.status) && WEXITSTATUS(restore.status) == 0) << restore.describe();
    for (Started& addition : additions) {
        addition.wait();
        EXPECT_TRUE(WIFEXITED(addition.status) && WEXITSTATUS(addition.status) == 0) << addition.describe();
    }
    postconf_test::backdateMainCf();

    const auto has = [](const std::string& table, const std::string& record) {
        const std::vector<std::string> records = dump(spec(table));
        return std::find(records.begin(), records.end(), record) != records.end();
    };
    for (const char* domain : {"new1.example", "new2.example"}) {
        SCOPED_TRACE(domain);
        EXPECT_TRUE(has("virtual_domains", std::string(domain) + "\t" + domain + "/"));
        EXPECT_TRUE(has("virtual", std::string("postmaster@") + domain + "\tpostmaster@localhost.localdomain"));
    }
    for (const char* mailname : {"late1", "late2"}) {
        SCOPED_TRACE(mailname);
        const std::string address = std::string(mailname) + "@example.com";
        EXPECT_TRUE(has("vmailbox", address + "\texample.com/" + mailname + "/Maildir/"));
        EXPECT_TRUE(has("virtual", address + "\t" + address));
    }
    // What the restore read is there too.
    EXPECT_TRUE(has("vmailbox", "info@example.com\texample.com/info/Maildir/"));
}

}  // namespace
