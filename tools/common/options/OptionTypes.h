#ifndef HALVO_TOOLS_COMMON_OPTIONS_OPTIONTYPES_H
#define HALVO_TOOLS_COMMON_OPTIONS_OPTIONTYPES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The value of "--account-format": "compound" is 0, "both" is 1.
struct ShortnameFormat {
    unsigned char value = 0;
};

// A network prefix length of 0 to 128, written in plain decimal digits (no
// sign, no blanks). What the address's family allows, and that 0 is refused,
// is checked where the network is added (addMynetwork).
struct IPMask {
    std::uint16_t value = 0;
};

// The bit set of the mail components named by the repeatable
// "--mail-component" option; every occurrence adds its bits.
struct SelectedMailComponents {
    int value = 0;
};

// All components at once, also what a service command works on when no
// component is named.
const int allMailComponents = 0xFFFF;

// Component name to bit: "mta" 1, "smtp" 2, "smtps" 4, "submission" 8,
// "pop3" 16, "imap" 32, "pop3s" 64, "imaps" 128, "milter" 256, "all" 0xFFFF.
const std::map<std::string, int>& mailComponentNames();

// The bits of the component names `words` ORed into `value`, each word
// looked up exactly (case-sensitive) in `names`; an unknown name is the
// invalid value "unknown component <name>". The rule of the validators of
// both tools' component sets, which differ only in their tables.
void addComponentBits(int& value, const std::vector<std::string>& words,
                      const std::map<std::string, int>& names);

// The validator of a component set `Selected` (a struct with an int
// `value`) over its table `names`: no single-occurrence check; the held
// value starts at 0 and every occurrence adds the bits of its words.
template <class Selected>
void validateComponents(boost::any& held, const std::vector<std::string>& words,
                        const std::map<std::string, int>& names) {
    if (held.empty())
        held = Selected();
    addComponentBits(boost::any_cast<Selected&>(held).value, words, names);
}

// The option library's validators of the three types, found by argument-
// dependent lookup. ShortnameFormat and IPMask take one word and one
// occurrence; a word they do not accept is an invalid_option_value of that
// word. SelectedMailComponents ORs the bits of each word into the held value;
// an unknown name is the invalid value "unknown component <name>".
void validate(boost::any& held, const std::vector<std::string>& words, ShortnameFormat*, int);
void validate(boost::any& held, const std::vector<std::string>& words, IPMask*, int);
void validate(boost::any& held, const std::vector<std::string>& words, SelectedMailComponents*, int);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
