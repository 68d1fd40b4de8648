/*
 * Checks the C string helpers: validators, trimming, case, formatting, replacement, bounded
 * copying, string arrays and random characters. Most tests run a table of cases. The validators
 * and the bounded replacement turn each row into a test of its own, described by a PrintTo
 * overload, while the others loop over their rows. Buffers are often filled with a marker byte
 * first, so that a missing terminator or a write past the limit shows up in the comparison. Texts
 * the helpers allocate are released with free, string arrays with strarray_free.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/str_util.h"

namespace {

const char* const kNull = nullptr;

struct ValidatorCase {
    const char* validator;
    int (*check)(const char*);
    std::string input;
    // When set, the validator is given a null pointer and input serves only as the text printed
    // for the case.
    bool null_input;
    int expected;
};

// This builder and those after it pair each function with its printed name, so a row in the table
// states only input and result.
ValidatorCase domain(const std::string& input, int expected)
{
    return {"is_valid_domain", is_valid_domain, input, false, expected};
}
ValidatorCase mailname(const std::string& input, int expected)
{
    return {"is_valid_mailname", is_valid_mailname, input, false, expected};
}
ValidatorCase email(const std::string& input, int expected)
{
    return {"is_valid_email", is_valid_email, input, false, expected};
}
ValidatorCase shell_safe(const std::string& input, int expected)
{
    return {"is_shell_safe", is_shell_safe, input, false, expected};
}
ValidatorCase empty(const std::string& input, int expected)
{
    return {"is_empty", is_empty, input, false, expected};
}
// Works on its own copy of the case and keeps the expected result, which differs by validator: 0
// for the name checks, 1 for is_empty and is_shell_safe.
ValidatorCase null_for(ValidatorCase c)
{
    c.null_input = true;
    c.input = "(null)";
    return c;
}

std::string label(size_t length) { return std::string(length, 'a'); }

// 255 characters: four labels of 63, 63, 63 and 63 letters joined by dots.
const std::string kLongestDomain = label(63) + "." + label(63) + "." + label(63) + "." + label(63);

// Must stay below kLongestDomain, since objects of one file are initialized in the order of their
// definition. The limits are tested from both sides: a label of 63 passes and one of 64 fails.
// Cutting the longest domain to 254 characters and adding ".a" gives 256 with every label still
// short enough, so only the total length can reject it. The literal with "cher" is split because
// the c would otherwise be read as another hex digit of the escape before it.
const std::vector<ValidatorCase> kValidatorCases = {
    domain("example.com", 1),
    domain("a", 1),
    domain("EXAMPLE.Com", 1),
    domain("xn--bcher-kva.example", 1),
    domain("1.2-3.x", 1),
    domain(label(63), 1),
    domain(label(64), 0),
    domain(label(63) + "." + label(64), 0),
    domain(kLongestDomain, 1),
    domain(kLongestDomain.substr(0, 254) + ".a", 0),
    domain("", 0),
    null_for(domain("", 0)),
    domain(".example.com", 0),
    domain("example.com.", 0),
    domain("example..com", 0),
    domain("-example.com", 0),
    domain("example-.com", 0),
    domain("example.-com", 0),
    domain("example.com-", 0),
    domain("exa_mple.com", 0),
    domain("exa mple.com", 0),
    domain("b\xc3\xbc" "cher.example", 0),

    mailname("john", 1),
    mailname("o'brien", 1),
    mailname("john+tag", 1),
    mailname("tom&jerry", 1),
    mailname("first.last_name-2", 1),
    mailname(label(245), 1),
    mailname(label(246), 0),
    mailname("", 0),
    null_for(mailname("", 0)),
    mailname("john..doe", 0),
    mailname(".john", 0),
    mailname("john.", 0),
    mailname("john doe", 0),
    mailname("john@example.com", 0),
    mailname("j\xc3\xb6rg", 0),
    mailname("a/b", 0),

    email("john@example.com", 1),
    email("o'brien+x@mail.example.com", 1),
    email("john", 0),
    email("@example.com", 0),
    email("john@", 0),
    email("john@exa@mple.com", 0),
    email("jo..hn@example.com", 0),
    email("john@-example.com", 0),
    null_for(email("", 0)),

    empty("", 1),
    null_for(empty("", 1)),
    empty(" ", 0),

    shell_safe("user-1.name@example.com", 1),
    shell_safe("/var/qmail/mailnames/example.com", 1),
    shell_safe("caf\xc3\xa9", 1),
    shell_safe("", 1),
    null_for(shell_safe("", 1)),
    shell_safe("two words", 0),
    shell_safe("$HOME", 0),
    shell_safe("a\nb", 0),
};

void PrintTo(const ValidatorCase& c, std::ostream* out)
{
    *out << c.validator << "(\"" << c.input << "\")";
}

class Validator : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(Validator, AcceptsOnlyWellFormedNames)
{
    const ValidatorCase& c = GetParam();
    // Compares the exact value, so a validator has to return 1 for a match, not just something
    // other than zero.
    EXPECT_EQ(c.expected, c.check(c.null_input ? kNull : c.input.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Validator, ::testing::ValuesIn(kValidatorCases));

// The bytes a shell would interpret are exactly these, in byte order.
TEST(ShellSafe, UnsafeBytesAreThoseOfTheQuotingTable)
{
    std::string unsafe;
    // Starts at 1 because a zero byte would make the text empty. Bytes from 128 up are tried too,
    // and none of them is in the expected list, which agrees with the accented case in the table
    // above.
    for (int byte = 1; byte < 256; ++byte) {
        char text[2] = {static_cast<char>(byte), '\0'};
        if (!is_shell_safe(text))
            unsafe += text[0];
    }
    EXPECT_EQ("\t\n \"#$&'()*;<>?[\\`|~", unsafe);
}

struct TrimCase {
    std::string text;
    std::string trimmed;
    // What the buffer holds from its start after the call: leading blanks stay and trailing ones
    // are cut. For "  a b  \n" the returned text is "a b" while the buffer reads "  a b".
    std::string buffer_after;
};

TEST(Trim, RemovesTrailingInPlaceAndSkipsLeading)
{
    const TrimCase cases[] = {
        {"  a b  \n", "a b", "  a b"},
        {"   ", "", ""},
        {"", "", ""},
        {"x", "x", "x"},
        {"\t\r\n\v\fx y\v\f\r\n\t ", "x y", "\t\r\n\v\fx y"},
    };
    for (const TrimCase& c : cases) {
        // The helpers write into their argument, so each case gets a writable copy; the string's
        // range leaves out the terminator, which is added by hand.
        std::vector<char> buffer(c.text.begin(), c.text.end());
        buffer.push_back('\0');
        EXPECT_EQ(c.trimmed, str_trim(buffer.data())) << c.text;
        EXPECT_EQ(c.buffer_after, buffer.data()) << c.text;

        // A fresh copy, as str_trim has already cut the first one. Trimming only the right side
        // must return exactly what str_trim leaves in the buffer.
        std::vector<char> right(c.text.begin(), c.text.end());
        right.push_back('\0');
        EXPECT_EQ(c.buffer_after, str_rtrim(right.data())) << c.text;
    }
    EXPECT_EQ(nullptr, str_trim(nullptr));
}

TEST(LowerCase, ChangesAsciiLettersOnly)
{
    // The last two bytes are one UTF-8 capital letter outside ASCII and must come through
    // unchanged.
    char text[] = "MiXeD.Example-COM_\xc3\x84";
    str_tolower(text);
    EXPECT_STREQ("mixed.example-com_\xc3\x84", text);
    str_tolower(nullptr);

    // A literal must not be written to, so this also needs the function to work on a copy, which
    // the caller frees.
    char* copy = str_tolower_dup("John.DOE@Example.COM");
    EXPECT_STREQ("john.doe@example.com", copy);
    free(copy);
    EXPECT_EQ(nullptr, str_tolower_dup(nullptr));
}

TEST(Printf, FormatsIntoANewTextOfAnyLength)
{
    char* text = str_printf("%s-%d", "size", 42);
    EXPECT_STREQ("size-42", text);
    free(text);
    // With the brackets the result is 10002 characters long, so the text must be sized by its
    // content.
    const std::string longer(10000, 'z');
    text = str_printf("<%s>", longer.c_str());
    EXPECT_EQ("<" + longer + ">", text);
    free(text);
}

struct ReplaceCharCase {
    std::string source;
    char from;
    // A zero character here cuts the text at the first match: "key=value=x" with '=' becomes
    // "key", and the second '=' no longer matters.
    char to;
    std::string expected;
};

TEST(ReplaceChar, CopiesWithTheCharacterReplacedOrCut)
{
    const ReplaceCharCase cases[] = {
        {"a.b.c", '.', '_', "a_b_c"},
        {"key=value=x", '=', '\0', "key"},
        {"none", 'x', 'y', "none"},
        {"", 'x', 'y', ""},
    };
    for (const ReplaceCharCase& c : cases) {
        char destination[32];
        memset(destination, '#', sizeof destination);
        std::vector<char> source(c.source.begin(), c.source.end());
        source.push_back('\0');
        EXPECT_EQ(destination, str_replace_char(source.data(), destination, c.from, c.to));
        EXPECT_EQ(c.expected, destination) << c.source;
        // Has to be checked before the next call, which changes the source itself.
        EXPECT_EQ(c.source, source.data()) << "the source is left alone";
        // Without a destination the source itself is changed.
        EXPECT_EQ(source.data(), str_replace_char(source.data(), nullptr, c.from, c.to));
        EXPECT_EQ(c.expected, source.data()) << c.source;
    }
}

struct ReplaceCase {
    std::string source;
    const char* search;
    std::string replacement;
    // Counts the terminator: "abYcd" needs 6 bytes, so with 5 the rest "cd" is dropped and "abY"
    // remains.
    size_t size;
    std::string expected;
};

// A null search is a valid case, and streaming a null pointer as text is undefined, hence the
// substitute.
void PrintTo(const ReplaceCase& c, std::ostream* out)
{
    *out << "\"" << c.source << "\" search \"" << (c.search ? c.search : "(null)")
         << "\" by \"" << c.replacement << "\" in " << c.size;
}

class BoundedReplace : public ::testing::TestWithParam<ReplaceCase> {};

// The result is always terminated within size bytes, and nothing beyond them
// is written.
TEST_P(BoundedReplace, ReplacesWithinTheSizeAndTerminates)
{
    const ReplaceCase& c = GetParam();
    // Eight marker bytes follow the permitted size, so an overrun lands in memory the test owns
    // and is seen in the last check.
    std::vector<char> destination(c.size + 8, '#');
    EXPECT_EQ(destination.data(), strn_replace(c.source.c_str(), destination.data(), c.search,
                                               c.replacement.c_str(), c.size));
    EXPECT_EQ(c.expected, destination.data());
    EXPECT_EQ(std::string(8, '#'), std::string(destination.data() + c.size, 8));
}

// Pieces are copied whole or not at all. In "abcXdef" with size 6, "abc" fits but the six
// characters of the replacement do not, so the result ends there. "too long" with size 4 has no
// match, and its only piece is too big, so the result is empty. Only a missing or empty search
// cuts inside a piece: "abcdef" with size 4 gives "abc".
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedReplace,
    ::testing::Values(ReplaceCase{"a-b-c", "-", "+", 64, "a+b+c"},
                      ReplaceCase{"a-b-c", "-", "--", 64, "a--b--c"},
                      ReplaceCase{"hello world", "world", "there", 64, "hello there"},
                      ReplaceCase{"XX", "X", "ab", 64, "abab"},
                      ReplaceCase{"aaa", "a", "", 64, ""},
                      ReplaceCase{"no match", "Q", "Z", 64, "no match"},
                      // The first replacement does not fit: the text before it only.
                      ReplaceCase{"abcXdef", "X", "123456", 6, "abc"},
                      // The stretch before an occurrence does not fit: nothing.
                      ReplaceCase{"abcdefXg", "X", "Y", 4, ""},
                      // The rest after the last occurrence fits only as a whole.
                      ReplaceCase{"abXcd", "X", "Y", 5, "abY"},
                      ReplaceCase{"abXcd", "X", "Y", 6, "abYcd"},
                      ReplaceCase{"too long", "Q", "Z", 4, ""},
                      // Without a search the source is copied, cut and terminated.
                      ReplaceCase{"abcdef", "", "Z", 4, "abc"},
                      ReplaceCase{"abcdef", nullptr, "Z", 4, "abc"},
                      ReplaceCase{"abc", "", "Z", 64, "abc"}));

TEST(BoundedReplace, InPlaceAndWithoutDestination)
{
    char text[32] = "one two one";
    // Source and destination are the same buffer. Each replacement is shorter than its match, so
    // the text shrinks from 11 to 7 characters; growing in place is not covered here.
    EXPECT_EQ(text, strn_replace(text, text, "one", "1", sizeof text));
    EXPECT_STREQ("1 two 1", text);
    EXPECT_EQ(nullptr, strn_replace("abc", nullptr, "b", "x", 8));
}

struct CopyCase {
    std::string source;
    size_t size;
    std::string expected;
};

TEST(CopyBounded, CopiesAtMostSizeMinusOneAndReturnsTheSourceLength)
{
    const CopyCase cases[] = {
        {"abc", 10, "abc"}, {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 1, ""}};
    for (const CopyCase& c : cases) {
        char destination[16];
        memset(destination, '#', sizeof destination);
        // The return value is the full source length, so a result of size or more means the copy
        // was cut: "abcdef" with size 4 returns 6 and leaves "abc", while "abc" with size 4
        // returns 3 and is complete.
        EXPECT_EQ(c.source.size(), str_copy_bounded(destination, c.source.c_str(), c.size));
        EXPECT_EQ(c.expected, destination) << c.source << " in " << c.size;
    }
    // With size 0 not even a terminator is written, yet the length is still returned.
    char untouched[4] = "xyz";
    EXPECT_EQ(3u, str_copy_bounded(untouched, "abc", 0));
    EXPECT_STREQ("xyz", untouched);
}

// Collects the texts up to the null pointer that ends the array; a null array gives an empty list.
std::vector<std::string> contents(char** array)
{
    std::vector<std::string> texts;
    for (char** text = array; text != nullptr && *text != nullptr; ++text)
        texts.push_back(*text);
    return texts;
}

struct SplitCase {
    std::string text;
    std::string separators;
    std::vector<std::string> pieces;
};

// Each character of separators separates by itself, and a run of them counts as one, so ", "
// splits "one.example, two.example" into two pieces. Whatever follows a run is a piece even if
// empty: "a,b,," gives "a", "b" and "". Leading separators are skipped, which leaves a single
// empty piece of ",,".
TEST(StringArray, SplitDropsLeadingAndRepeatedSeparatorsButNotATrailingOne)
{
    const SplitCase cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "b"}},
        {",a", ",", {"a"}},
        {"a,", ",", {"a", ""}},
        {"a,b,,", ",", {"a", "b", ""}},
        {"", ",", {""}},
        {",,", ",", {""}},
        {"abc", ",", {"abc"}},
        {"a b\tc", " \t", {"a", "b", "c"}},
        {"one.example, two.example", ", ", {"one.example", "two.example"}},
    };
    for (const SplitCase& c : cases) {
        char** array = strarray_split(c.text.c_str(), c.separators.c_str());
        ASSERT_NE(nullptr, array) << c.text;
        EXPECT_EQ(c.pieces, contents(array)) << "\"" << c.text << "\"";
        strarray_free(array);
    }
    EXPECT_EQ(nullptr, strarray_split(nullptr, ","));
}

TEST(StringArray, AddAppendsCopiesAndKeepsTheTerminator)
{
    char source[] = "first";
    char** array = strarray_add(nullptr, source);
    ASSERT_NE(nullptr, array);
    // Changing the source after the call shows that the array holds a copy, since "first" is still
    // expected below.
    source[0] = 'F';
    // The returned array takes the place of the one passed in, so the old pointer is not used
    // again.
    array = strarray_add(array, "second");
    ASSERT_NE(nullptr, array);
    // An empty text is an ordinary element; only a null pointer ends the array.
    array = strarray_add(array, "");
    ASSERT_NE(nullptr, array);
    EXPECT_EQ((std::vector<std::string>{"first", "second", ""}), contents(array));
    EXPECT_EQ(nullptr, array[3]);
    strarray_free(array);
    strarray_free(nullptr);
}

TEST(Random, BelowStaysInRangeAndRepeatsWithinOneSecond)
{
    for (int n : {1, 2, 10, 1000}) {
        // The result lies between 0 and n - 1, so for n = 1 only 0 is possible.
        int value = random_below(n);
        EXPECT_LE(0, value) << n;
        EXPECT_GT(n, value) << n;
    }
    // Both draws are compared only if the clock shows the same second before and after them. With
    // a range of a million, equal values are hardly a coincidence.
    time_t before = time(nullptr);
    int first = random_below(1000000);
    int second = random_below(1000000);
    if (time(nullptr) == before) {
        EXPECT_EQ(first, second);
    }
}

TEST(Random, SaltCharactersComeFromTheCryptAlphabetWithoutTerminator)
{
    const std::string alphabet =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    char buffer[64 + 4];
    // The marker is not in the alphabet, so any of the 64 positions left unwritten fails the
    // search below. The four bytes behind them must keep it, which shows that no terminator is
    // added.
    memset(buffer, '\x01', sizeof buffer);
    random_salt_chars(buffer, 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_NE(std::string::npos, alphabet.find(buffer[i])) << i;
    EXPECT_EQ(std::string(4, '\x01'), std::string(buffer + 64, 4));
}

}  // namespace
