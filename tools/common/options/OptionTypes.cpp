/*
 * Converts the words of three option types into values for Boost.Program_options, which picks a
 * validate overload by the type of its unused pointer argument. Each overload leaves its result in
 * the boost::any or throws invalid_option_value. Component sets share addComponentBits, which
 * takes the name table as an argument.
 */
#include "tools/common/options/OptionTypes.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "foundation/net/numbers.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace po = boost::program_options;

const std::map<std::string, int>& mailComponentNames() {
    static const std::map<std::string, int> names = {
        {"mta", 1},      {"smtp", 2},    {"smtps", 4},   {"submission", 8},
        {"pop3", 16},    {"imap", 32},   {"pop3s", 64},  {"imaps", 128},
        {"milter", 256}, {"all", allMailComponents},
    };
    return names;
}

void addComponentBits(int& value, const std::vector<std::string>& words,
                      const std::map<std::string, int>& names) {
    for (const std::string& word : words) {
        const auto found = names.find(word);
        // Words ahead of an unknown one have already set their bits in value when this throws.
        if (found == names.end())
            throw po::invalid_option_value("unknown component " + word);
        // OR makes order and repeats irrelevant: smtp (2) and smtps (4) give 6, and milter twice
        // stays 256.
        value |= found->second;
    }
}

void validate(boost::any& held, const std::vector<std::string>& words, ShortnameFormat*, int) {
    // Throws if an earlier occurrence already filled held, so a repeat is refused even with the
    // same word.
    po::validators::check_first_occurrence(held);
    const std::string& word = po::validators::get_single_string(words);
    ShortnameFormat format;
    if (word == "compound")
        format.value = 0;
    else if (word == "both")
        format.value = 1;
    else
        throw po::invalid_option_value(word);
    held = format;
}

void validate(boost::any& held, const std::vector<std::string>& words, IPMask*, int) {
    po::validators::check_first_occurrence(held);
    const std::string& word = po::validators::get_single_string(words);
    // parseUShort's grammar ("+24", " 24 "), but with a digit: a lone "+" or
    // "+ " that it reads as 0 would open mynetworks to every client.
    IPMask mask;
    // The range test runs only after a successful parse: "024" passes as 24, while 129 fits the
    // type and is still refused.
    if (word.find_first_of("0123456789") == std::string::npos || !parseUShort(word, mask.value) ||
        mask.value > 128)
        throw po::invalid_option_value(word);
    held = mask;
}

void validate(boost::any& held, const std::vector<std::string>& words, SelectedMailComponents*,
              int) {
    validateComponents<SelectedMailComponents>(held, words, mailComponentNames());
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
