// The restorer's exception types (its MySQL layer's and the unreadable
// column value) belong to the system's one family.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ErrorFamily.h"
#include "tools/mxrebuild/mysql/cpp_mysql.h"
#include "tools/mxrebuild/restore/RestoreStages.h"

namespace {

using error_family::familyCase;

TEST(RestoreErrors, EveryTypeIsCaughtOnceAsStandardAndAsFamily)
{
    const std::string unreadable = halvo::mail::restore::UnreadableValue().what();
    const std::vector<error_family::FamilyCase> cases = {
        familyCase<halvo::mysql::mError, false>(
            "mError", [] { return halvo::mysql::mError("connection failed"); }, "connection failed",
            "Fatal error: halvo::mysql::mError(connection failed)"),
        familyCase<halvo::mail::restore::UnreadableValue, false>(
            "UnreadableValue", [] { return halvo::mail::restore::UnreadableValue(); }, unreadable,
            "Fatal error: halvo::mail::restore::UnreadableValue(" + unreadable + ")"),
    };
    for (const error_family::FamilyCase& c : cases)
        error_family::expectCaughtAlike(c);
}

}  // namespace
