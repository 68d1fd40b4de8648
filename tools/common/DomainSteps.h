#ifndef HALVO_TOOLS_COMMON_DOMAINSTEPS_H
#define HALVO_TOOLS_COMMON_DOMAINSTEPS_H

// The library steps of the commands on a mail domain as a whole and on its
// domain aliases, in their fixed order, as mxadm and mxadm-mailname run
// them. The names arrive converted, folded and checked. The domain's aliases
// come from the panel-data lookups (the panel database, stdin lines or the
// session mail data, whichever the program serves them from). WARNING lines
// go to the error stream and do not change the result; passwd.db failures
// are logged by the library and give 1; exceptions of the library pass
// through, after whatever earlier steps changed.

#include <stdint.h>

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Adds the domain (with its quota when withQuota), not turned off, and then
// makes trivial-rewrite serve it at once (interruptTrivialRewrite).
void addDomainSteps(const std::string& domain, bool withQuota, int64_t quota);

// passwd.db rows of the domain and its aliases, the tables and the mail
// directory and the signal of addDomainSteps, then the domain's mail
// handlers (a WARNING when that fails):
// 1 when passwd.db failed (then nothing else was done), else 0.
int removeDomainSteps(const std::string& domain);

// Turns the domain on or off: passwd.db rows of the domain and its aliases,
// the tables and the signal of addDomainSteps, the enabled flag of its
// handlers (not checked). 1 when
// passwd.db failed (then nothing else was done), else 0.
int switchDomainSteps(const std::string& domain, bool on);

// The alias's records (without its marker when the domain is turned off,
// as switchDomainSteps would have left them) and the signal of
// addDomainSteps (without it Postfix refuses the alias domain for about
// fifteen seconds more), the copies of
// the domain's mail handlers and key (WARNINGs when they fail) and of its
// passwd.db rows. 1 when the passwd.db copy failed, else 0.
int addDomainAliasSteps(const std::string& domain, const std::string& alias);

// The alias's records and the signal of addDomainSteps, the mail handlers
// of its addresses and of the alias itself (a WARNING when that fails), its key, then its passwd.db rows: 1
// when those could not be dropped, else 0.
int removeDomainAliasSteps(const std::string& alias);

// Moves the alias oldAlias of the domain to newAlias: its records and the
// signal of addDomainAliasSteps, its mail handlers (a WARNING when that
// fails), its key (a WARNING when the copy fails), its passwd.db rows (the
// domain's copied to newAlias, then those of oldAlias dropped). 1 when a
// passwd.db step failed, else 0. Equal names are one alias: nothing is done
// and the result is 0 (going on would copy its handlers, key and passwd.db
// rows onto themselves and then remove them as the old alias's).
int renameDomainAliasSteps(const std::string& domain, const std::string& oldAlias, const std::string& newAlias);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
