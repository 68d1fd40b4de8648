// The redirect commands of mxadm and of mxadm-responder, the real programs
// in the sandbox, one table of steps run over both: the forward lines of
// the mailname's .qmail file after each run, its mode, and the handlers of
// handlers.db, which a redirect leaves alone. Both programs fold the domain
// and the mailname and convert the addresses to their ASCII form.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/mailbox_handlers_support.h"
#include "tests/support/postmap_test_support.h"

namespace {

using mailbox_test::filterRow;
using mailbox_test::kDelivery;
using mailbox_test::kQmail;
using mailbox_test::handlerRows;
using postmap_test::readFile;


struct Step {
    std::vector<std::string> arguments;
    std::string qmail;
};

// handlers.db with a filter of info@example.com, and the mailbox of
// info@example.com with local delivery in its .qmail file.
class RedirectTwins : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(postmap_test::inSandbox()) << "run this test inside tests/sandbox/run";
        mailbox_test::createHandlersWithFilter();
        mailbox_test::freshMailbox();
    }

    // Each step starts from the file the step before left; every run
    // succeeds silently.
    void runSteps(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.arguments[0] + " " + step.arguments[2] + " " + step.arguments.back());
            const halvo::testing::ProgramRun run = halvo::testing::runProgram(GetParam(), step.arguments);
            EXPECT_EQ(0, run.status);
            EXPECT_EQ("", run.out);
            EXPECT_EQ("", run.err);
            EXPECT_EQ(step.qmail, readFile(kQmail));
            struct stat info;
            ASSERT_EQ(0, ::stat(kQmail.c_str(), &info));
            EXPECT_EQ(0600u, info.st_mode & 07777);
        }
        EXPECT_EQ(filterRow("info@example.com"), handlerRows());
    }
};

TEST_P(RedirectTwins, RedirectsAreForwardLinesOfTheQmailFile) {
    runSteps({
        {{"--add-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=jo@b\xc3\xbc" "cher.example"},
         kDelivery + "&jo@xn--bcher-kva.example\n"},
        {{"--add-redirect", "--domain-name=Example.COM", "--mailname=Info", "--redirect-email=al@other.example"},
         kDelivery + "&jo@xn--bcher-kva.example\n&al@other.example\n"},
        // Added again, the forward moves to the end instead of doubling.
        {{"--add-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=jo@xn--bcher-kva.example"},
         kDelivery + "&al@other.example\n&jo@xn--bcher-kva.example\n"},
        {{"--remove-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=jo@b\xc3\xbc" "cher.example"},
         kDelivery + "&al@other.example\n"},
        // A forward that is not there is no error.
        {{"--remove-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=gone@other.example"},
         kDelivery + "&al@other.example\n"},
    });
}

TEST_P(RedirectTwins, RedirectsAreForwardLinesOfTheLowerCaseMailnamesQmailFile) {
    runSteps({
        {{"--add-redirect", "--domain-name=Example.COM", "--mailname=INFO", "--redirect-email=jo@other.example"},
         kDelivery + "&jo@other.example\n"},
        {{"--add-redirect", "--domain-name=example.com", "--mailname=info",
          "--redirect-email=al@b\xc3\xbc" "cher.example"},
         kDelivery + "&jo@other.example\n&al@xn--bcher-kva.example\n"},
        // Added again, the forward moves to the end instead of doubling.
        {{"--add-redirect", "--domain-name=example.com", "--mailname=Info", "--redirect-email=jo@other.example"},
         kDelivery + "&al@xn--bcher-kva.example\n&jo@other.example\n"},
        {{"--remove-redirect", "--domain-name=example.com", "--mailname=info",
          "--redirect-email=al@b\xc3\xbc" "cher.example"},
         kDelivery + "&jo@other.example\n"},
        // A forward that is not there is no error.
        {{"--remove-redirect", "--domain-name=example.com", "--mailname=INFO", "--redirect-email=gone@x.example"},
         kDelivery + "&jo@other.example\n"},
    });
}

INSTANTIATE_TEST_SUITE_P(Mxadm, RedirectTwins, ::testing::Values(HALVO_MXADM));
INSTANTIATE_TEST_SUITE_P(MxadmResponder, RedirectTwins, ::testing::Values(HALVO_MXADM_RESPONDER));

}  // namespace
