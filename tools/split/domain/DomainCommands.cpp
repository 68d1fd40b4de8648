// The domain commands of mxadm-domain: DomainKeys and the policy for mail to
// names a domain does not have. The policy commands take the domain's
// aliases from the session mail data (options or the JSON document on
// stdin), which is obtained, and every name in it checked, before the first
// change; the library's lookups answer from it while the command runs.
#include "tools/split/domain/DomainCommands.h"

#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "mail/DomainManager.h"
#include "mail/files/domain_keys.h"
#include "tools/common/DomainKeyUpload.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/NameChecks.h"
#include "tools/split/options/NameOptionTypes.h"
#include "tools/split/session/SessionMailData.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

namespace po = boost::program_options;

using postfix::mxadm_commands::checkedDomainKeyList;
using postfix::mxadm_commands::checkedEmailAddress;
using postfix::mxadm_commands::installUploadedDomainKey;
using postfix::removeCatchAll;
using postfix::setBounce;
using postfix::setCatchAll;

const unsigned kPolicySessionOptions = kDomainAliasesOption | kMailAddressesOption | kWaitStdinOption;

const std::string& parsedDomain(const CommandOptions& options) {
    return options.get<DomainNameTOpt>("domain-name").value;
}

// Runs action on the domain with the session mail data of the parsed
// options in place; they are freed when it ends, also when it throws.
template <typename Action>
void withSessionData(const CommandOptions& options, const std::string& domain, Action action) {
    SessionMailData data(options);
    data.withDomain(domain);
    SessionMailDbScope scope(data, true);
    action();
}

// The two reject commands: no flag is kept, only the catch-all keys of the
// domain and its aliases go, so that such mail is rejected.
int removeCatchAllCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addSessionMailOptions(options, kPolicySessionOptions);
    options.parse(argc, argv);
    const std::string domain = parsedDomain(options);

    withSessionData(options, domain, [&domain] { removeCatchAll(domain); });
    return 0;
}

// The domain list of a DomainKeys command, never empty.
std::string parsedDomainKeyList(const CommandOptions& options) {
    return checkedDomainKeyList(options.get<DomainNameListTOpt>("domain-name").value);
}

}  // namespace

int setBounceCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addSessionMailOptions(options, kPolicySessionOptions);
    options.parse(argc, argv);
    const std::string phrase = options.textOrEmpty("phrase");
    const std::string domain = parsedDomain(options);

    withSessionData(options, domain, [&] { setBounce(domain, phrase); });
    return 0;
}

int setCatchallCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addSessionMailOptions(options, kPolicySessionOptions);
    options.parse(argc, argv);
    // The address becomes a table value: its domain part in ASCII, and
    // checked, so that a blank or a line feed never reaches the table.
    const std::string address = checkedEmailAddress(options.get<std::string>("email"));
    const std::string domain = parsedDomain(options);

    withSessionData(options, domain, [&] { setCatchAll(domain, address); });
    return 0;
}

int setRejectCommand(const CommandRow& command, int argc, char** argv) {
    return removeCatchAllCommand(command, argc, argv);
}

int unsetRejectCommand(const CommandRow& command, int argc, char** argv) {
    return removeCatchAllCommand(command, argc, argv);
}

int setDomainKeyCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<DomainNameListTOpt>(), "comma separated list of domain names", true)
        .addOption("file-name", po::value<std::string>(), "full path to uploaded key", true);
    options.parse(argc, argv);
    const std::string domains = parsedDomainKeyList(options);

    return installUploadedDomainKey(domains, options.get<std::string>("file-name"));
}

int removeDomainKeyCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<DomainNameListTOpt>(), "comma separated list of domain names", true);
    options.parse(argc, argv);
    const std::string domains = parsedDomainKeyList(options);

    return remove_domain_keys(domains.c_str()) != 0 ? 1 : 0;
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
