#ifndef HALVO_TOOLS_COMMON_NONEXISTENTACTIONOPTIONS_H
#define HALVO_TOOLS_COMMON_NONEXISTENTACTIONOPTIONS_H

// The options of the domain-alias commands that choose what happens to mail
// for names the alias domain does not have: bounced with a phrase
// (--set-bounce, --phrase), forwarded to a catch-all address (--set-catchall,
// --email) or rejected (--set-reject, which records nothing: without a
// catch-all key Postfix rejects such mail). The word after a switch is not
// its value; the values come only with --phrase and --email.
//
// The records go to the lookup tables at once, one "postmap -r -i" run per
// batch; a postmap failure raises PostfixConfigurationError and the records
// written before it stay.

#include <string>

#include "tools/common/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Declares, none mandatory and in this order: the switch "set-catchall",
// the text "email", the switch "set-bounce", the text "phrase" and the
// switch "set-reject". Returns options for chaining.
CommandOptions& addNonexistentActionOptions(CommandOptions& options);

// Checks, before a command changes anything, the catch-all address that
// applyNonexistentActionOptions would later record: a non-empty "email" must
// pass checkedEmailAddress (tools/common/options/NameChecks.h), which raises when it does not.
// An empty or missing one is left to applyNonexistentActionOptions.
void checkNonexistentActionOptions(const CommandOptions& options);

// The policy of an alias command, chosen from its parsed options.
struct NonexistentAction {
    enum Kind { kBounce = 0, kCatchAll = 1, kReject = 2 };
    Kind kind = kReject;
    std::string phrase;   // kBounce: the bounce text, may be empty
    std::string address;  // kCatchAll: the address in ASCII form; empty when "email" was empty
};

// The policy the parsed options choose for the alias `target` (empty when
// the command names none), the first that applies: "set-bounce" with a
// target (the "phrase" value or an empty phrase), "set-catchall" with a
// target (the "email" value through checkedEmailAddress, left empty when
// the value is empty; a missing "email" raises the option library's
// boost::bad_any_cast), "set-reject". False when none applies.
bool chooseNonexistentAction(const CommandOptions& options, const std::string& target, NonexistentAction& action);

// Logs at LOG_ERR that an alias command was given no policy.
void logMissingNonexistentAction();

// Records the policy for the alias at once: the bounce alias and catch-all
// key, or the catch-all key; a reject records nothing. Returns 0.
int applyNonexistentAction(const NonexistentAction& action, const std::string& alias);

// Applies the parsed policy to the alias named by "domain-alias-name", else
// by "new-domain-alias-name" (in ASCII form, checked as asciiDomainName
// checks). "set-bounce" wins over "set-catchall":
//  - set-bounce: the bounce alias and catch-all key of the alias, with the
//    "phrase" value or an empty phrase; 0.
//  - set-catchall: the catch-all key of the alias pointing at the "email"
//    value in ASCII form; 0. A missing "email" raises the option library's
//    boost::bad_any_cast; an empty one raises MissingMandatoryOption for
//    "email"; an address that fails asciiEmailAddress raises as it does.
//  - set-reject: nothing is recorded; 0.
//  - none of them (or no alias name for the first two): logs at LOG_ERR
//    "Action for notexisting mail names is not specified
//    (--set-bounce/--set-catchall/--set-reject)" and returns 1.
int applyNonexistentActionOptions(const CommandOptions& options);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
