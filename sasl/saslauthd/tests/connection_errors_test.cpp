// The daemon's own exception type belongs to the system's one family and
// stays a std::runtime_error, which the client loop drops a client for.
#include <gtest/gtest.h>

#include "sasl/saslauthd/SASLAuthDConnection.h"
#include "tests/support/ErrorFamily.h"

namespace {

using halvo::mail::postfix::auth::ClientPrematureClosed;

TEST(ConnectionErrors, ClientPrematureClosedIsCaughtOnceAsStandardAndAsFamily)
{
    error_family::expectCaughtAlike(error_family::familyCase<ClientPrematureClosed, true>(
        "ClientPrematureClosed", [] { return ClientPrematureClosed(); }, "client unexpectedly closed connection",
        "Fatal error: halvo::mail::postfix::auth::ClientPrematureClosed(client unexpectedly closed connection)"));
}

}  // namespace
