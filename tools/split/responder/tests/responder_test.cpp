// mxadm-responder run as the real program in the sandbox: the whole stdout,
// stderr and exit status of each run, then the .qmail file, the rows of
// handlers.db and the attachment store it leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files_test_support.h"
#include "tests/support/authdb_support.h"
#include "mail/handlersdb/handlers_db.h"
#include "tests/support/mailbox_handlers_support.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/golden.h"

namespace {

using halvo::testing::golden;
using halvo::testing::mxadmGolden;
using halvo::testing::ProgramRun;
// The mailbox, handlers.db and directory helpers of the mailname tests.
using namespace mailbox_test;
using postmap_test::readFile;
using postmap_test::writeFile;

// The store lies directly inside the mailbox directory, so from here "../x" is kMailbox + "/x";
// the failure test places a file there to prove that such a name reaches nothing.
const std::string kStore = kMailbox + "/@attachments";
// SetUp writes this file anew for each test, so a test may change its content. Its name differs
// from the attachment names used below, which shows that the stored name comes from
// --attachment-file-name.
const std::string kUpload = "/tmp/upload.txt";

// The run's texts with the process id of the log lines made "mxadm[PID]: ".
ProgramRun responder(const std::vector<std::string>& arguments) {
    ProgramRun run = halvo::testing::runProgram(HALVO_MXADM_RESPONDER, arguments);
    // The process id changes with each run, so log lines could not be compared with fixed text
    // otherwise. Each match is replaced, which covers a run that logs several lines.
    const std::regex pid("mxadm\\[[0-9]+\\]: ");
    run.out = std::regex_replace(run.out, pid, "mxadm[PID]: ");
    run.err = std::regex_replace(run.err, pid, "mxadm[PID]: ");
    return run;
}

// One run with its complete expected result. Both streams are compared whole, so a stray line on
// either of them fails the case.
struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

// Uses EXPECT checks only: a mismatch in one stream still shows the other one, and a loop over
// cases goes on to the next.
void expectRun(const Case& c) {
    std::string words;
    for (const std::string& word : c.arguments)
        words += word + " ";
    // Names the command line in each failure below; without it a failure inside a table of cases
    // would not tell which one it was.
    SCOPED_TRACE(words);
    const ProgramRun run = responder(c.arguments);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
}

// A text written through the error stream reaches stderr and, flushed, stdout.
Case errorStream(std::vector<std::string> arguments, const std::string& text) {
    // For example, a refusal "invalid attachment file name '..'\n" is expected once on stdout and
    // once on stderr, with status 1.
    return {std::move(arguments), 1, text, text};
}

// fatal("halvo::idn::IdnaError", "Invalid length") gives "Fatal error:
// halvo::idn::IdnaError(Invalid length)" and a line end.
std::string fatal(const std::string& type, const std::string& message) {
    return "Fatal error: " + type + "(" + message + ")\n";
}

long long allocated(const std::string& path) {
    struct stat info;
    EXPECT_EQ(0, ::lstat(path.c_str(), &info));
    // st_blocks counts units of 512 bytes whatever block size the file system has: a 6-byte file
    // that takes one 4096-byte block has 8 units, so the result is 4096 and not 6.
    return static_cast<long long>(info.st_blocks) * 512;
}

// handlers.db with a filter of info@example.com, the mailbox of
// info@example.com with local delivery in its .qmail file and an empty
// attachment store, and a file to upload.
class Responder : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the lines after it replace the handlers database and a mailbox at
        // fixed paths. A fatal failure here also keeps the test body from running.
        ASSERT_TRUE(postmap_test::inSandbox()) << "run this test inside tests/sandbox/run";
        mailbox_test::createHandlersWithFilter();
        mailbox_test::freshMailbox(kStore);
        writeFile(kUpload, "hello\n");
    }
};

TEST_F(Responder, AutoresponderForEveryMailnameInEveryDomainOfTheLists) {
    // Two mailnames in two domains give four autoresponder rows, and the filter row from SetUp has
    // to survive beside them. The rows are compared as one text, so their order counts: by
    // address, with the autoresponder before the filter.
    const std::string both = responderRow("info@example.com") + filterRow("info@example.com") +
                             responderRow("info@xn--bcher-kva.example") + responderRow("sales@example.com") +
                             responderRow("sales@xn--bcher-kva.example");
    // Each step starts from the rows the step before it left, so their order matters. The third
    // clears only example.com, the last one the other domain; "nobody" has no row there and the
    // run still succeeds. The Unicode and the "xn--" spelling of the domain must reach the same
    // rows. The literal is split after \xbc because the "c" that follows would be read as one more
    // hexadecimal digit.
    const struct {
        Case run;
        std::string rows;
    } steps[] = {
        {{{"--set-autoresponder", "--domain-name=Example.com,b\xc3\xbc" "cher.example", "--mailname=Info,SALES"},
          0, "", ""},
         both},
        // Stored again: still one row per address.
        {{{"--set-autoresponder", "--domain-name=example.com,xn--bcher-kva.example", "--mailname=info,sales"},
          0, "", ""},
         both},
        {{{"--reset-autoresponder", "--domain-name=example.com", "--mailname=info,sales"}, 0, "", ""},
         filterRow("info@example.com") + responderRow("info@xn--bcher-kva.example") +
             responderRow("sales@xn--bcher-kva.example")},
        {{{"--reset-autoresponder", "--domain-name=b\xc3\xbc" "cher.example", "--mailname=info,sales,nobody"},
          0, "", ""},
         filterRow("info@example.com")},
    };
    for (const auto& step : steps) {
        expectRun(step.run);
        EXPECT_EQ(step.rows, handlerRows());
    }
}

// A failed update is exit status 1, where the legacy tool gives 255.
TEST_F(Responder, AFailedAutoresponderUpdateIsExitStatusOne) {
    ::unlink(kHandlersDb.c_str());
    // SetUp created the database, so it is removed before the runs. Both commands must then report
    // that it cannot be opened, with nothing on stdout.
    const std::string reason = "mxadm[PID]: Unable to open database " + kHandlersDb + ": unable to open database file\n";
    for (const char* command : {"--set-autoresponder", "--reset-autoresponder"})
        expectRun({{command, "--domain-name=example.com", "--mailname=info"}, 1, "", reason});
    // Opening must not create the file: an empty database left behind would hide the failure from
    // the next run.
    EXPECT_FALSE(postmap_test::exists(kHandlersDb));
}

// handlers.db on a full file system: nothing is stored, and the report names
// the database and the cause.
TEST_F(Responder, AFullDiskIsReportedWithTheDatabaseAndTheCause) {
    const std::string directory = std::filesystem::path(kHandlersDb).parent_path();
    // These outlive the block below, so that the results can be checked after the full directory
    // object is gone.
    std::string err;
    int status;
    std::string rows;
    {
        // The database is read before the constructor runs, since arguments are evaluated first,
        // and its content is handed over as the file to place there. The run and the reading of
        // the rows both happen while this object lives.
        const files_test::FullDirectory full(directory, {{"handlers.db", readFile(kHandlersDb)}});
        const ProgramRun run =
            responder({"--set-autoresponder", "--domain-name=example.com", "--mailname=info,sales"});
        status = run.status;
        err = run.err;
        rows = handlerRows();
    }
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, err.find("(" + kHandlersDb + ": No space left on device)")) << err;
    // SQLite can roll a transaction back by itself when the disk is full. A further rollback then
    // fails with this text, which must not replace the real cause in the report.
    EXPECT_EQ(std::string::npos, err.find("no transaction is active")) << err;
    // Two mailnames were given and neither has a row: the update is stored as a whole or not at
    // all.
    EXPECT_EQ(filterRow("info@example.com"), rows);
}

TEST_F(Responder, AttachmentsAddedListedAndRemoved) {
    // The calls spell the same address differently: "EXAMPLE.com" and "Info" here, "INFO" in the
    // removal, "Info" in the listing. They find the same store only if domain and mailname are
    // folded to one form.
    const auto add = [](const std::string& name) {
        return std::vector<std::string>{"--add-attachment", "--domain-name=EXAMPLE.com", "--mailname=Info",
                                        "--file-name=" + kUpload, "--attachment-file-name=" + name};
    };
    const auto remove = [](const std::string& name) {
        return std::vector<std::string>{"--remove-attachment", "--domain-name=example.com", "--mailname=INFO",
                                        "--attachment-file-name=" + name};
    };
    const std::vector<std::string> list = {"--list-attachments", "--domain-name=example.com", "--mailname=Info"};

    expectRun({add("hello.txt"), 0, "", ""});
    EXPECT_EQ("hello.txt\n", entries(kStore));
    EXPECT_EQ("hello\n", readFile(kStore + "/hello.txt"));
    // The upload is copied, not moved: the source is still there with its content.
    EXPECT_EQ("hello\n", readFile(kUpload));
    // Gives the second attachment another size, so that the listing has to show 6 bytes for
    // "hello\n" and 10 for this one.
    writeFile(kUpload, "0123456789");
    expectRun({add("price.pdf"), 0, "", ""});
    EXPECT_EQ("hello.txt\nprice.pdf\n", entries(kStore));

    const ProgramRun listed = responder(list);
    EXPECT_EQ(0, listed.status);
    EXPECT_EQ("", listed.err);
    std::vector<std::string> lines = postmap_test::lines(listed.out);
    // The listing promises no order, so the lines are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"hello.txt\t6", "price.pdf\t10"}), lines);

    expectRun({remove("price.pdf"), 0, "", ""});
    EXPECT_EQ("hello.txt\n", entries(kStore));
    std::vector<std::string> full = list;
    full.insert(full.end(), {"--fullname", "--in-blocks"});
    // With --in-blocks the size is the allocated space, which depends on the file system; the
    // expected number is therefore taken from the stored file itself.
    expectRun({full, 0, kStore + "/hello.txt\t" + std::to_string(allocated(kStore + "/hello.txt")) + "\n", ""});

    // Every mailbox of the domain.
    std::filesystem::create_directories(kMailRoot + "/example.com/sales/@attachments");
    writeFile(kMailRoot + "/example.com/sales/@attachments/price.pdf", "0123456789");
    // The first mailbox now holds only hello.txt and the second only price.pdf. Lines without
    // --fullname do not name the mailbox, so the two different files are what proves that both
    // stores were read.
    const ProgramRun all = responder({"--list-attachments", "--domain-name=Example.com", "--mail-all"});
    EXPECT_EQ(0, all.status);
    EXPECT_EQ("", all.err);
    lines = postmap_test::lines(all.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"hello.txt\t6", "price.pdf\t10"}), lines);

    expectRun({remove("hello.txt"), 0, "", ""});
    EXPECT_EQ("", entries(kStore));
    // Gone already: still a success.
    expectRun({remove("hello.txt"), 0, "", ""});
    // An empty store is no error: no line and status 0.
    expectRun({list, 0, "", ""});
}

TEST_F(Responder, AttachmentFailuresAreExitStatusOne) {
    const std::string listingHelp = mxadmGolden("mailname_extra", "list-attachments-help.txt");
    const std::string noDomain = "Unable to open dir " + kMailRoot +
                                 "/nowhere.example: No such file or directory\n\n"
                                 "System error 2: No such file or directory\n";
    // This is the file that "../x" would overwrite or delete if the name were joined to the store
    // path unchecked.
    writeFile(kMailbox + "/x", "kept\n");
    // The first two break the rule that exactly one of --mailname and --mail-all is given.
    // /dev/zero never reaches an end of file, so the copy has to be refused by the file's type and
    // not by its size.
    std::vector<Case> cases = {
        errorStream({"--list-attachments", "--domain-name=example.com", "--mailname=info", "--mail-all"},
                    "you should not use --mailname and --mail-all together\n" + listingHelp),
        errorStream({"--list-attachments", "--domain-name=example.com"},
                    "neither --mailname nor --mail-all are specified\n" + listingHelp),
        errorStream({"--list-attachments", "--domain-name=nowhere.example", "--mail-all"}, noDomain),
        errorStream({"--add-attachment", "--domain-name=example.com", "--mailname=info", "--file-name=/dev/zero",
                     "--attachment-file-name=a.txt"},
                    "Unable to copy the attachment file /dev/zero to " + kStore + "/a.txt: not a regular file\n"),
    };
    // Names that would leave the store, name a directory or hold a line feed, which would show up
    // as an additional line in the listing. Each is tried with adding and with removing, so five
    // names add ten cases to the four above.
    for (const std::string name : {"../x", "..", ".", "a/b", "a.txt\nforged.txt"}) {
        const std::string refusal = "invalid attachment file name '" + name + "'\n";
        cases.push_back(errorStream({"--add-attachment", "--domain-name=example.com", "--mailname=info",
                                     "--file-name=" + kUpload, "--attachment-file-name=" + name},
                                    refusal));
        cases.push_back(errorStream({"--remove-attachment", "--domain-name=example.com", "--mailname=info",
                                     "--attachment-file-name=" + name},
                                    refusal));
    }
    for (const Case& c : cases) {
        expectRun(c);
        // Checked after each case, so a partly copied file left by a refused run is caught with
        // the case that left it.
        EXPECT_EQ("", entries(kStore));
        EXPECT_EQ("kept\n", readFile(kMailbox + "/x"));
    }
}

// Every domain and mailname word passes the names unit while the options
// are parsed, before anything is changed.
TEST_F(Responder, BadNamesEndTheRunBeforeAnyChange) {
    // Gives the attachment cases something to lose: a removal that went ahead in spite of a bad
    // domain would empty the store.
    writeFile(kStore + "/hello.txt", "hello\n");
    const auto badDomain = [](const std::string& name) {
        return fatal("std::runtime_error", name + " - domain has incorrect format.");
    };
    const auto badMailname = [](const std::string& name) {
        return fatal("std::runtime_error", name + " - local part of mailname has incorrect format.");
    };
    // A domain can fail in two places, with different texts. "x/y.example" gets through the IDNA
    // conversion and fails the format check, while "../x" has empty labels and fails in the
    // conversion already. In the lists, a good word stands before the bad one: "info,a@b" must not
    // store a row for info.
    const Case cases[] = {
        errorStream({"--add-redirect", "--domain-name=x/y.example", "--mailname=info",
                     "--redirect-email=a@b.example"},
                    badDomain("x/y.example")),
        errorStream({"--add-redirect", "--domain-name=../x", "--mailname=info", "--redirect-email=a@b.example"},
                    fatal("halvo::idn::IdnaError", "Invalid length")),
        errorStream({"--remove-redirect", "--domain-name=example.com", "--mailname=../info",
                     "--redirect-email=a@b.example"},
                    badMailname("../info")),
        // The target becomes a line of the .qmail file: one address only.
        errorStream({"--add-redirect", "--domain-name=example.com", "--mailname=info",
                     "--redirect-email=a@c.example\n|/bin/sh"},
                    fatal("std::runtime_error", "a@c.example\n|/bin/sh - e-mail address has incorrect format.")),
        errorStream({"--add-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=nobody"},
                    fatal("std::runtime_error", "nobody - e-mail address has incorrect format.")),
        errorStream({"--set-autoresponder", "--domain-name=example.com", "--mailname=info,a@b"},
                    badMailname("a@b")),
        errorStream({"--reset-autoresponder", "--domain-name=example.com,bad_name.example", "--mailname=info"},
                    badDomain("bad_name.example")),
        errorStream({"--list-attachments", "--domain-name=example.com", "--mailname=."}, badMailname(".")),
        errorStream({"--add-attachment", "--domain-name=example.com", "--mailname=..", "--file-name=" + kUpload,
                     "--attachment-file-name=a"},
                    badMailname("..")),
        errorStream({"--remove-attachment", "--domain-name=-x.example", "--mailname=info",
                     "--attachment-file-name=hello.txt"},
                    badDomain("-x.example")),
    };
    for (const Case& c : cases) {
        expectRun(c);
        // The delivery file, the database and the store are compared after each case, whichever of
        // them the command would have changed.
        EXPECT_EQ(kDelivery, readFile(kQmail));
        EXPECT_EQ(filterRow("info@example.com"), handlerRows());
        EXPECT_EQ("hello.txt\n", entries(kStore));
    }
}

// The command list pads the names to the longest one, "--reset-autoresponder", and two blanks.
TEST_F(Responder, HelpWords) {
    // The help of remove-redirect is compared with mxadm's own golden file, so the two tools must
    // print the same text for it; the other two texts belong to this test.
    const std::string commands = golden("help-commands.txt");
    const std::string autoresponderHelp = golden("set-autoresponder-help.txt");
    const std::string redirectHelp = mxadmGolden("mailname_extra", "remove-redirect-help.txt");
    const Case cases[] = {
        {{"--help-commands"}, 0, commands, ""},
        {{"--help-stdin"}, 0, "", ""},
        {{"--set-autoresponder", "--help"}, 0, autoresponderHelp, ""},
        {{"--remove-redirect", "--help"}, 0, redirectHelp, ""},
    };
    for (const Case& c : cases)
        expectRun(c);
}

}  // namespace
