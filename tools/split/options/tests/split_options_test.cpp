// The option types of the split tools, parsed by the legacy option parser
// in this process: a table of words per type with the value held or the
// error that ends the parse (its type and whole message).
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <gtest/gtest.h>

#include "foundation/errors/FatalReport.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MissingMandatoryOption.h"
#include "tools/split/options/IPMask.h"
#include "tools/split/options/MailDbListTypes.h"
#include "tools/split/options/NameOptionTypes.h"

namespace {

namespace po = boost::program_options;
using halvo::mail::postfix::mxadm_commands::CommandOptions;
using namespace halvo::mail::mxadm_commands;

// The brackets keep empty items visible: an empty item followed by "a" shows as "[][a]", while an
// empty list shows as an empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += "[" + item + "]";
    return text;
}

// The value an option held, as text.
template <typename Option>
std::string shown(const Option& option) {
    // Serves the types whose value is a string. The overloads for the other types have to stand
    // before parseWith: the option types live in other namespaces, so argument-dependent lookup
    // would not find an overload declared here later.
    return option.value;
}

std::string shown(const MailDbDomainAliasesList& aliases) {
    return joined(aliases.value);
}

// The map is walked in key order, so the expected texts list mailnames sorted, not in the order
// given. A name without aliases shows as "office:;".
std::string shown(const MailDbMailAddressesList& addresses) {
    std::string text;
    for (const auto& entry : addresses.value)
        text += entry.first + ":" + joined(entry.second) + ";";
    return text;
}

std::string shown(const IPMask& mask) {
    return std::to_string(mask.value);
}

// Parses `words` with the one option "value" of type Option; the value
// held, or "<exception type>: <message>".
template <typename Option>
std::string parseWith(const std::vector<std::string>& words) {
    CommandOptions options("test an option", "--test --value=<value>");
    options.addOption("value", po::value<Option>(), "value");
    std::vector<std::string> argv = {"--test"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> pointers;
    // The pointers lead into the strings of argv, which must not grow or shrink from here on. For
    // an empty word, &word[0] is the terminating null, so the parser still gets a valid empty
    // argument.
    for (std::string& word : argv)
        pointers.push_back(&word[0]);
    // Ends the array as main's argument vector ends; the count passed below comes from argv and
    // leaves this entry out.
    pointers.push_back(nullptr);
    try {
        options.parseWords(static_cast<int>(argv.size()), pointers.data());
    } catch (const po::error& error) {
        // This handler has to come first: the library's errors are std::exceptions too and would
        // otherwise be shown with a type name instead of the common prefix.
        return "option error: " + std::string(error.what());
    } catch (const std::exception& error) {
        // The type name is part of the result, so a row can tell a refusal by the name check
        // (std::runtime_error) from one by the ASCII conversion (IdnaError).
        return halvo::reportedTypeName(error) + ": " + error.what();
    }
    // The option is declared without the mandatory flag, so leaving it out is no error and there
    // is no value to read.
    if (!options.has("value"))
        return "(not given)";
    return shown(options.get<Option>("value"));
}

// The words that follow the command word, and the whole text parseWith has to return for them.
struct WordsCase {
    std::vector<std::string> words;
    std::string result;
};

// Each row is checked even after an earlier one failed. The failure message puts every word in
// angle brackets, so that an empty word or a blank inside one can be seen: "<--value><>".
void expectAll(std::string (*parse)(const std::vector<std::string>&), const std::vector<WordsCase>& cases) {
    for (const WordsCase& c : cases) {
        std::string words;
        for (const std::string& word : c.words)
            words += "<" + word + ">";
        EXPECT_EQ(parse(c.words), c.result) << words;
    }
}

// The option library leaves out the quoted word when it is empty.
std::string invalid(const std::string& word) {
    if (word.empty())
        return "option error: the argument for option '--value' is invalid";
    return "option error: the argument ('" + word + "') for option '--value' is invalid";
}

// Expected from the types that take one occurrence, even if both words are equal, as with the mask
// 24 given twice.
const std::string repeated = "option error: option '--value' cannot be specified more than once";

TEST(SplitOptionTypes, DomainNameTOptHoldsTheFoldedAsciiForm) {
    // 63 characters is the longest label DNS allows; a row below adds one more and the conversion
    // refuses it.
    const std::string label63(63, 'a');
    // Four labels and three dots: 4 * 63 + 3 = 255 characters, which is still accepted.
    const std::string name255 = label63 + "." + label63 + "." + label63 + "." + label63;
    // 3 * 63 + 3 + 62 + 2 = 256 characters. No label is over 63, so the total length alone causes
    // the refusal.
    const std::string name256 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'a') + ".b";
    // The literal with the umlaut is cut in two because the "c" that follows would be read as
    // another digit of the hex escape.
    expectAll(parseWith<DomainNameTOpt>, {
        {{"--value=Example.COM"}, "example.com"},
        {{"--value", "b\xc3\xbc" "cher.example"}, "xn--bcher-kva.example"},
        {{"--value=" + label63 + ".example"}, label63 + ".example"},
        {{"--value=" + name255}, name255},
        {{"--value=bad_name.example"}, "std::runtime_error: bad_name.example - domain has incorrect format."},
        {{"--value", ""}, "std::runtime_error:  - domain has incorrect format."},
        {{"--value= a.example"}, "std::runtime_error:  - domain has incorrect format."},
        // The ASCII conversion refuses some names before the check does.
        {{"--value=" + label63 + "a.example"}, "halvo::idn::IdnaError: Invalid length"},
        {{"--value=" + name256}, "std::runtime_error: " + name256 + " - domain has incorrect format."},
        {{"--value=.example.com"}, "halvo::idn::IdnaError: Invalid length"},
        {{"--value=example.com."}, "std::runtime_error: example.com. - domain has incorrect format."},
        {{"--value=a..example"}, "halvo::idn::IdnaError: Invalid length"},
        {{"--value=-a.example"}, "std::runtime_error: -a.example - domain has incorrect format."},
        {{"--value=a.example-"}, "std::runtime_error: a.example- - domain has incorrect format."},
        {{"--value=a-.example"}, "std::runtime_error: a-.example - domain has incorrect format."},
        // A blank is no part of a name: the word held more than one.
        {{"--value=a.example b.example"}, invalid("a.example b.example")},
        {{"--value=A.example", "--value=b.example"}, repeated},
        {{"--value"}, "option error: the required argument for option '--value' is missing"},
        {{}, "(not given)"},
    });
}

// An empty word ends differently here than for a single domain. There the check throws on the
// empty text at once; here the list check lets it pass, and the failed read then makes the lexical
// conversion report an invalid value.
TEST(SplitOptionTypes, DomainNameListTOptChecksEveryPiece) {
    expectAll(parseWith<DomainNameListTOpt>, {
        {{"--value=a.example,,B.example,"}, "a.example,b.example"},
        {{"--value=b\xc3\xbc" "cher.example,M\xc3\xbcnchen.example"},
         "xn--bcher-kva.example,xn--mnchen-3ya.example"},
        {{"--value=a.example,-x.example"}, "std::runtime_error: -x.example - domain has incorrect format."},
        {{"--value", ""}, invalid("")},
        {{"--value=a.example b.example"}, invalid("a.example b.example")},
        {{"--value=a.example", "--value=b.example"}, repeated},
    });
}

// The refusals quote the folded name, so "../X" is reported as "../x". In "bad name" the first
// word passes the check, and the rest left unread makes the value invalid.
TEST(SplitOptionTypes, MailNameTOptHoldsTheFoldedName) {
    expectAll(parseWith<MailNameTOpt>, {
        {{"--value=Info.Sales"}, "info.sales"},
        {{"--value=bad name"}, invalid("bad name")},
        {{"--value=a@b"}, "std::runtime_error: a@b - local part of mailname has incorrect format."},
        {{"--value=../X"}, "std::runtime_error: ../x - local part of mailname has incorrect format."},
        {{"--value", ""}, "std::runtime_error:  - local part of mailname has incorrect format."},
        {{"--value=a", "--value=b"}, repeated},
    });
}

// One bad piece refuses the whole list, and the message names that piece alone, already in lower
// case.
TEST(SplitOptionTypes, MailNameListTOptChecksEveryPiece) {
    expectAll(parseWith<MailNameListTOpt>, {
        {{"--value=Info,,SALES,"}, "info,sales"},
        {{"--value=info,B/ad"}, "std::runtime_error: b/ad - local part of mailname has incorrect format."},
        {{"--value", ""}, invalid("")},
        {{"--value=a,b", "--value=c"}, repeated},
    });
}

// "A.example" keeps its capital and "x_y" its underscore, since this type neither folds nor
// checks. Separators at an edge leave an empty alias, so a lone comma gives two.
TEST(SplitOptionTypes, MailDbDomainAliasesListSplitsAtBlanksTabsAndCommas) {
    expectAll(parseWith<MailDbDomainAliasesList>, {
        {{"--value=a.example, b.example"}, "[a.example][b.example]"},
        {{"--value=A.example\t,,x_y"}, "[A.example][x_y]"},
        {{"--value", ""}, ""},
        {{"--value= a.example"}, "[][a.example]"},
        {{"--value=a.example,"}, "[a.example][]"},
        {{"--value=,"}, "[][]"},
        {{"--value=a", "--value=b"}, repeated},
    });
}

// A later occurrence replaces the aliases of the same mailname but leaves other mailnames alone.
// The words "" and ";;" hold no group with a name, yet the option counts as given: the result is
// an empty map, not "(not given)".
TEST(SplitOptionTypes, MailDbMailAddressesListCollectsEveryOccurrence) {
    expectAll(parseWith<MailDbMailAddressesList>, {
        {{"--value=info,sales;office"}, "info:[sales];office:;"},
        {{"--value=info,x", "--value=info,y"}, "info:[y];"},
        {{"--value=info,"}, "info:[];"},
        {{"--value=Info sales\tbilling;;;office"}, "Info:[sales][billing];office:;"},
        {{"--value", "", "--value=;;"}, ""},
        {{"--value=a;b", "--value=c,d"}, "a:;b:;c:[d];"},
    });
}

// The bounds 0 and 128 are accepted and 129 is not. White space around the number, a plus sign and
// white space after that sign are accepted too; a minus sign is refused even before zero, and so
// is a blank between digits.
TEST(SplitOptionTypes, IPMaskIsTheLegacyRule) {
    expectAll(parseWith<IPMask>, {
        {{"--value=128"}, "128"},
        {{"--value=0"}, "0"},
        {{"--value=129"}, invalid("129")},
        {{"--value=+24"}, "24"},
        {{"--value= 24 "}, "24"},
        {{"--value=\t+ 24\n"}, "24"},
        {{"--value=+"}, invalid("+")},
        {{"--value=+ "}, invalid("+ ")},
        {{"--value=  "}, invalid("  ")},
        {{"--value", ""}, invalid("")},
        {{"--value=2 4"}, invalid("2 4")},
        {{"--value=-0"}, invalid("-0")},
        {{"--value=24", "--value=24"}, repeated},
    });
}

TEST(SplitOptionTypes, MissingMandatoryOptionIsTheSplitToolsOwnType) {
    const MissingMandatoryOption missing("ip-addr");
    // The constructor takes the bare option name; the message adds the dashes and the quotes.
    EXPECT_STREQ(missing.what(), "mandatory option \"--ip-addr\" is not specified");
    // The report spells out the namespace of the thrown type, so this fails if the name becomes a
    // mere alias of the legacy type.
    EXPECT_EQ(halvo::fatalErrorText(missing),
              "Fatal error: halvo::mail::mxadm_commands::MissingMandatoryOption(mandatory option "
              "\"--ip-addr\" is not specified)");
    // An option error of the library's kind, so the parser would report it.
    EXPECT_NE(dynamic_cast<const po::error*>(&missing), nullptr);
}

}  // namespace
