#include "tools/split/options/NameOptionTypes.h"

#include <boost/lexical_cast.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "foundation/names/MailNames.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace po = boost::program_options;

namespace {

// Reads one word and stores what `check` makes of it. The check runs also
// when nothing could be read, so that an empty domain is refused as a domain.
template <typename Option, typename Check>
std::istream& extract(std::istream& in, Option& option, Check check) {
    std::string word;
    in >> word;
    option.value = check(word);
    return in;
}

std::string checkedDomainListWord(const std::string& word) {
    return names::checkedDomainList(word, ",");
}

// The single-value rule: one occurrence, one word, read whole by the type's
// extraction.
template <typename Option>
void validateSingle(boost::any& held, const std::vector<std::string>& words) {
    po::validators::check_first_occurrence(held);
    const std::string& word = po::validators::get_single_string(words);
    try {
        held = boost::lexical_cast<Option>(word);
    } catch (const boost::bad_lexical_cast&) {
        throw po::invalid_option_value(word);
    }
}

}  // namespace

std::istream& operator>>(std::istream& in, DomainNameTOpt& option) {
    return extract(in, option, names::checkedDomainName);
}

std::istream& operator>>(std::istream& in, DomainNameListTOpt& option) {
    return extract(in, option, checkedDomainListWord);
}

std::istream& operator>>(std::istream& in, MailNameTOpt& option) {
    return extract(in, option, names::checkedMailname);
}

std::istream& operator>>(std::istream& in, MailNameListTOpt& option) {
    return extract(in, option, names::checkedMailnameList);
}

void validate(boost::any& held, const std::vector<std::string>& words, DomainNameTOpt*, int) {
    validateSingle<DomainNameTOpt>(held, words);
}

void validate(boost::any& held, const std::vector<std::string>& words, DomainNameListTOpt*, int) {
    validateSingle<DomainNameListTOpt>(held, words);
}

void validate(boost::any& held, const std::vector<std::string>& words, MailNameTOpt*, int) {
    validateSingle<MailNameTOpt>(held, words);
}

void validate(boost::any& held, const std::vector<std::string>& words, MailNameListTOpt*, int) {
    validateSingle<MailNameListTOpt>(held, words);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
