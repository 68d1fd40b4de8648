/*
 * Runs the commands on a mail domain as a whole and on its domain aliases. Apart from
 * addDomainCommand, each handler passes a lambda to onDomain, which declares and parses the
 * options, puts the session mail data in place and then runs the lambda while they are there. The
 * alias commands that take a policy for unknown names settle it in decideNonexistentAction before
 * their first change and record it only after the alias steps succeed. A missing policy therefore
 * ends the run with no alias changed.
 */
#include "tools/split/mailname/MailnameDomainCommands.h"

#include <stdint.h>

#include <initializer_list>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "tools/common/DomainSteps.h"
#include "tools/common/options/MissingMandatoryOption.h"
#include "tools/split/options/NameOptionTypes.h"
#include "tools/split/session/SessionMailData.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

namespace po = boost::program_options;
namespace steps = postfix::mxadm_commands;

// addDomainCommand does not use this set: of the session options it offers only the stdin one.
const unsigned kDomainSessionOptions = kDomainAliasesOption | kMailAddressesOption | kWaitStdinOption;

// The last argument makes the option mandatory, which is why onDomain can read "domain-name"
// without asking has() first.
void addDomainNameOption(CommandOptions& options, const char* name, const char* help) {
    options.addOption(name, po::value<DomainNameTOpt>(), help, true);
}

// The reference points into the parsed options, so it must not outlive them.
const std::string& parsedName(const CommandOptions& options, const char* name) {
    return options.get<DomainNameTOpt>(name).value;
}

// A name option of a command besides "domain-name": its name and help.
struct NameOption {
    const char* name;
    const char* help;
};

// The frame of every command here but --add-domain: "domain-name", the
// command's alias options (the first of them names the alias the session
// data get), the session options and, when the command takes one, the
// policy options; parsed, the session data obtained; then steps(options,
// domain) with the data in place.
template <typename Steps>
int onDomain(const CommandRow& command, int argc, char** argv, std::initializer_list<NameOption> aliasOptions,
             bool takesPolicy, Steps steps) {
    CommandOptions options(command);
    addDomainNameOption(options, "domain-name", "domain name");
    for (const NameOption& option : aliasOptions)
        addDomainNameOption(options, option.name, option.help);
    addSessionMailOptions(options, kDomainSessionOptions);
    if (takesPolicy)
        steps::addNonexistentActionOptions(options);
    options.parse(argc, argv);
    const std::string domain = parsedName(options, "domain-name");

    SessionMailData data(options);
    data.withDomain(domain);
    // The session data get one alias, the first of the list. For a rename that is the old name, so
    // the order of the list at the call matters.
    if (aliasOptions.size() != 0)
        data.withDomainAlias(parsedName(options, aliasOptions.begin()->name));
    // Built after data and so destroyed before it. The result of the steps is computed while the
    // session data are still in place.
    SessionMailDbScope scope(data, true);
    return steps(options, domain);
}

}  // namespace

NonexistentAction decideNonexistentAction(const CommandOptions& options) {
    // A rename has no "domain-alias-name", so the policy is chosen for its new name: renaming
    // a.example to b.example gives the target b.example.
    std::string target;
    if (options.has("domain-alias-name"))
        target = parsedName(options, "domain-alias-name");
    else if (options.has("new-domain-alias-name"))
        target = parsedName(options, "new-domain-alias-name");
    NonexistentAction action;
    if (!steps::chooseNonexistentAction(options, target, action)) {
        steps::logMissingNonexistentAction();
        // The name carries inner quotes and dashes because the exception adds only the outermost
        // ones; the message then lists the three options as alternatives.
        throw MissingMandatoryOption("set-bounce\" or \"--set-catchall\" or \"--set-reject");
    }
    // An empty address is refused here, while nothing has been changed yet.
    if (action.kind == NonexistentAction::kCatchAll && action.address.empty())
        throw MissingMandatoryOption("email");
    return action;
}

int addDomainCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addDomainNameOption(options, "domain-name", "domain name");
    options.addOption("disk-quota", po::value<int64_t>(), "disk quota");
    addSessionMailOptions(options, kWaitStdinOption);
    options.parse(argc, argv);
    const std::string domain = parsedName(options, "domain-name");
    const bool withQuota = options.has("disk-quota");

    SessionMailData data(options);
    data.withDomain(domain);
    SessionMailDbScope scope(data, true);
    // The flag, not the number, tells whether a quota was given: "--disk-quota=0" passes true and
    // 0, no option passes false and 0. The conditional keeps get() from being called for an absent
    // option.
    steps::addDomainSteps(domain, withQuota, withQuota ? options.get<int64_t>("disk-quota") : 0);
    return 0;
}

int removeDomainCommand(const CommandRow& command, int argc, char** argv) {
    return onDomain(command, argc, argv, {}, false,
                    [](const CommandOptions&, const std::string& domain) { return steps::removeDomainSteps(domain); });
}

int turnOnDomainCommand(const CommandRow& command, int argc, char** argv) {
    return onDomain(command, argc, argv, {}, false, [](const CommandOptions&, const std::string& domain) {
        return steps::switchDomainSteps(domain, true);
    });
}

int turnOffDomainCommand(const CommandRow& command, int argc, char** argv) {
    return onDomain(command, argc, argv, {}, false, [](const CommandOptions&, const std::string& domain) {
        return steps::switchDomainSteps(domain, false);
    });
}

int addDomainAliasCommand(const CommandRow& command, int argc, char** argv) {
    return onDomain(command, argc, argv, {{"domain-alias-name", "domain alias name"}}, true,
                    [](const CommandOptions& options, const std::string& domain) {
                        const std::string& alias = parsedName(options, "domain-alias-name");
                        // Decided before addDomainAliasSteps because it can throw, and a throw
                        // after that call would leave an alias without its policy.
                        const NonexistentAction action = decideNonexistentAction(options);
                        // Any nonzero result becomes 1, and the policy is then not recorded.
                        if (steps::addDomainAliasSteps(domain, alias) != 0)
                            return 1;
                        return steps::applyNonexistentAction(action, alias);
                    });
}

int delDomainAliasCommand(const CommandRow& command, int argc, char** argv) {
    // The domain is required and checked, but only the alias is acted on.
    return onDomain(command, argc, argv, {{"domain-alias-name", "domain alias name"}}, false,
                    [](const CommandOptions& options, const std::string&) {
                        // onDomain has already given this same alias to the session data.
                        return steps::removeDomainAliasSteps(parsedName(options, "domain-alias-name"));
                    });
}

int renameDomainAliasCommand(const CommandRow& command, int argc, char** argv) {
    return onDomain(command, argc, argv,
                    {{"old-domain-alias-name", "old domain alias name"},
                     {"new-domain-alias-name", "new domain alias name"}},
                    true, [](const CommandOptions& options, const std::string& domain) {
                        const std::string& oldAlias = parsedName(options, "old-domain-alias-name");
                        const std::string& newAlias = parsedName(options, "new-domain-alias-name");
                        const NonexistentAction action = decideNonexistentAction(options);
                        if (steps::renameDomainAliasSteps(domain, oldAlias, newAlias) != 0)
                            return 1;
                        // Recorded under the new name, so it has to follow the rename.
                        return steps::applyNonexistentAction(action, newAlias);
                    });
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
