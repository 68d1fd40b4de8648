/*
 * Checks shell quoting at three levels: the class of a single byte, the quoting of a whole text,
 * and the refusal of texts that would need quoting. The byte test covers all 256 values, while the
 * other two run once per row of their parameter tables. Both tables follow from the classes: plain
 * bytes pass unchanged, escape bytes gain a backslash and newlines go inside single quotes.
 */
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/syslib/shell_quote.h"

namespace {

TEST(ShellQuotingClass, EveryByteHasItsClass) {
    // The byte values of the escape class, written as numbers so that a
    // typo in the table cannot be repeated here.
    const std::set<int> escaped = {9,  32, 34, 35, 36, 38,  39,  40,  41, 42,
                                   59, 60, 62, 63, 91, 92, 96, 124, 126};
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 0; byte < 256; ++byte) {
        const shell_char_class expected = byte == 10 ? SHELL_CHAR_NEWLINE
                                          : escaped.count(byte) ? SHELL_CHAR_ESCAPE
                                                                : SHELL_CHAR_PLAIN;
        EXPECT_EQ(expected, shell_quoting_class(static_cast<unsigned char>(byte))) << byte;
    }
}

struct QuoteCase {
    std::string text;
    std::string quoted;
};

class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuote, EscapesWhatTheShellWouldInterpret) {
    EXPECT_EQ(GetParam().quoted, halvo::shellQuote(GetParam().text));
}

// A newline gets single quotes because the shell drops a backslash followed by a newline as a line
// continuation. Quoting twice adds up: it's becomes it\'s, then the backslash and the quote are
// each escaped, giving it\\\'s. The last row passes a length of 3, as a plain literal would stop
// at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShellQuote,
    ::testing::Values(
        QuoteCase{"", ""},
        QuoteCase{"a b;c", "a\\ b\\;c"},
        QuoteCase{"one\ntwo", "one'\n'two"},
        QuoteCase{"\n\n", "'\n''\n'"},
        QuoteCase{"caf\xc3\xa9\xff", "caf\xc3\xa9\xff"},
        QuoteCase{" ", "\\ "},
        // A quoted text quoted again: each inserted backslash is escaped.
        QuoteCase{"\\ ", "\\\\\\ "},
        QuoteCase{halvo::shellQuote("it's $HOME"), "it\\\\\\'s\\\\\\ \\\\\\$HOME"},
        QuoteCase{"\t\"#$&'()*;<>?[\\`|~",
                  "\\\t\\\"\\#\\$\\&\\'\\(\\)\\*\\;\\<\\>\\?\\[\\\\\\`\\|\\~"},
        QuoteCase{"!%+,-./:=@]^_{}\r\x7f", "!%+,-./:=@]^_{}\r\x7f"},
        QuoteCase{std::string("a\0b", 3), std::string("a\0b", 3)}));

struct SafeCase {
    std::string text;
    bool safe;
};

class RequireShellSafe : public ::testing::TestWithParam<SafeCase> {};

TEST_P(RequireShellSafe, AcceptsOnlyPlainBytes) {
    if (GetParam().safe) {
        EXPECT_NO_THROW(halvo::requireShellSafe(GetParam().text));
        return;
    }
    // The try block is spelled out because the message is checked as well as the exception's type.
    try {
        halvo::requireShellSafe(GetParam().text);
        ADD_FAILURE() << "accepted " << GetParam().text;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Internal error: bad escape_chars value", e.what());
    }
}

// A newline is refused just like the escape bytes, while the carriage return and bytes above 127
// are plain and pass.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequireShellSafe,
    ::testing::Values(
        SafeCase{"", true},
        SafeCase{"mail-box.1@example.test", true},
        SafeCase{"\xc3\xa9\r", true},
        SafeCase{"a b", false},
        SafeCase{"$HOME", false},
        SafeCase{"line\n", false},
        SafeCase{"x~", false}));

}  // namespace
