#ifndef HALVO_TOOLS_SPLIT_OPTIONS_NAMEOPTIONTYPES_H
#define HALVO_TOOLS_SPLIT_OPTIONS_NAMEOPTIONTYPES_H

// Option value types of the split tools that check and fold a domain or a
// mailname while CommandOptions::parse stores the options, so that a handler
// receives the folded ASCII form the library expects. Declared as
//     options.addOption("domain-name", po::value<DomainNameTOpt>(), "domain name", true);
// and read back as options.get<DomainNameTOpt>("domain-name").value.
//
// Each option takes one occurrence of one word (else the option library's
// repeated-option or several-values error). The word is read by the type's
// stream extraction through the option library's lexical conversion: one
// word up to the first white space (a word that is empty or begins with
// white space reads as an empty text), which is then converted and checked
// by the mail-name unit (foundation/names/MailNames.h). The unit's refusal
// is no option error: its std::runtime_error ("<name> - domain has incorrect
// format." or "<name> - local part of mailname has incorrect format.") or
// halvo::idn::IdnaError leaves CommandOptions::parse and ends the run with
// the fatal report, exit status 1, without the usage text. A word that held
// more than the checked name (white space inside it), or from which nothing
// could be read, is the option library's invalid_option_value of the word as
// given: an option error, answered with the usage text.

#include <istream>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace halvo {
namespace mail {
namespace mxadm_commands {

// One domain: ASCII (IDNA) form, lower case.
struct DomainNameTOpt {
    std::string value;
};

// Domains separated by commas, each converted, folded and checked on its
// own, held joined by single commas (empty pieces name nothing and are
// dropped). An empty word names no domain and is an invalid value.
struct DomainNameListTOpt {
    std::string value;
};

// One mailname (local part), lower case.
struct MailNameTOpt {
    std::string value;
};

// Mailnames separated by commas, each folded and checked, held joined by
// single commas; an empty word is an invalid value.
struct MailNameListTOpt {
    std::string value;
};

std::istream& operator>>(std::istream& in, DomainNameTOpt& option);
std::istream& operator>>(std::istream& in, DomainNameListTOpt& option);
std::istream& operator>>(std::istream& in, MailNameTOpt& option);
std::istream& operator>>(std::istream& in, MailNameListTOpt& option);

// The option library's validators, found by argument-dependent lookup.
void validate(boost::any& held, const std::vector<std::string>& words, DomainNameTOpt*, int);
void validate(boost::any& held, const std::vector<std::string>& words, DomainNameListTOpt*, int);
void validate(boost::any& held, const std::vector<std::string>& words, MailNameTOpt*, int);
void validate(boost::any& held, const std::vector<std::string>& words, MailNameListTOpt*, int);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
