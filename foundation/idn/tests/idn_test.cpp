/*
 * Tests the class-based IDN functions side by side with the procedural ones. One table of domains
 * drives both toAscii, which throws IdnaError, and idn_toascii, which returns null and leaves the
 * code in idn_last_error. Other tests cover error texts, e-mail addresses, the way back to UTF-8,
 * the variants that end the process and hosts inside URLs. Since idn_last_error outlives a call,
 * tests that check it for change first set it to -1, which is no libidn code.
 */
#include "foundation/idn/Idn.h"
#include "tests/support/AsProgram.h"
#include "foundation/syslib/idn_proc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Releases the text that the procedural functions return, which comes from malloc and so needs
// free.
struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// DNS labels hold at most 63 bytes, so this one is a single byte too long and the next just fits.
const std::string kLongLabel(64, 'a');
const std::string kLongestLabel(63, 'a');

// A converted name, or its libidn code as the error text.
struct DomainCase {
    std::string input;
    std::string ascii;  // empty when the conversion fails
    int code;
};

// Shared by the tests of both forms. A pure ASCII label keeps its capitals, while a label with
// other characters is lower-cased before encoding: the capital umlauts become "xn--4ca0bs" beside
// an unchanged "Example.COM". The code alone marks a failure, since the empty name converts
// successfully to an empty result.
const DomainCase kDomainCases[] = {
    {"example.com", "example.com", 0},
    {"Mixed-Case.Example.COM", "Mixed-Case.Example.COM", 0},
    {"m\xc3\xbcller.de", "xn--mller-kva.de", 0},
    {"\xc3\x84\xc3\x96\xc3\x9c.Example.COM", "xn--4ca0bs.Example.COM", 0},
    {"", "", 0},
    {kLongestLabel + ".com", kLongestLabel + ".com", 0},
    {kLongLabel + ".com", "", 5},
    {"a..b", "", 5},
    {"\xc8\xa1.com", "", 1},          // unassigned code point
    {"\xee\x80\x80.com", "", 1},      // private use, prohibited
    {"\xff.com", "", 9},              // no UTF-8
    {"xn--m\xc3\xbcller.de", "", 8},  // ACE prefix before non-ASCII
};

TEST(ToAscii, ConvertsLabelsOrThrowsTheLibidnCode)
{
    for (const DomainCase& c : kDomainCases) {
        SCOPED_TRACE(c.input);
        if (c.code == 0) {
            EXPECT_EQ(c.ascii, halvo::idn::toAscii(c.input));
            continue;
        }
        try {
            halvo::idn::toAscii(c.input);
            // Reached only when nothing was thrown; ADD_FAILURE records that and lets the
            // remaining rows run.
            ADD_FAILURE() << "no IdnaError";
        } catch (const halvo::idn::IdnaError& e) {
            EXPECT_EQ(c.code, e.code());
            EXPECT_STREQ(idn_error_text(c.code), e.what());
        }
    }
}

// Null together with a code in idn_last_error is the procedural counterpart of the exception.
TEST(IdnToAscii, ConvertsLabelsOrKeepsTheCodeAsLastError)
{
    for (const DomainCase& c : kDomainCases) {
        SCOPED_TRACE(c.input);
        idn_last_error = -1;
        Text ascii(idn_toascii(c.input.c_str()));
        if (c.code == 0) {
            ASSERT_NE(nullptr, ascii);
            EXPECT_EQ(c.ascii, ascii.get());
            // Success must not write the variable: the -1 set above has to survive.
            EXPECT_EQ(-1, idn_last_error);
        } else {
            EXPECT_EQ(nullptr, ascii);
            EXPECT_EQ(c.code, idn_last_error);
        }
    }
}

TEST(IdnaError, OverLongLabelReadsInvalidLength)
{
    // One overlong label makes the whole name fail, although "mail" and "example" are fine.
    // Catching std::exception shows that a general handler gets the text as well.
    try {
        halvo::idn::toAscii("mail." + kLongLabel + ".example");
        FAIL() << "no IdnaError";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Invalid length", e.what());
    }
}

// The codes run from 0 to 9 and then jump to 201. The rows 10, 200, 202 and -1 probe the edges of
// both ranges, where the text must fall back to "Unknown error".
TEST(IdnErrorText, CoversEveryLibidnCode)
{
    const struct {
        int code;
        const char* text;
    } texts[] = {
        {0, "Success"},
        {1, "Stringprep error"},
        {2, "Punycode error"},
        {3, "Contains non-LDH characters"},
        {4, "Contains minus"},
        {5, "Invalid length"},
        {6, "ACE prefix not found"},
        {7, "Verify error"},
        {8, "ACE prefix found"},
        {9, "Iconv error"},
        {201, "Cannot allocate buffer"},
        {10, "Unknown error"},
        {200, "Unknown error"},
        {202, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto& t : texts) {
        EXPECT_STREQ(t.text, idn_error_text(t.code)) << t.code;
        // The exception must give the same text as the procedural lookup for each code.
        EXPECT_STREQ(t.text, halvo::idn::IdnaError(t.code).what()) << t.code;
    }
}

struct EmailCase {
    std::string input;
    std::string ascii;  // empty when the procedural form gives null
    int code;           // libidn code of a refused domain
};

// Runs each address through both forms. The part before the first at sign must come back byte for
// byte, even when it holds characters that libidn would refuse in a domain, such as the
// private-use one in the third row.
TEST(EmailToAscii, ConvertsOnlyWhatFollowsTheFirstAtSign)
{
    // In the row with two at signs the domain is everything after the first, so the label
    // "b@m\xc3\xbcller" is encoded as a whole to "xn--b@mller-p2a". An empty domain, as in
    // "user@", passes.
    const EmailCase cases[] = {
        {"user@example.com", "user@example.com", 0},
        {"j\xc3\xb6rg@m\xc3\xbcller.de", "j\xc3\xb6rg@xn--mller-kva.de", 0},
        {"\xee\x80\x80@example.com", "\xee\x80\x80@example.com", 0},
        // The second at sign belongs to the domain, whose label libidn judges.
        {"a@b@m\xc3\xbcller.de", "a@xn--b@mller-p2a.de", 0},
        {"a@b@example.com", "a@b@example.com", 0},
        {"@m\xc3\xbcller.de", "@xn--mller-kva.de", 0},
        {"user@", "user@", 0},
        {"user@" + kLongLabel, "", 5},
        {"a@b@" + kLongLabel, "", 5},
    };
    for (const EmailCase& c : cases) {
        SCOPED_TRACE(c.input);
        // Reset for each row, so a code left by an earlier refusal cannot satisfy the check below.
        idn_last_error = -1;
        Text procedural(idn_email_toascii(c.input.c_str()));
        if (c.code == 0) {
            EXPECT_EQ(c.ascii, halvo::idn::emailToAscii(c.input));
            ASSERT_NE(nullptr, procedural);
            EXPECT_EQ(c.ascii, procedural.get());
        } else {
            try {
                halvo::idn::emailToAscii(c.input);
                ADD_FAILURE() << "no IdnaError";
            } catch (const halvo::idn::IdnaError& e) {
                EXPECT_EQ(c.code, e.code());
            }
            EXPECT_EQ(nullptr, procedural);
            EXPECT_EQ(c.code, idn_last_error);
        }
    }
}

TEST(EmailToAscii, WithoutAtSignIsLeftAloneOrRefused)
{
    // The class-based form hands the text back without asking libidn (which
    // would refuse it); the procedural form gives null.
    const std::string notAnAddress = kLongLabel + "\xff";
    EXPECT_EQ(notAnAddress, halvo::idn::emailToAscii(notAnAddress));
    EXPECT_EQ("", halvo::idn::emailToAscii(""));
    idn_last_error = -1;
    EXPECT_EQ(nullptr, Text(idn_email_toascii("m\xc3\xbcller.de")));
    // The unchanged -1 tells a missing at sign apart from a refusal by libidn, which would have
    // stored its code.
    EXPECT_EQ(-1, idn_last_error);
}

// Plain ASCII names come back as they are, and bytes that are not UTF-8 are refused by both forms.
TEST(ToUnicode, ConvertsAceLabelsBack)
{
    EXPECT_EQ("m\xc3\xbcller.de", halvo::idn::toUnicode("xn--mller-kva.de"));
    EXPECT_EQ("example.com", halvo::idn::toUnicode("example.com"));
    Text utf8(idn_toutf8("xn--4ca0bs.Example.COM"));
    ASSERT_NE(nullptr, utf8);
    // The umlauts return as small letters, because the encoded label holds the lower-cased form;
    // the ASCII labels keep their capitals. Going to ASCII and back therefore need not restore the
    // original spelling.
    EXPECT_STREQ("\xc3\xa4\xc3\xb6\xc3\xbc.Example.COM", utf8.get());
    EXPECT_THROW(halvo::idn::toUnicode("\xff.com"), halvo::idn::IdnaError);
    EXPECT_EQ(nullptr, Text(idn_toutf8("\xff.com")));
    EXPECT_EQ(9, idn_last_error);
}

TEST(IdnSafe, ReturnsTheConversion)
{
    // The temporary Text lives until the comparison is done, so the pointer from get() stays valid
    // for it.
    EXPECT_STREQ("xn--mller-kva.de", Text(idn_toascii_safe("m\xc3\xbcller.de")).get());
    EXPECT_STREQ("m\xc3\xbcller.de", Text(idn_toutf8_safe("xn--mller-kva.de")).get());
    EXPECT_STREQ("a@xn--mller-kva.de", Text(idn_email_toascii_safe("a@m\xc3\xbcller.de")).get());
}

TEST(IdnSafeDeathTest, FailureEndsTheProcessWithTheErrorText)
{
    // The name is too long in its first label, and the address carries the same name, so both fail
    // with "Invalid length".
    const std::string name = kLongLabel + ".de";
    const std::string address = "a@" + name;
    // An errno left over from earlier work is no part of an IDN failure.
    EXPECT_EXIT(halvo::asProgram([&] { (errno = ENOENT, idn_toascii_safe(name.c_str())); }), testing::ExitedWithCode(1),
                testing::Eq("idn_toascii_safe(" + name + ") failed: Invalid length\n"));
    // Eq compares the complete error output, so an added "System error" line for the leftover
    // ENOENT would fail the test.
    EXPECT_EXIT(halvo::asProgram([&] { (errno = ENOENT, idn_toutf8_safe("\xff.de")); }), testing::ExitedWithCode(1),
                testing::Eq("idn_toutf8_safe(\xff.de) failed: Iconv error\n"));
    EXPECT_EXIT(halvo::asProgram([&] { (errno = ENOENT, idn_email_toascii_safe(address.c_str())); }), testing::ExitedWithCode(1),
                testing::Eq("idn_email_toascii_safe(" + address + ") failed: Invalid length\n"));
    // Without an at sign nothing was converted: no libidn text is the cause.
    EXPECT_EXIT(halvo::asProgram([&] { (idn_last_error = 0, idn_email_toascii_safe("nobody.example")); }), testing::ExitedWithCode(1),
                testing::Eq("idn_email_toascii_safe(nobody.example) failed: no at sign\n"));
}

// Only the host may change. User, password, port, path and query stay, including the unencoded
// umlaut in the first row's query, and a URL without a scheme is accepted.
TEST(IdnUrlToAscii, ConvertsTheHostAndKeepsTheRest)
{
    const struct {
        const char* url;
        const char* ascii;
    } cases[] = {
        {"http://user@m\xc3\xbcller.de/path?q=\xc3\xbc", "http://user@xn--mller-kva.de/path?q=\xc3\xbc"},
        {"https://m\xc3\xbcller.de:8443/", "https://xn--mller-kva.de:8443/"},
        {"ftp://example.com", "ftp://example.com"},
        {"m\xc3\xbcller.de", "xn--mller-kva.de"},
        {"user:pw@m\xc3\xbcller.de/x", "user:pw@xn--mller-kva.de/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const char* ascii = idn_url_toascii(c.url);
        ASSERT_NE(nullptr, ascii);
        EXPECT_STREQ(c.ascii, ascii);
    }
}

// Two kinds of failure give null: a host that libidn refuses, and a text in which no host is
// found, such as "" or "/path".
TEST(IdnUrlToAscii, ReportsUrlsWithoutUsableHost)
{
    const std::string badHost = "http://" + kLongLabel + ".de/";
    const struct {
        std::string url;
        const char* message;
    } cases[] = {
        {badHost, "idn_toascii() failed: Invalid length\n"},
        {"", "regexec() failed: No match\n"},
        {"/path", "regexec() failed: No match\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Both streams are captured because the message is expected on each of them.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A stale errno must not add anything to the message.
        errno = ENOENT;
        const char* ascii = idn_url_toascii(c.url.c_str());
        // Capturing ends before the first expectation, so that a failure report reaches the real
        // output.
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, ascii);
        EXPECT_EQ(c.message, err);
        EXPECT_EQ(c.message, out);
    }
}

}  // namespace
