// Domain commands: a mail domain as a whole, its quota, DomainKeys, aliases
// and the policy for mail to names it does not have.
//
// Every handler parses its options, converts and checks every domain name
// (and the catch-all address) before its first change, and then runs the
// library's steps in a fixed order. A failure part-way leaves the earlier
// steps done; exceptions of the library end the run through main.
#include "tools/mxadm/MxadmCommands.h"

#include <stdint.h>

#include <ostream>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/errors/ErrorStream.h"
#include "mail/DomainManager.h"
#include "mail/DomainManager_fs.h"
#include "mail/MailStorage.h"
#include "mail/authdb/alias_propagation.h"
#include "mail/authdb/auth_db.h"
#include "mail/files/domain_keys.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/mxadm/options/NameChecks.h"
#include "tools/mxadm/common/DomainKeyUpload.h"
#include "tools/mxadm/common/NonexistentActionOptions.h"
#include "tools/mxadm/common/ProcessInterrupt.h"
#include "tools/mxadm/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

namespace po = boost::program_options;

void warn(const std::string& text) {
    utilityErrorStream << text << std::endl;
}

// The parsed "domain-name" of a command that takes nothing else, checked.
std::string parsedDomainOnly(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true);
    options.parse(argc, argv);
    return checkedDomainName(options.get<std::string>("domain-name"));
}

// Runs the passwd.db step of a domain, its aliases included; false when it
// failed (the library logged why).
bool authStepDone(const std::string& domain, auth_domain_operation operation, const char* label) {
    return for_domain_and_aliases(domain.c_str(), operation, label) != -1;
}

}  // namespace

int addDomainCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("disk-quota", po::value<int64_t>(), "disk quota");
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));

    if (options.has("disk-quota"))
        addDomainWithQuota(domain, options.get<int64_t>("disk-quota"), false);
    else
        addDomain(domain, false);
    interruptTrivialRewrite();
    return 0;
}

int removeDomainCommand(const CommandRow& command, int argc, char** argv) {
    const std::string domain = parsedDomainOnly(command, argc, argv);

    if (!authStepDone(domain, auth_db_remove_domain, "remove auth record"))
        return 1;
    removeDomain(domain, REMOVE_MAIL_DIR);
    if (handlers_delete_by_domain(nullptr, domain.c_str()) < 0 ||
        handlers_delete_by_address(nullptr, domain.c_str()) != 0)
        warn("WARNING: unable to properly remove all mail handlers for " + domain);
    return 0;
}

int turnOnDomainCommand(const CommandRow& command, int argc, char** argv) {
    const std::string domain = parsedDomainOnly(command, argc, argv);

    if (!authStepDone(domain, auth_db_enable_domain, "enable auth records"))
        return 1;
    enableDomain(domain);
    handlers_enable_by_domain(nullptr, domain.c_str(), 1);
    return 0;
}

int turnOffDomainCommand(const CommandRow& command, int argc, char** argv) {
    const std::string domain = parsedDomainOnly(command, argc, argv);

    if (!authStepDone(domain, auth_db_disable_domain, "disable auth records"))
        return 1;
    disableDomain(domain);
    handlers_enable_by_domain(nullptr, domain.c_str(), 0);
    return 0;
}

int setDomainDiskQuotaCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("disk-quota", po::value<int64_t>(), "disk quota", true);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));

    storeDomainQuota(getMailUser(), domain, options.get<int64_t>("disk-quota"));
    return 0;
}

int setBounceCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("phrase", po::value<std::string>(), "phrase");
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));
    const std::string phrase = options.textOrEmpty("phrase");

    setBounce(domain, phrase);
    return 0;
}

int setCatchallCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("email", po::value<std::string>(), "catchall e-mail address", true);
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

    addDomainAlias(domain, alias);
    if (handlers_clone_address(nullptr, nullptr, domain.c_str(), nullptr, alias.c_str()) < 0)
        warn("WARNING: unable to clone all mail handlers for " + alias);
    if (copy_domain_key(domain.c_str(), alias.c_str()) != 0)
        warn("WARNING: cannot clone domain key for " + alias);
    if (clone_auth_records(domain.c_str(), alias.c_str()) == -1)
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

    removeDomainVirtualEntries(alias);
    // The handlers of the alias's addresses go too: left behind, they would
    // serve whoever adds an alias of that name next.
    if (handlers_delete_by_domain(nullptr, alias.c_str()) < 0 ||
        handlers_delete_by_name(nullptr, alias.c_str()) < 0 ||
        handlers_delete_by_address(nullptr, alias.c_str()) < 0)
        warn("WARNING: unable to properly remove mail handlers for " + alias);
    remove_domain_keys(alias.c_str());
    return remove_domain_alias_auth(alias.c_str()) == -1 ? 1 : 0;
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
    // Names that differ only in capitals are one alias: nothing to rename.
    // Going on would copy its handlers, key and passwd.db rows onto
    // themselves and then remove them as the old alias's.
    if (oldAlias == newAlias)
        return applyNonexistentActionOptions(options);

    renameDomainAlias(oldAlias, newAlias);
    // Moved, not copied: the old alias's addresses keep no handlers.
    if (handlers_clone_address(nullptr, nullptr, oldAlias.c_str(), nullptr, newAlias.c_str()) < 0 ||
        handlers_delete_by_domain(nullptr, oldAlias.c_str()) < 0 ||
        handlers_delete_by_name(nullptr, oldAlias.c_str()) < 0 ||
        handlers_delete_by_address(nullptr, oldAlias.c_str()) < 0)
        warn("WARNING: unable to properly re-assign mail handlers from " + oldAlias + " to " + newAlias);
    if (copy_domain_key(oldAlias.c_str(), newAlias.c_str()) != 0)
        utilityErrorStream << "WARNING: cannot create domainkey for " << newAlias << '\n';
    remove_domain_keys(oldAlias.c_str());
    if (clone_auth_records(domain.c_str(), newAlias.c_str()) == -1)
        return 1;
    if (remove_domain_alias_auth(oldAlias.c_str()) == -1)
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
