/*
 * Checks the assignment lines that the feature printers write to stdout, and how the mail password
 * is taken out of OXA_PASSWORD and OXA_CRYPTED_PASSWORD. Printed text is caught by pointing
 * descriptor 1 at a temporary file; the effect on the environment is read back from a freshly
 * started shell. The password tests share the process environment, so they unset what they leave
 * behind. env_password_cached and env_password_crypted keep their first result for the life of the
 * process, so each must have its first call in the test written for it.
 */
#include <crypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/features.h"

namespace {

// What the call printed on stdout (descriptor 1, through a temporary file).
std::string stdout_of(const std::function<void()>& call)
{
    // Sends out text that is already buffered; otherwise it would end up in the capture.
    fflush(stdout);
    FILE* capture = tmpfile();
    if (capture == nullptr)
        return "cannot make a temporary file";
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    call();
    // The call may have left text in the buffer. It has to be flushed while descriptor 1 is still
    // the file, before the old stdout is put back.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    // Descriptor 1 was a duplicate of this file and shares its offset, which now stands at the end
    // of the text.
    rewind(capture);
    char buffer[4096];
    size_t received;
    while ((received = fread(buffer, 1, sizeof buffer, capture)) > 0)
        text.append(buffer, received);
    fclose(capture);
    return text;
}

struct FeatureCase {
    std::string key;
    std::string value;
    std::string line;
};

TEST(FeatureReport, FlagsUnquotedAndEverythingElseQuotedAsGiven)
{
    // Only the exact lower-case words true and false go out without quotes: "True" and "true "
    // with its trailing space are ordinary strings.
    const FeatureCase cases[] = {
        {"SMTP_Server", "postfix", "$features['SMTP_Server'] = \"postfix\";\n"},
        {"mailman", "true", "$features['mailman'] = true;\n"},
        {"spamassassin", "false", "$features['spamassassin'] = false;\n"},
        {"flag", "True", "$features['flag'] = \"True\";\n"},
        {"flag", "true ", "$features['flag'] = \"true \";\n"},
        {"version", "say \"3.7\"", "$features['version'] = \"say \"3.7\"\";\n"},
        {"it's", "", "$features['it's'] = \"\";\n"},
    };
    for (const FeatureCase& c : cases) {
        // Neither 0 nor -1, so a result that was never assigned is noticed.
        int result = -2;
        EXPECT_EQ(c.line, stdout_of([&] { result = print_feature(c.key.c_str(), c.value.c_str()); }));
        EXPECT_EQ(0, result) << c.key << " " << c.value;
    }
}

TEST(FeatureReport, ListsEndEveryPairWithAComma)
{
    const feature_pair pairs[] = {{"10.0.0.1", "shared"}, {"fe80::1", "exclusive"}};
    int result = -2;
    EXPECT_EQ("$features['ips'] = array('10.0.0.1'=>'shared','fe80::1'=>'exclusive',);\n",
              stdout_of([&] { result = print_feature_array("ips", 2, pairs); }));
    EXPECT_EQ(0, result);
    // A count of 0 may come with a null array and gives an empty list.
    EXPECT_EQ("$features['ips'] = array();\n",
              stdout_of([&] { result = print_feature_array("ips", 0, nullptr); }));
    EXPECT_EQ(0, result);
}

// The two variables as a child process started now sees them.
std::string child_environment()
{
    // ${NAME-unset} gives "unset" only for a variable that does not exist. An empty one gives
    // nothing, so "|unset" means that the first is set but empty and the second is gone.
    FILE* child = popen(
        "printf '%s|%s' \"${OXA_PASSWORD-unset}\" \"${OXA_CRYPTED_PASSWORD-unset}\"", "r");
    if (child == nullptr)
        return "popen failed";
    std::string text;
    char buffer[256];
    size_t received;
    while ((received = fread(buffer, 1, sizeof buffer, child)) > 0)
        text.append(buffer, received);
    pclose(child);
    return text;
}

void set_variable(const char* name, const char* value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// For plain and crypted, null means that the variable is not set, while "" means set but empty;
// the two lead to different transcripts.
struct PasswordCase {
    std::string title;
    const char* plain;
    const char* crypted;
    std::string expected;
};

// googletest finds this by its name and prints the title for a parameter instead of its raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.title; }

class MailPassword : public ::testing::TestWithParam<PasswordCase> {};

// Two calls in a row, then what a child sees: the variable that was read is
// gone, the other one stays.
TEST_P(MailPassword, TakesOneVariableOnceAndRemovesIt)
{
    const PasswordCase& c = GetParam();
    set_variable("OXA_PASSWORD", c.plain);
    set_variable("OXA_CRYPTED_PASSWORD", c.crypted);
    std::string transcript;
    for (int call = 0; call < 2; ++call) {
        const char* password = nullptr;
        int crypted = -1;
        int result = mail_password_from_env(&password, &crypted);
        transcript += std::to_string(result);
        if (result == 0) {
            transcript += std::string(" ") + (crypted ? "crypted " : "plain ") + password;
            // The password is handed over as the caller's own allocation; the cast is needed
            // because free takes a pointer to non-const.
            free(const_cast<char*>(password));
        }
        transcript += "; ";
    }
    transcript += "child: " + child_environment();
    EXPECT_EQ(c.expected, transcript);
    unsetenv("OXA_PASSWORD");
    unsetenv("OXA_CRYPTED_PASSWORD");
}

// In the row with both variables, the first call returns the plain password and removes it, so the
// second finds only the crypted one. An empty variable is skipped and not removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailPassword,
    ::testing::Values(
        PasswordCase{"plain only", "s3cret pass", nullptr,
                     "0 plain s3cret pass; -1; child: unset|unset"},
        PasswordCase{"crypted only", nullptr, "$1$abcdefgh$hash",
                     "0 crypted $1$abcdefgh$hash; -1; child: unset|unset"},
        PasswordCase{"both: the plain one is taken first", "plain", "$1$x$y",
                     "0 plain plain; 0 crypted $1$x$y; child: unset|unset"},
        PasswordCase{"an empty plain one is passed over and stays", "", "$1$x$y",
                     "0 crypted $1$x$y; -1; child: |unset"},
        PasswordCase{"none", nullptr, nullptr, "-1; -1; child: unset|unset"},
        PasswordCase{"both empty: nothing taken, nothing removed", "", "", "-1; -1; child: |"}));

// The cached form keeps the first password and removes the variable on the
// first call only.
TEST(MailPassword, CachedCopyIsTakenOnTheFirstCall)
{
    setenv("OXA_PASSWORD", "cached secret", 1);
    EXPECT_STREQ("cached secret", env_password_cached());
    EXPECT_EQ("unset|unset", child_environment());
    setenv("OXA_PASSWORD", "later", 1);
    EXPECT_STREQ("cached secret", env_password_cached());
    EXPECT_EQ("later|unset", child_environment());
    unsetenv("OXA_PASSWORD");
}

// The crypted form hashes a plain password with a fresh MD5-crypt salt
// (checked with crypt() itself) and removes both variables.
TEST(MailPassword, CryptedFormHashesThePlainPassword)
{
    setenv("OXA_PASSWORD", "secret", 1);
    // Set as well to show that the plain password wins: the result has to be a hash of "secret"
    // and not this text.
    setenv("OXA_CRYPTED_PASSWORD", "$1$ignored$hash", 1);
    const std::string hash = env_password_crypted();
    // "$1$" has 3 characters, the salt 8, the next "$" 1 and the digest 22, 34 in all. The test
    // stops here on another length, before the hash is taken apart.
    ASSERT_EQ(3u + 8u + 1u + 22u, hash.size()) << hash;
    EXPECT_EQ("$1$", hash.substr(0, 3));
    EXPECT_EQ(std::string::npos, hash.substr(3, 8).find_first_not_of(
                                     "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
        << hash;
    // crypt reads only the scheme and the salt from its second argument, so the full hash can
    // serve as the setting and has to come out again.
    EXPECT_EQ(hash, std::string(crypt("secret", hash.c_str())));
    EXPECT_EQ("unset|unset", child_environment());
    setenv("OXA_PASSWORD", "other", 1);
    // The same hash comes back although the variable now holds another password, so the first
    // result is kept.
    EXPECT_EQ(hash, env_password_crypted());
    unsetenv("OXA_PASSWORD");
}

}  // namespace
