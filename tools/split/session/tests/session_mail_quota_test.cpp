// The library's mailbox-quota operations inside a split tool: once the
// session lookups are served, the default and domain quotas reach the
// mailboxes of the session's mail records (not of the panel database), and
// a mailbox whose own quota is removed falls back to the session's domain
// quota. Real Maildir trees on a tmpfs mail root in the sandbox.
#include <stdarg.h>

#include <functional>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FSError.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/panel_data_seam.h"
#include "mail/MailStorage.h"
#include "tests/support/maildir_fixture.h"
#include "tools/split/session/SessionMailDb.h"

namespace {

using namespace maildir_test;

// Holds what recordLog received since the end of SetUp, so a test can compare the whole vector
// with the lines its own calls should log.
std::vector<std::string> logged;

// Stands in for halvo_log during a test. The first argument is ignored, and vsnprintf cuts a
// message at 2047 characters instead of writing past the buffer.
void recordLog(int, const char* format, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    logged.push_back(text);
}

// The mailboxes differ in their own quota: info has none, sales has 5 KB, desk has -1, which the
// steps below show is treated like none. The domain quota is 2 KB, so 2 * 1024 = 2048 bytes.
const char kDocument[] = R"({"domain": {"name": "example.com", "mbox_quota": 2, "mbox_quota_unit": "KB",
    "dom_aliases": [], "mails": [
        {"name": "info", "aliases": []},
        {"name": "sales", "aliases": [], "mbox_quota": 5, "mbox_quota_unit": "KB"},
        {"name": "desk", "aliases": [], "mbox_quota": -1}]}})";

class SessionMailQuotaTest : public MaildirTest {
protected:
    void SetUp() override {
        MaildirTest::SetUp();
        // The mailbox "other" exists on disk but is not in kDocument. The starting value 123S
        // matches no quota used in the tests, so a file still showing it was not rewritten.
        for (const char* mailname : {"info", "sales", "desk", "other"})
            write_file(make_mailbox("example.com", mailname) + "/Maildir/maildirsize", "123S,0C\n");
        give_to_popuser(std::string(kMailRoot) + "/example.com");
        FILE* stream = tmpfile();
        ASSERT_NE(nullptr, stream);
        fputs(kDocument, stream);
        // The stream stands at its end after the write; without the rewind the reader would find
        // no document.
        rewind(stream);
        ASSERT_EQ(0, session_mail_db_read(stream, 0));
        fclose(stream);
        session_mail_db_serve_lookups();
        // The vector outlives a test, so lines left by an earlier one in the same process must go
        // before recordLog is installed.
        logged.clear();
        savedLog_ = halvo_log;
        halvo_log = recordLog;
    }
    void TearDown() override {
        // The logger is put back first, then the session data and the filled lookups are dropped,
        // so that the next test starts from its own SetUp.
        halvo_log = savedLog_;
        session_mail_db_free();
        panel_data_seam_fill(nullptr);
        MaildirTest::TearDown();
    }
    // The first line of each mailbox's maildirsize: info, sales, desk, other.
    static std::string quotas() {
        std::string text;
        for (const char* mailname : {"info", "sales", "desk", "other"}) {
            const std::string content =
                read_file(std::string(kMailRoot) + "/example.com/" + mailname + "/Maildir/maildirsize");
            // Cuts at the first newline, so "4096S,0C\n" gives "4096S,0C"; later lines of
            // maildirsize do not take part.
            text += (text.empty() ? "" : " ") + content.substr(0, content.find('\n'));
        }
        return text;
    }
    halvo_log_function savedLog_ = nullptr;
};

TEST_F(SessionMailQuotaTest, DefaultQuotasReachTheSessionMailboxesWithoutTheirOwn) {
    const halvo::mail::MailUser& owner = halvo::mail::mailOwner();
    struct Step {
        const char* name;
        std::function<void()> call;
        std::string quotas;
    };
    // The steps build on each other: each expected string describes the files as the earlier steps
    // left them, so their order matters. Sales stays at 123S through the domain-wide steps because
    // the document gives it its own quota, and other because the document does not list it. A
    // removed default shows as 0S.
    const std::vector<Step> steps = {
        {"store default", [&] { halvo::mail::storeDefaultMailboxQuota(owner, "example.com", 4096); },
         "4096S,0C 123S,0C 4096S,0C 123S,0C"},
        {"store domain", [&] { halvo::mail::storeDomainQuota(owner, "example.com", 8192); },
         "8192S,0C 123S,0C 8192S,0C 123S,0C"},
        {"remove default", [&] { halvo::mail::removeDefaultMailboxQuota(owner, "example.com"); },
         "0S,0C 123S,0C 0S,0C 123S,0C"},
        {"remove domain", [&] { halvo::mail::removeDomainQuota(owner, "example.com"); },
         "0S,0C 123S,0C 0S,0C 123S,0C"},
        // The session's domain quota, 2 KB in bytes.
        {"remove a mailbox's own", [&] { halvo::mail::removeMailboxQuota(owner, "example.com", "sales"); },
         "0S,0C 2048S,0C 0S,0C 123S,0C"},
        {"store a negative own", [&] { halvo::mail::storeMailboxQuota(owner, "example.com", "other", -5); },
         "0S,0C 2048S,0C 0S,0C 2048S,0C"},
    };
    for (const Step& step : steps) {
        step.call();
        EXPECT_EQ(step.quotas, quotas()) << step.name;
    }
    // Checked once after the last step, so a message logged by any of the six calls fails the test
    // here.
    EXPECT_EQ(std::vector<std::string>{}, logged);
}

// The loaded document is for example.com, so the lookup for other.example fails, the call throws,
// and no maildirsize changes.
TEST_F(SessionMailQuotaTest, ADefaultQuotaForAnotherDomainIsRefused) {
    try {
        halvo::mail::storeDefaultMailboxQuota(halvo::mail::mailOwner(), "other.example", 4096);
        ADD_FAILURE() << "stored";
    } catch (const halvo::mail::FSError& error) {
        // 34 is the length of the expected text; what follows it in the message is left out of the
        // comparison.
        EXPECT_EQ("unable to store default mbox quota", std::string(error.what()).substr(0, 34));
    }
    EXPECT_EQ(std::vector<std::string>{"Session mail DB info is invalid, expected one for domain 'other.example', "
                                       "got 'example.com'"},
              logged);
    EXPECT_EQ("123S,0C 123S,0C 123S,0C 123S,0C", quotas());
}

// The first mailbox that cannot take the quota ends the propagation.
TEST_F(SessionMailQuotaTest, AMailboxThatFailsEndsThePropagation) {
    ASSERT_EQ(0, system(("rm -rf " + std::string(kMailRoot) + "/example.com/desk").c_str()));
    // The C function still returns 0 although desk failed; the failure shows in the log alone.
    EXPECT_EQ(0, store_default_mbox_quota("example.com", 4096));
    EXPECT_EQ(std::vector<std::string>{"Unable to set default mbox quota for domain 'example.com' (processing "
                                       "'desk')"},
              logged);
    // Info comes before desk in the document and already has the new quota. The 8 characters
    // compared are the length of "4096S,0C", so the missing desk file does not matter.
    EXPECT_EQ("4096S,0C", quotas().substr(0, 8));
}

}  // namespace
