/*
 * Checks the text, error code and paths of file system errors, and the messages and type names of
 * the Postfix errors. The table-driven test builds an error from each case and compares its
 * composed text. The remaining tests throw an error, catch it through a base class and confirm
 * that message and dynamic type survive.
 */
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "foundation/errors/FSError.h"
#include "foundation/errors/FatalReport.h"
#include "foundation/errors/PostfixErrors.h"

namespace {

struct FSCase {
    const char* operation;
    const char* first;
    const char* second;  // null: the one-path constructor
    int errorNumber;
    std::string text;
};

class FSErrorText : public ::testing::TestWithParam<FSCase> {};

TEST_P(FSErrorText, ComposesOperationMessageAndQuotedPaths) {
    // The choice of constructor hangs on null and not on emptiness: the create_directory case
    // passes "" as its second path, so it takes the two-path constructor, and its expected text
    // shows one path.
    const FSCase& c = GetParam();
    const halvo::mail::FSError e = c.second
        ? halvo::mail::FSError(c.operation, c.first, c.second, c.errorNumber)
        : halvo::mail::FSError(c.operation, c.first, c.errorNumber);
    EXPECT_EQ(c.text, e.what());
    // Both sides are C string pointers, so this compares addresses: the second call must return
    // the stored text and not a newly built one.
    EXPECT_EQ(e.what(), e.what()) << "text not kept";
    EXPECT_EQ(c.errorNumber, e.code().value());
    EXPECT_EQ(c.first, e.path1().string());
}

// Empty parts vanish together with their separators. With an empty operation the text starts at
// the system message, and with an empty path it ends there, as in "remove: Directory not empty".
INSTANTIATE_TEST_SUITE_P(
    Texts, FSErrorText,
    ::testing::Values(
        FSCase{"rename", "/var/qmail/mailnames/a.test", "/var/qmail/mailnames/b.test", 2,
               "rename: No such file or directory: \"/var/qmail/mailnames/a.test\", "
               "\"/var/qmail/mailnames/b.test\""},
        FSCase{"create_directory", "/var/qmail/mailnames/a.test", "", 17,
               "create_directory: File exists: \"/var/qmail/mailnames/a.test\""},
        FSCase{"chown", "/var/qmail/x", nullptr, 1,
               "chown: Operation not permitted: \"/var/qmail/x\""},
        FSCase{"", "relative//path/", nullptr, 13, "Permission denied: \"relative//path/\""},
        FSCase{"remove", "", nullptr, 39, "remove: Directory not empty"},
        // Error 0 (a quota routine that failed without a system call): the
        // system's text for 0 stands where any other errno's would.
        FSCase{"unable to store mbox quota", "/var/qmail/mailnames/example.com/info", nullptr, 0,
               "unable to store mbox quota: Success: \"/var/qmail/mailnames/example.com/info\""},
        FSCase{"rename", "/a", "/b", 0, "rename: Success: \"/a\", \"/b\""},
        FSCase{"", "", nullptr, 0, "Success"}));

TEST(FSError, IsCaughtAsTheBoostFileSystemError) {
    try {
        throw halvo::mail::FSError("rename", "/a", "/b", 18);
    } catch (const boost::filesystem::filesystem_error& e) {
        // The second path is read through the base class, so the derived constructor must have
        // handed it on.
        EXPECT_EQ("/b", e.path2().string());
        EXPECT_STREQ("rename: Invalid cross-device link: \"/a\", \"/b\"", e.what());
        // typeid on a reference to a polymorphic class yields the dynamic type, so the derived
        // name appears although the handler names the base.
        EXPECT_EQ("halvo::mail::FSError", halvo::demangledName(typeid(e).name()));
    }
}

TEST(PostfixErrors, BasesYieldTheSameMessageAndTheMostDerivedTypeIsNamed) {
    const std::string message = "unable to form record cache";
    try {
        throw halvo::mail::postfix::PostfixDatabaseError(message);
    } catch (const halvo::mail::postfix::PostfixError& e) {
        EXPECT_EQ(message, e.what());
        EXPECT_EQ("halvo::mail::postfix::PostfixDatabaseError",
                  halvo::demangledName(typeid(e).name()));
    }
    try {
        throw halvo::mail::postfix::PostfixConfigurationError("postconf: fatal: bad");
    } catch (const std::runtime_error& e) {
        // The message contains colons of its own and must come through unchanged, with no prefix
        // or system text added.
        EXPECT_STREQ("postconf: fatal: bad", e.what());
        EXPECT_EQ("halvo::mail::postfix::PostfixConfigurationError",
                  halvo::demangledName(typeid(e).name()));
    }
}

}  // namespace
