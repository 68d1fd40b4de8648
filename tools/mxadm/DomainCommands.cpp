// Domain commands: a mail domain as a whole, its quota, DomainKeys, aliases
// and the policy for mail to names it does not have.
//
// Every handler parses its options, converts and checks every domain name
// (and the catch-all address) before its first change, and then runs the
// library's steps in a fixed order. A failure part-way leaves the earlier
// steps done; exceptions of the library end the run through main.
#include "tools/mxadm/MxadmCommands.h"

#include <stdint.h>

#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "mail/DomainManager.h"
#include "mail/MailStorage.h"
#include "mail/files/domain_keys.h"
#include "tools/common/DomainKeyUpload.h"
#include "tools/common/DomainSteps.h"
#include "tools/common/NonexistentActionOptions.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/NameChecks.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

namespace po = boost::program_options;

// The parsed "domain-name" (MailnameOptions::domain) of a command that
// takes nothing else, checked.
std::string parsedDomainOnly(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    return checkedDomainName(options.get<std::string>("domain-name"));
}

}  // namespace

int addDomainCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("disk-quota", po::value<int64_t>(), "disk quota");
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));

    const bool withQuota = options.has("disk-quota");
    addDomainSteps(domain, withQuota, withQuota ? options.get<int64_t>("disk-quota") : 0);
    return 0;
}

int removeDomainCommand(const CommandRow& command, int argc, char** argv) {
    return removeDomainSteps(parsedDomainOnly(command, argc, argv));
}

int turnOnDomainCommand(const CommandRow& command, int argc, char** argv) {
    return switchDomainSteps(parsedDomainOnly(command, argc, argv), true);
}

int turnOffDomainCommand(const CommandRow& command, int argc, char** argv) {
    return switchDomainSteps(parsedDomainOnly(command, argc, argv), false);
}

int setDomainDiskQuotaCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));

    storeDomainQuota(getMailUser(), domain, options.get<int64_t>("disk-quota"));
    return 0;
}

int setBounceCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));
    const std::string phrase = options.textOrEmpty("phrase");

    setBounce(domain, phrase);
    return 0;
}

int setCatchallCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));
    const std::string address = checkedEmailAddress(options.get<std::string>("email"));

    setCatchAll(domain, address);
    return 0;
}

int setRejectCommand(const CommandRow& command, int argc, char** argv) {
    const std::string domain = parsedDomainOnly(command, argc, argv);

    removeCatchAll(domain);
    return 0;
}

int unsetRejectCommand(const CommandRow& command, int argc, char** argv) {
    const std::string domain = parsedDomainOnly(command, argc, argv);

    // The same as --set-reject: no flag is kept, only the catch-all keys go.
    removeCatchAll(domain);
    return 0;
}

int addDomainAliasCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("domain-alias-name", po::value<std::string>(), "domain alias name", true);
    addNonexistentActionOptions(options);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));
    const std::string alias = checkedDomainName(options.get<std::string>("domain-alias-name"));
    checkNonexistentActionOptions(options);

    if (addDomainAliasSteps(domain, alias) != 0)
        return 1;
    return applyNonexistentActionOptions(options);
}

int delDomainAliasCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("domain-alias-name", po::value<std::string>(), "domain alias name", true);
    options.parse(argc, argv);
    // The domain is required and checked, but only the alias is acted on.
    checkedDomainName(options.get<std::string>("domain-name"));
    const std::string alias = checkedDomainName(options.get<std::string>("domain-alias-name"));

    return removeDomainAliasSteps(alias);
}

int renameDomainAliasCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("old-domain-alias-name", po::value<std::string>(), "old domain alias name", true)
        .addOption("new-domain-alias-name", po::value<std::string>(), "new domain alias name", true);
    addNonexistentActionOptions(options);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));
    const std::string oldAlias = checkedDomainName(options.get<std::string>("old-domain-alias-name"));
    const std::string newAlias = checkedDomainName(options.get<std::string>("new-domain-alias-name"));
    checkNonexistentActionOptions(options);
    // Names that differ only in capitals are one alias: the steps do nothing.
    if (renameDomainAliasSteps(domain, oldAlias, newAlias) != 0)
        return 1;
    return applyNonexistentActionOptions(options);
}

int setDomainKeyCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("file-name", po::value<std::string>(), "full path to uploaded key", true);
    options.parse(argc, argv);
    const std::string domains = checkedDomainKeyList(options.get<std::string>("domain-name"));
    const std::string& keyFile = options.get<std::string>("file-name");

    return installUploadedDomainKey(domains, keyFile);
}

int removeDomainKeyCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true);
    options.parse(argc, argv);
    const std::string domains = checkedDomainKeyList(options.get<std::string>("domain-name"));

    return remove_domain_keys(domains.c_str()) == -1 ? 1 : 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
