// The daemon's two time limits, which are fixed (10 seconds for a quiet
// client, 30 seconds of no activity at all for the daemon) and cannot be
// shortened from outside: this test therefore runs about 45 seconds. It is a
// program of its own so that it runs beside the other tests.
//
// A silent client stays connected while other clients keep the daemon busy,
// and is dropped at the first cycle more than 10 seconds after it connected;
// then, with nothing happening at all, the daemon ends after 30 seconds
// with status 0.

#include "sasl/saslauthd/tests/saslauthd_support.h"

namespace {

using namespace saslauthd_test;

const std::string kSocket = "/tmp/halvo-saslauthd-idle.sock";

TEST(SaslauthdIdle, QuietClientDroppedAfterTenSecondsDaemonEndsAfterThirtyQuiet)
{
    ASSERT_NE(nullptr, std::getenv("HALVO_SANDBOX")) << "run inside tests/sandbox/run --syslog";
    seedDatabase();
    Daemon daemon(HALVO_SASLAUTHD, {"status=5", "listen=6", "dbpath=" + kSpoolDb}, kSocket);
    ASSERT_GT(daemon.pid(), 0);

    // Taken before the connection: the daemon's clock for the client starts
    // after this.
    const double connected = monotonicSeconds();
    const int silent = connectTo(kSocket);
    ASSERT_GE(silent, 0);
    // The daemon has accepted it once a request sent after it is answered.
    ASSERT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
    ASSERT_EQ(0, fcntl(silent, F_SETFL, O_NONBLOCK));

    // Other clients come every 200 ms until the silent one is closed.
    double closedAt = 0;
    while (closedAt == 0 && monotonicSeconds() - connected < 20) {
        ASSERT_EQ(okReply(), ask(kSocket, request("bob", "hunter2")));
        char byte;
        const ssize_t got = recv(silent, &byte, 1, 0);
        if (got == 0)
            closedAt = monotonicSeconds();
        else
            ASSERT_TRUE(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the daemon sent something";
        usleep(200000);
    }
    close(silent);
    ASSERT_GT(closedAt, 0) << "the silent client was never dropped";
    // More than 10 whole seconds of the daemon's clock: between 10 and 12
    // of ours, and a cycle of other clients.
    EXPECT_GT(closedAt - connected, 10.0);
    EXPECT_LT(closedAt - connected, 13.5);
    EXPECT_TRUE(waitFor([&] { return linesWith(daemon.pid(), "activity timeout, closed").size() == 1; }));

    // Nothing at all from now on.
    const double quietFrom = monotonicSeconds();
    const int status = daemon.waitExit(40);
    const double quiet = monotonicSeconds() - quietFrom;
    EXPECT_EQ(0, status);
    EXPECT_GT(quiet, 29.0);
    EXPECT_LT(quiet, 33.0);
    EXPECT_TRUE(waitForLine(daemon.pid(), "<22>select timeout, exiting"));
}

}  // namespace
