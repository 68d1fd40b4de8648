// The one rule for mail names: what folding does to a name, and what each
// check gives back or refuses, with the exact failure texts.

#include "foundation/names/MailNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/idn/IdnaError.h"

namespace {

using namespace halvo::names;

// Each pair is checked three ways: the name folds to the expected text, folding that text again
// changes nothing, and sameName takes both spellings as one name. The two calls after the loop
// cover a second name that is one character longer or shorter than the first.
TEST(MailNames, FoldingLowersAsciiCapitalsOnly) {
    struct Case {
        std::string name;
        std::string folded;
    };
    // Bytes above 0x7F must come back untouched, even \xc3\x84, a UTF-8 capital with a lower-case
    // form, so folding by locale or Unicode would fail here. The NUL row gives its length, as a
    // bare literal would end at the NUL.
    const std::vector<Case> cases = {
        {"Info@Example.COM", "info@example.com"},
        {"xn--Bcher-KVA.example", "xn--bcher-kva.example"},
        {"already.lower", "already.lower"},
        {"\xc3\x84rger\xC9", "\xc3\x84rger\xC9"},
        {std::string("A\0B", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.folded, foldedName(c.name)) << c.name;
        EXPECT_EQ(c.folded, foldedName(c.folded)) << c.name;
        EXPECT_TRUE(sameName(c.name, c.folded)) << c.name;
    }
    EXPECT_FALSE(sameName("info", "info2"));
    EXPECT_FALSE(sameName("info", "inf"));
}

// One row per word: the check, the word, and what it gives or the text of
// the std::runtime_error it raises.
struct CheckCase {
    const char* label;
    // A std::function, so that checks called with different arguments fit one table.
    std::function<std::string(const std::string&)> check;
    std::string word;
    std::string result;
    // An empty text marks a row that must succeed; only then is result used.
    std::string error;
};

// Puts a return and a refusal into one string with different beginnings, so a single comparison
// also catches a check that returns where it should throw. An exception of another type passes
// through and fails the test.
std::string outcome(const CheckCase& c) {
    try {
        return "ok: " + c.check(c.word);
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(MailNames, ChecksGiveTheFoldedFormOrRefuseWithTheirTexts) {
    // The lambdas bring every check down to one argument. keyDomains names the comma as the only
    // separator, which leaves the blank in "B c.example" inside its piece.
    const auto domain = [](const std::string& word) { return checkedDomainName(word); };
    const auto domains = [](const std::string& word) { return checkedDomainList(word); };
    const auto keyDomains = [](const std::string& word) { return checkedDomainList(word, ","); };
    const auto mailname = [](const std::string& word) { return checkedMailname(word); };
    const auto mailnames = [](const std::string& word) { return checkedMailnameList(word); };
    const auto address = [](const std::string& word) { return checkedEmailAddress(word); };
    // Refusals quote the word already folded, and for a list just the failing piece. "B\xc3\xbc"
    // "cher" is split because a hex escape runs on over following hex digits and would take in the
    // c.
    const std::vector<CheckCase> cases = {
        {"domain in capitals", domain, "Example.COM", "example.com", ""},
        {"IDN domain in capitals", domain, "B\xc3\xbc" "cher.Example", "xn--bcher-kva.example", ""},
        {"domain with a blank", domain, "A b.example", "", "a b.example - domain has incorrect format."},
        {"empty domain", domain, "", "", " - domain has incorrect format."},
        {"domain with an underscore", domain, "Under_Score.example", "",
         "under_score.example - domain has incorrect format."},
        {"domain list", domains, "One.Example, B\xc3\xbc" "cher.example,,", "one.example,xn--bcher-kva.example", ""},
        {"key list keeps a blank in a piece", keyDomains, "a.example,B c.example", "",
         "b c.example - domain has incorrect format."},
        {"mailname in capitals", mailname, "Info.Desk", "info.desk", ""},
        {"mailname with a slash", mailname, "../Info", "", "../info - local part of mailname has incorrect format."},
        {"mailname list", mailnames, "Info, SALES", "info,sales", ""},
        {"bad piece of a mailname list", mailnames, "info,in/fo", "",
         "in/fo - local part of mailname has incorrect format."},
        {"address keeps its spelling", address, "John.Doe@B\xc3\xbc" "cher.example", "John.Doe@xn--bcher-kva.example",
         ""},
        {"address with a blank", address, "a b@example.com", "", "a b@example.com - e-mail address has incorrect format."},
    };
    for (const CheckCase& c : cases) {
        const std::string expected = c.error.empty() ? "ok: " + c.result : "error: " + c.error;
        EXPECT_EQ(expected, outcome(c)) << c.label;
        if (c.error.empty()) {
            // An accepted result must pass its own check unchanged, so xn--bcher-kva.example may
            // not be encoded again.
            EXPECT_EQ(c.result, c.check(c.result)) << c.label << ": a second check changes the result";
        }
    }
}

// The explicit lengths carry the NUL into each string; built from the literal alone, the word
// would end before it.
TEST(MailNames, NulInAWordIsRefused) {
    EXPECT_THROW(checkedDomainName(std::string("x\0.example", 10)), std::runtime_error);
    EXPECT_THROW(checkedMailname(std::string("info\0x", 6)), std::runtime_error);
    EXPECT_THROW(checkedEmailAddress(std::string("info@x\0.example", 16)), std::runtime_error);
}

// A DNS label holds at most 63 octets, which 70 letters already exceed, so the conversion itself
// fails and its own error type must reach the caller.
TEST(MailNames, DomainThatDoesNotConvertRaisesTheConversionError) {
    EXPECT_THROW(checkedDomainName(std::string(70, 'x') + "\xc3\xbc.example"), halvo::idn::IdnaError);
}

}  // namespace
