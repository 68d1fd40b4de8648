// The restorer's exception types (its MySQL layer's and the unreadable
// column value) belong to the system's one family.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ErrorFamily.h"
#include "tools/mxrebuild/mysql/cpp_mysql.h"
#include "tools/mxrebuild/restore/RestoreStages.h"

namespace {

using error_family::familyCase;

// Each case pairs a factory lambda with the what() text and the full fatal-error line expected for
// it, so a new exception type needs one more familyCase entry here.
TEST(RestoreErrors, EveryTypeIsCaughtOnceAsStandardAndAsFamily)
{
    // Taken from a live object, so rewording the exception does not break this test; only the
    // frame "Fatal error: type(text)" around it is fixed.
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

// A row id is read whole as decimal digits that fit 64 bits; anything else
// is an UnreadableValue.
TEST(RestoreErrors, AnIdIsDecimalDigitsThatFitAndNothingElse)
{
    using halvo::mail::restore::toId;
    using halvo::mail::restore::UnreadableValue;
    using halvo::mysql::Field;
    // "007" must give 7, so leading zeros are neither refused nor read as octal. The last entry is
    // the largest 64-bit value.
    const std::vector<std::pair<std::string, std::uint64_t>> ids = {
        {"0", 0}, {"7", 7}, {"007", 7}, {"123456789", 123456789}, {"18446744073709551615", UINT64_MAX}};
    for (const auto& id : ids)
        EXPECT_EQ(id.second, toId(Field(id.first.data(), id.first.size()))) << id.first;
    // The second entry is one above the 64-bit maximum. The last is built with an explicit length
    // of 2 to keep its zero byte; without the length it would be the valid "1".
    const std::vector<std::string> bad = {
        "", "18446744073709551616", "99999999999999999999999", "+1", "-1", " 1", "1 ", "1x", "0x10", "1.0",
        std::string("1\0", 2)};
    for (const std::string& text : bad)
        EXPECT_THROW(toId(Field(text.data(), text.size())), UnreadableValue) << "'" << text << "'";
    EXPECT_THROW(toId(Field()), UnreadableValue);
}

}  // namespace
