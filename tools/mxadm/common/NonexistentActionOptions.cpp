/*
 * Declares, checks and applies the choice of what a domain alias does with mail to names it does
 * not have. The three steps share one CommandOptions: declare the options before parsing, check
 * them before the command changes anything, then apply. Applying reports 0 or 1, while a missing
 * catchall address throws.
 */
#include "tools/mxadm/common/NonexistentActionOptions.h"

#include <syslog.h>

#include <string>
#include <vector>

#include "foundation/syslib/error_log.h"
#include "mail/DomainManager.h"
#include "postfix/RecordCache.h"
#include "tools/mxadm/options/NameChecks.h"
#include "tools/mxadm/options/MissingMandatoryOption.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// With both options given, domain-alias-name wins. An empty result means that neither was given,
// which keeps the bounce and catchall branches from running.
std::string targetAlias(const CommandOptions& options) {
    if (options.has("domain-alias-name"))
        return checkedDomainName(options.get<std::string>("domain-alias-name"));
    if (options.has("new-domain-alias-name"))
        return checkedDomainName(options.get<std::string>("new-domain-alias-name"));
    return std::string();
}

}  // namespace

CommandOptions& addNonexistentActionOptions(CommandOptions& options) {
    namespace po = boost::program_options;
    return options.addSwitch("set-catchall", "set a domain catchall address")
        .addOption("email", po::value<std::string>(), "domain alias name")
        .addSwitch("set-bounce", "set a domain bounce")
        .addOption("phrase", po::value<std::string>(), "phrase")
        .addSwitch("set-reject", "set domain reject flag");
}

// The checked address is dropped, since applying checks it again. An empty one passes here and is
// refused only in the catchall branch.
void checkNonexistentActionOptions(const CommandOptions& options) {
    if (options.has("email") && !options.get<std::string>("email").empty())
        checkedEmailAddress(options.get<std::string>("email"));
}

int applyNonexistentActionOptions(const CommandOptions& options) {
    const std::string alias = targetAlias(options);
    // The order decides between several switches: with an alias, --set-bounce and --set-catchall
    // together set just the bounce.
    if (options.has("set-bounce") && !alias.empty()) {
        const std::string phrase = options.textOrEmpty("phrase");
        RecordCache cache = {true, true};
        setBounceForDomains(cache, {alias}, phrase);
        return 0;
    }
    if (options.has("set-catchall") && !alias.empty()) {
        const std::string& email = options.get<std::string>("email");
        if (email.empty())
            throw MissingMandatoryOption("email");
        RecordCache cache = {true, true};
        setCatchAllForDomains(cache, {alias}, checkedEmailAddress(email));
        return 0;
    }
    if (options.has("set-reject"))
        return 0;
    // A bounce or catchall requested without an alias name also ends here, unless --set-reject is
    // given too.
    halvo_log(LOG_ERR, "Action for notexisting mail names is not specified "
                       "(--set-bounce/--set-catchall/--set-reject)");
    return 1;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
