// Courier-IMAP settings: whole files before and after, the restarts in the
// order the sandbox's stand-in init scripts logged them, and the transcript
// of every report.

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fs_util_child.h"
#include "mail/files/courier.h"

using halvo_test::ChildRun;
using halvo_test::run_in_child;

namespace {

const std::string kDir = "/etc/courier-imap";
const char kMissing[] = "\x01missing";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kMissing;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string initdLog()
{
    return std::string(getenv("HALVO_SANDBOX_STATE")) + "/initd.log";
}

// The settings files by name under /etc/courier-imap.
using Files = std::map<std::string, std::string>;

const char* const kNames[] = {"pop3d", "pop3d-ssl", "imapd", "imapd-ssl", "authlib/authdaemonrc"};

class CourierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir + "/authlib");
        unlink(initdLog().c_str());
    }

    void seed(const Files& files)
    {
        for (const auto& file : files)
            writeFile(kDir + "/" + file.first, file.second);
    }

    // Every settings file (kMissing for those that are not there) and no
    // other entry: a temporary file left behind shows here.
    Files current()
    {
        Files files;
        for (const char* name : kNames)
            files[name] = readFile(kDir + "/" + name);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kDir)) {
            const std::string name = entry.path().string().substr(kDir.size() + 1);
            if (name != "authlib" && files.count(name) == 0)
                files[name] = "unexpected entry";
        }
        return files;
    }

    Files allMissingBut(const Files& present)
    {
        Files files;
        for (const char* name : kNames)
            files[name] = kMissing;
        for (const auto& file : present)
            files[file.first] = file.second;
        return files;
    }
};

const std::string kPop3d =
    "##NAME: PIDFILE:0\n"
    "PIDFILE=/var/run/pop3d.pid\n"
    "POPAUTH=0\n"
    "#POPAUTH=1\n"
    " POPAUTH=2\n"
    "RELAYCLIENT=\n"
    "POPAUTHX=3\n"
    "POPAUTH=4\n"
    "POPLOCK_TIME=99\n"
    "MAXDAEMONS=40";
const std::string kAuthdaemonrc =
    "authmodulelist=\"authuserdb\"\n"
    "SHORTNAMES=0\n"
    "version=\"\"\n"
    "SHORTNAMES=1\n";

struct RelayCase {
    const char* what;
    int relayclient, popauth, poplockTime, shortnames;
    std::string pop3d;         // from kPop3d
    std::string pop3dSsl;      // from ""
    std::string authdaemonrc;  // from kAuthdaemonrc
};

TEST_F(CourierTest, RelayVariablesAreSetOrRemovedInBothPopFilesAndTheServicesRestartInOrder)
{
    const std::string head = "##NAME: PIDFILE:0\nPIDFILE=/var/run/pop3d.pid\n";
    const RelayCase cases[] = {
        {"all on, time 30", 1, 1, 30, 1,
         head + "POPAUTH=1\n#POPAUTH=1\n POPAUTH=2\nRELAYCLIENT=\nPOPAUTHX=3\nPOPLOCK_TIME=30\nMAXDAEMONS=40\n",
         "RELAYCLIENT=\nPOPAUTH=1\nPOPLOCK_TIME=30\n",
         "authmodulelist=\"authuserdb\"\nSHORTNAMES=1\nversion=\"\"\n"},
        {"all off, time 0", 0, 0, 0, 0,
         head + "#POPAUTH=1\n POPAUTH=2\nPOPAUTHX=3\nMAXDAEMONS=40\n", "",
         "authmodulelist=\"authuserdb\"\nversion=\"\"\n"},
        {"a negative time leaves the variable alone", 1, 0, -1, 0,
         head + "#POPAUTH=1\n POPAUTH=2\nRELAYCLIENT=\nPOPAUTHX=3\nPOPLOCK_TIME=99\nMAXDAEMONS=40\n",
         "RELAYCLIENT=\n", "authmodulelist=\"authuserdb\"\nversion=\"\"\n"},
        {"the time is a 16-bit number", 0, 1, 65536 + 45, 1,
         head + "POPAUTH=1\n#POPAUTH=1\n POPAUTH=2\nPOPAUTHX=3\nPOPLOCK_TIME=45\nMAXDAEMONS=40\n",
         "POPAUTH=1\nPOPLOCK_TIME=45\n",
         "authmodulelist=\"authuserdb\"\nSHORTNAMES=1\nversion=\"\"\n"},
        {"65535 is -1", 0, 0, 65535, 0,
         head + "#POPAUTH=1\n POPAUTH=2\nPOPAUTHX=3\nPOPLOCK_TIME=99\nMAXDAEMONS=40\n", "",
         "authmodulelist=\"authuserdb\"\nversion=\"\"\n"},
    };
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        seed({{"pop3d", kPop3d}, {"pop3d-ssl", ""}, {"imapd", "IMAP_CAPABILITY=\"IMAP4rev1\"\n"},
              {"authlib/authdaemonrc", kAuthdaemonrc}});
        const ChildRun run = run_in_child([&] {
            return courier_set_relay_vars(c.relayclient, c.popauth, c.poplockTime, c.shortnames);
        });
        EXPECT_TRUE(run.exited_with(0));
        EXPECT_EQ("", run.err + run.out);
        EXPECT_EQ(allMissingBut({{"pop3d", c.pop3d},
                                 {"pop3d-ssl", c.pop3dSsl},
                                 {"imapd", "IMAP_CAPABILITY=\"IMAP4rev1\"\n"},
                                 {"authlib/authdaemonrc", c.authdaemonrc}}),
                  current());
        EXPECT_EQ("courier-pop3d restart\ncourier-pop3s restart\ncourier-authdaemon restart\n",
                  readFile(initdLog()));
        for (const char* name : {"pop3d", "pop3d-ssl", "authlib/authdaemonrc"}) {
            struct stat info;
            ASSERT_EQ(0, stat((kDir + "/" + name).c_str(), &info));
            EXPECT_EQ(0100644u, info.st_mode) << name;
        }
    }
}

TEST_F(CourierTest, ShortnamesAloneTouchesOnlyAuthdaemonrc)
{
    seed({{"pop3d", kPop3d}, {"authlib/authdaemonrc", "# no names\nSHORTNAMES =1\n"}});
    EXPECT_EQ(0, run_in_child([] { return courier_set_shortnames(1); }).status);
    EXPECT_EQ(allMissingBut({{"pop3d", kPop3d}, {"authlib/authdaemonrc", "# no names\nSHORTNAMES =1\nSHORTNAMES=1\n"}}),
              current());
    EXPECT_EQ(0, run_in_child([] { return courier_set_shortnames(0); }).status);
    EXPECT_EQ(allMissingBut({{"pop3d", kPop3d}, {"authlib/authdaemonrc", "# no names\nSHORTNAMES =1\n"}}),
              current());
    EXPECT_EQ("courier-authdaemon restart\ncourier-authdaemon restart\n", readFile(initdLog()));
}

// A file that is not there is reported and skipped; its service is
// restarted with the others.
TEST_F(CourierTest, MissingFileIsSkippedAndItsServiceStillRestarts)
{
    seed({{"imapd-ssl", "TLS_CERTFILE=/x\n"}});
    const courier_var vars[] = {{"IMAP_IDLE_TIMEOUT", COURIER_VAR_SET, "60"}, {nullptr, 0, nullptr}};
    const courier_file_job jobs[] = {{COURIER_IMAPD, vars, 0}, {COURIER_IMAPD_SSL, vars, 0}, {0, nullptr, 0}};
    const ChildRun run = run_in_child([&] { return courier_update_config(jobs); });
    EXPECT_TRUE(run.exited_with(0));
    const std::string report =
        "Unable to open /etc/courier-imap/imapd: No such file or directory\n"
        "\nSystem error 2: No such file or directory\n";
    EXPECT_EQ(report + report, run.err + run.out);
    EXPECT_EQ(allMissingBut({{"imapd-ssl", "TLS_CERTFILE=/x\nIMAP_IDLE_TIMEOUT=60\n"}}), current());
    EXPECT_EQ("courier-imapd restart\ncourier-imaps restart\n", readFile(initdLog()));
}

// The accounts format lives in authdaemonrc alone: without the file nothing
// was set, which is a failure, and nothing restarts.
TEST_F(CourierTest, MissingAuthdaemonrcFailsTheShortnamesSwitch)
{
    const ChildRun run = run_in_child([] { return courier_set_shortnames(0) == -1 ? 0 : 1; });
    EXPECT_TRUE(run.exited_with(0));
    const std::string report =
        "Unable to open /etc/courier-imap/authlib/authdaemonrc: No such file or directory\n"
        "\nSystem error 2: No such file or directory\n";
    EXPECT_EQ(report + report, run.err + run.out);
    EXPECT_EQ(allMissingBut({}), current());
    EXPECT_EQ(kMissing, readFile(initdLog()));
}

// A restart that fails is reported and its result joins the others'.
TEST_F(CourierTest, FailedRestartGivesANonZeroResult)
{
    seed({{"authlib/authdaemonrc", ""}});
    const std::string script = "/etc/init.d/courier-authdaemon";
    const std::string saved = readFile(script);
    writeFile(script, "#!/bin/sh\necho \"courier-authdaemon $*\" >> " + initdLog() + "\nexit 1\n");
    const ChildRun run = run_in_child([] { return courier_set_shortnames(1) == 0 ? 0 : 1; });
    writeFile(script, saved);
    EXPECT_TRUE(run.exited_with(1));
    const std::string report = "Service /etc/init.d/courier-authdaemon failed to restart\n";
    EXPECT_EQ(report + report, run.err + run.out);
    EXPECT_EQ(allMissingBut({{"authlib/authdaemonrc", "SHORTNAMES=1\n"}}), current());
    EXPECT_EQ("courier-authdaemon restart\n", readFile(initdLog()));
}

// A file that cannot be written stops the run: the files done before keep
// their new content, no temporary file stays behind, nothing restarts.
TEST_F(CourierTest, WriteFailureStopsTheRunBeforeTheRestarts)
{
    ASSERT_EQ(0, mount("tmpfs", kDir.c_str(), "tmpfs", 0, "size=64k,mode=755"));
    std::filesystem::create_directories(kDir + "/authlib");
    const std::string big = std::string(40 * 1024, '#') + "\nPOPAUTH=1\n";
    seed({{"authlib/authdaemonrc", "SHORTNAMES=0\n"}, {"pop3d", big}});
    const courier_var shortnames[] = {{"SHORTNAMES", COURIER_VAR_SET, "1"}, {nullptr, 0, nullptr}};
    const courier_var popauth[] = {{"POPAUTH", COURIER_VAR_SET, "0"}, {nullptr, 0, nullptr}};
    const courier_file_job jobs[] = {
        {COURIER_AUTHDAEMONRC, shortnames, 0}, {COURIER_POP3D, popauth, 0}, {COURIER_IMAPD, popauth, 0}, {0, nullptr, 0}};
    const ChildRun run = run_in_child([&] { return courier_update_config(jobs) == -1 ? 0 : 1; });
    const Files after = current();
    umount(kDir.c_str());
    EXPECT_TRUE(run.exited_with(0));
    const std::string report =
        "Unable to write temporary file content for /etc/courier-imap/pop3d: No space left on device\n"
        "\nSystem error 28: No space left on device\n";
    EXPECT_EQ(report + report, run.err + run.out);
    EXPECT_EQ(allMissingBut({{"authlib/authdaemonrc", "SHORTNAMES=1\n"}, {"pop3d", big}}), after);
    EXPECT_EQ(kMissing, readFile(initdLog()));
}

TEST(CourierWriteVar, ListIsCutAfter31Entries)
{
    std::string names[32];
    courier_var vars[33];
    for (int i = 0; i < 32; ++i) {
        names[i] = "V" + std::to_string(i);
        vars[i] = {names[i].c_str(), COURIER_VAR_SET, "x"};
    }
    vars[32] = {nullptr, 0, nullptr};
    const ChildRun run = run_in_child([&] {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        uint32_t written = 0;
        const int claimed = courier_write_var("V30=old\n", vars, &written, out);
        const int copied = courier_write_var("V31=old", vars, &written, out);
        fclose(out);
        fprintf(stderr, "[%d %d %s]", claimed, copied, text);
        free(text);
        return written == 1u << 30 ? 0 : 1;
    });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ("Too many variables specified, tail is ignored\n[1 0 V30=x\nV31=old\n]",
              run.err);
}

}  // namespace
