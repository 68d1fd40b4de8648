// Domain aliases as the real Postfix serves them: after mxadm-mailname's
// --add-domain-alias and --rename-domain-alias, and mxadm's
// --add-domain-alias, smtpd takes a recipient of the alias domain within a
// few seconds, since each of them makes trivial-rewrite start afresh with
// the new tables; left alone, trivial-rewrite refused the alias (454) for
// tens of seconds. Each wait is for smtpd's answer, with a bound.
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/proc_scan.h"
#include "mail/authdb/auth_db.h"
#include "mail/handlersdb/handlers_db.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SmtpProbe.h"

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;
using smtp_probe::kAccepted;
using smtp_probe::transcript;

// The domain starts with one mailname, info, and no domain aliases, so whatever alias smtpd
// accepts later was added by a command of the test.
const char kDocument[] = "{\"domain\": {\"name\": \"example.com\", \"dom_aliases\": [], "
                         "\"mails\": [{\"name\": \"info\", \"aliases\": []}]}}";

class PostfixServesAliases : public postmap_test::MapDirTest {
protected:
    void SetUp() override
    {
        // This override replaces the base fixture's SetUp, so the base has to be called here,
        // before anything is written.
        MapDirTest::SetUp();
        postmap_test::writeFile("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 sandbox.halvo.test sandbox\n");
        auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
        // A failed assertion leaves SetUp at once: Postfix is not started and gtest skips the test
        // body.
        ASSERT_EQ(auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL), 0);
        ASSERT_EQ(handlers_db_create(), 0);
        // Postfix starts last, once both databases exist.
        smtp_probe::startPostfixForPanelTables();
    }

    void TearDown() override { smtp_probe::stopPostfix(); }
};

TEST_F(PostfixServesAliases, NewAliasesAreServedAtOnce)
{
    smtp_probe::awaitNextSecond();
    ASSERT_EQ(transcript(runProgram(HALVO_MXADM_MAILNAME, {"--add-domain", "--domain-name=example.com"}, kDocument)),
              transcript({0, "", ""}));
    ASSERT_EQ(smtp_probe::replyWithin(8, "info@example.com", kAccepted), kAccepted);

    // The rows build on each other and must keep their order: the second renames the alias.example
    // that the first adds, and the removal after the loop needs the third's other.example.
    const struct {
        const char* title;
        const char* program;
        std::vector<std::string> arguments;
        std::string input;
        std::string alias;
    } commands[] = {
        {"a new alias", HALVO_MXADM_MAILNAME,
         {"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=alias.example", "--set-reject",
          "--mail-addresses=info"},
         "", "alias.example"},
        {"the alias renamed", HALVO_MXADM_MAILNAME,
         {"--rename-domain-alias", "--domain-name=example.com", "--old-domain-alias-name=alias.example",
          "--new-domain-alias-name=renamed.example", "--set-reject", "--mail-addresses=info"},
         "", "renamed.example"},
        {"a new alias through mxadm", HALVO_MXADM,
         {"--use-stdin-instead-db", "--add-domain-alias", "--domain-name=example.com",
          "--domain-alias-name=other.example", "--set-reject"},
         "domain: example.com;\nmailbox_list: info;\n", "other.example"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.title);
        const std::string recipient = "info@" + command.alias;
        // The refusal beforehand proves that the later acceptance is the command's doing. The
        // dialogue also gets trivial-rewrite running, so that the next line finds a process to
        // compare with.
        EXPECT_EQ(smtp_probe::rcptReply(recipient), smtp_probe::relayDenied(recipient));
        const pid_t rewrite = proc_find_by_name(smtp_probe::kTrivialRewrite);
        // Without a real pid here, the comparison at the end of the loop would pass without
        // showing any restart.
        ASSERT_GT(rewrite, 0) << "trivial-rewrite answered the dialogue before";

        smtp_probe::awaitNextSecond();
        EXPECT_EQ(transcript(runProgram(command.program, command.arguments, command.input)), transcript({0, "", ""}));
        // The clock starts after the command has exited, so the printed time is the wait for smtpd
        // alone.
        const double start = smtp_probe::now();
        EXPECT_EQ(smtp_probe::replyWithin(8, recipient, kAccepted), kAccepted);
        std::cout << command.title << ": served after " << smtp_probe::now() - start << " s" << std::endl;
        // A changed pid shows that the process holding the old tables was replaced, which the
        // accepted recipient alone does not prove.
        EXPECT_NE(proc_find_by_name(smtp_probe::kTrivialRewrite), rewrite);
    }

    // A removed alias stops being served as promptly.
    const std::string removed = "info@other.example";
    // Removal must bring back the same refusal the address got before it was added.
    const std::string denied = smtp_probe::relayDenied(removed);
    // The pid is looked up again because the commands in the loop have each replaced the process.
    const pid_t rewrite = proc_find_by_name(smtp_probe::kTrivialRewrite);
    ASSERT_GT(rewrite, 0);
    smtp_probe::awaitNextSecond();
    EXPECT_EQ(transcript(runProgram(HALVO_MXADM_MAILNAME,
                                    {"--del-domain-alias", "--domain-name=example.com",
                                     "--domain-alias-name=other.example", "--mail-addresses=info"},
                                    "")),
              transcript({0, "", ""}));
    EXPECT_EQ(smtp_probe::replyWithin(8, removed, denied), denied);
    EXPECT_NE(proc_find_by_name(smtp_probe::kTrivialRewrite), rewrite);
}

}  // namespace
