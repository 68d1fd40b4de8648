// The daemon's two time limits (10 seconds for a quiet client, 30 seconds of
// no activity at all for the daemon), shortened for this test through the
// daemon's test variables to 1 second and 4 seconds, so that the test waits
// for what they do in seconds. It is a program of its own so that it runs
// beside the other tests.
//
// A silent client stays connected while other clients keep the daemon busy,
// and is dropped at a cycle more than its limit after it connected; then,
// with nothing happening at all, the daemon ends after its limit with
// status 0. Only lower bounds are compared with the clock: they hold
// whatever the load of the machine; the upper ones are the bounded waits.

#include <poll.h>

#include "sasl/saslauthd/tests/saslauthd_support.h"

namespace {

using namespace saslauthd_test;

const std::string kSocket = "/tmp/halvo-saslauthd-idle.sock";
constexpr int kClientIdleSeconds = 1;
constexpr int kIdleMilliseconds = 4000;

TEST(SaslauthdIdle, QuietClientDroppedAfterItsLimitDaemonEndsAfterItsQuietLimit)
{
    ASSERT_NE(nullptr, std::getenv("HALVO_SANDBOX")) << "run inside tests/sandbox/run --syslog";
    seedDatabase();
    setenv("HALVO_SASLAUTHD_TEST_CLIENT_IDLE_SECONDS", std::to_string(kClientIdleSeconds).c_str(), 1);
    setenv("HALVO_SASLAUTHD_TEST_IDLE_MILLISECONDS", std::to_string(kIdleMilliseconds).c_str(), 1);
    // Taken before the connection: the daemon's clock for the client starts
    // after this. The listening socket is the test's own, so the client
    // waits in its backlog and the daemon meets it in its first cycle.
    const double connected = monotonicSeconds();
    Daemon daemon(HALVO_SASLAUTHD, {"status=5", "listen=6", "dbpath=" + kSpoolDb}, kSocket);
    unsetenv("HALVO_SASLAUTHD_TEST_CLIENT_IDLE_SECONDS");
    unsetenv("HALVO_SASLAUTHD_TEST_IDLE_MILLISECONDS");
    ASSERT_GT(daemon.pid(), 0);
    const int silent = connectTo(kSocket);
    ASSERT_GE(silent, 0);
    // The daemon has accepted it once a request sent after it is answered.
    ASSERT_EQ(okReply(), ask(kSocket, request("alice", "secret")));

    // Other clients come one after the other, each after at most 50 ms of
    // waiting for the silent one to be closed, until it is.
    double closedAt = 0;
    // Before the last request: the daemon's last activity is later.
    double lastAsked = 0;
    while (closedAt == 0 && monotonicSeconds() - connected < kClientIdleSeconds + 20) {
        lastAsked = monotonicSeconds();
        ASSERT_EQ(okReply(), ask(kSocket, request("bob", "hunter2")));
        struct pollfd watched = {silent, POLLIN, 0};
        ASSERT_GE(poll(&watched, 1, 50), 0);
        if (watched.revents == 0)
            continue;
        char byte;
        ASSERT_EQ(0, recv(silent, &byte, 1, MSG_DONTWAIT)) << "the daemon sent something";
        closedAt = monotonicSeconds();
    }
    close(silent);
    ASSERT_GT(closedAt, 0) << "the silent client was never dropped";
    // More than its whole seconds of the daemon's clock.
    EXPECT_GT(closedAt - connected, static_cast<double>(kClientIdleSeconds));
    EXPECT_TRUE(waitFor([&] { return linesWith(daemon.pid(), "activity timeout, closed").size() == 1; }));

    // Nothing at all from now on: the daemon ends after its limit, and well
    // before the limit it has without the test's variable (30 seconds).
    const int status = daemon.waitExit(20);
    const double ended = monotonicSeconds();
    EXPECT_EQ(0, status);
    EXPECT_GE(ended - lastAsked, kIdleMilliseconds / 1000.0);
    EXPECT_TRUE(waitForLine(daemon.pid(), "<22>select timeout, exiting"));
    EXPECT_EQ(1u, linesWith(daemon.pid(), "activity timeout, closed").size());
}

}  // namespace
