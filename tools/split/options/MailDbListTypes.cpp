/*
 * Turns the words of two list options into containers held in a boost::any. Both validators split
 * through one helper that keeps empty elements at the edges, so each of them tests for the lone
 * empty element that an empty text yields. The alias list accepts one occurrence and is stored
 * whole; the address map is created on the first call and extended by later ones.
 */
#include "tools/split/options/MailDbListTypes.h"

#include <boost/program_options/value_semantic.hpp>

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace po = boost::program_options;

namespace {

const char* const nameSeparators = " \t,";

// `text` split at runs of `separators`: a run at the very beginning or end
// gives an empty first or last element, an empty text one empty element.
std::vector<std::string> splitAtRuns(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        // In "a, b" the run starts at index 1 and the next element at index 3, so a run gives no
        // empty element in the middle.
        start = text.find_first_not_of(separators, end);
        if (start == std::string::npos) {
            parts.emplace_back();
            return parts;
        }
    }
}

// True for an empty text only: "," already splits into two empty elements.
bool nothingIn(const std::vector<std::string>& parts) {
    return parts.size() == 1 && parts.front().empty();
}

}  // namespace

void validate(boost::any& held, const std::vector<std::string>& words, MailDbDomainAliasesList*,
              int) {
    po::validators::check_first_occurrence(held);
    const std::string& word = po::validators::get_single_string(words);
    MailDbDomainAliasesList aliases;
    aliases.value = splitAtRuns(word, nameSeparators);
    if (nothingIn(aliases.value))
        aliases.value.clear();
    held = aliases;
}

void validate(boost::any& held, const std::vector<std::string>& words, MailDbMailAddressesList*,
              int) {
    if (held.empty())
        held = MailDbMailAddressesList();
    // A reference into the held value, so that names from earlier occurrences stay in the map.
    MailDbMailAddressesList& addresses = boost::any_cast<MailDbMailAddressesList&>(held);
    for (const std::string& word : words) {
        const std::vector<std::string> groups = splitAtRuns(word, ";");
        if (nothingIn(groups))
            continue;
        for (const std::string& group : groups) {
            const std::vector<std::string> names = splitAtRuns(group, nameSeparators);
            if (nothingIn(names))
                continue;
            // A group of one name assigns an empty range, which also clears aliases given earlier.
            addresses.value[names.front()].assign(names.begin() + 1, names.end());
        }
    }
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
