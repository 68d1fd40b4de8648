/*
 * Turns the switches for mail to unknown names into one policy and records it for an alias domain.
 * Choosing and recording are separate: chooseNonexistentAction only fills a NonexistentAction from
 * the options, and applyNonexistentAction writes it, so a command can settle the policy before it
 * changes anything. applyNonexistentActionOptions joins the two for commands that name the alias
 * in their own options.
 */
#include "tools/common/NonexistentActionOptions.h"

#include <syslog.h>

#include <string>
#include <vector>

#include "foundation/syslib/error_log.h"
#include "mail/DomainManager.h"
#include "postfix/RecordCache.h"
#include "tools/common/options/NameChecks.h"
#include "tools/common/options/MissingMandatoryOption.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// When both options are given, the existing alias name wins over the new one. An empty result
// means that no alias was named, which rules out bounce and catch-all later.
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

// Only the raising matters here, so the converted address is dropped; chooseNonexistentAction
// converts it again. The address is checked even when set-catchall is absent.
void checkNonexistentActionOptions(const CommandOptions& options) {
    if (options.has("email") && !options.get<std::string>("email").empty())
        checkedEmailAddress(options.get<std::string>("email"));
}

// When no policy applies, action keeps what the caller had in it, so it must not be used after a
// false result.
bool chooseNonexistentAction(const CommandOptions& options, const std::string& target, NonexistentAction& action) {
    if (options.has("set-bounce") && !target.empty()) {
        action = NonexistentAction();
        action.kind = NonexistentAction::kBounce;
        action.phrase = options.textOrEmpty("phrase");
        return true;
    }
    if (options.has("set-catchall") && !target.empty()) {
        const std::string& email = options.get<std::string>("email");
        // Starting from a fresh object clears a phrase or address left from earlier use.
        action = NonexistentAction();
        action.kind = NonexistentAction::kCatchAll;
        if (!email.empty())
            action.address = checkedEmailAddress(email);
        return true;
    }
    // Reject needs no target. It is also reached when set-bounce or set-catchall was given without
    // one, and the default kind is already kReject.
    if (options.has("set-reject")) {
        action = NonexistentAction();
        return true;
    }
    return false;
}

void logMissingNonexistentAction() {
    halvo_log(LOG_ERR, "Action for notexisting mail names is not specified "
                       "(--set-bounce/--set-catchall/--set-reject)");
}

// An empty catch-all address is not caught here; the caller has to turn it away first, as
// applyNonexistentActionOptions does.
int applyNonexistentAction(const NonexistentAction& action, const std::string& alias) {
    if (action.kind == NonexistentAction::kReject)
        return 0;
    RecordCache cache = {true, true};
    if (action.kind == NonexistentAction::kBounce)
        setBounceForDomains(cache, {alias}, action.phrase);
    else
        setCatchAllForDomains(cache, {alias}, action.address);
    return 0;
}

int applyNonexistentActionOptions(const CommandOptions& options) {
    const std::string alias = targetAlias(options);
    NonexistentAction action;
    if (!chooseNonexistentAction(options, alias, action)) {
        logMissingNonexistentAction();
        return 1;
    }
    if (action.kind == NonexistentAction::kCatchAll && action.address.empty())
        throw MissingMandatoryOption("email");
    return applyNonexistentAction(action, alias);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
