#ifndef HALVO_TOOLS_SPLIT_MAILNAME_MAILNAMECOMMANDS_H
#define HALVO_TOOLS_SPLIT_MAILNAME_MAILNAMECOMMANDS_H

// The commands of mxadm-mailname on one mailname and on quotas. Each parses
// its options (domains, mailnames and aliases are checked and folded while
// they are parsed), takes the session mail data the library needs (from
// "--domain-aliases", "--mail-addresses", "--default-domain-quota" or the
// JSON document on stdin) before its first change, and runs the steps of its
// twin in mxadm. The session data are freed when the handler ends, also when
// a step throws; an exception of the library ends the run through main.

#include "tools/common/options/MailnameOptionSets.h"
#include "tools/split/frame/SplitDispatcher.h"
#include "tools/split/options/NameOptionTypes.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The option sets these commands share with their twins in mxadm, named by
// their rows; the session options come after them.
using MailnameOptions = postfix::mxadm_commands::MailnameOptionSets<DomainNameTOpt, MailNameTOpt>;

// Without "--disk-quota" the new mailbox gets the session domain quota;
// 0.
int addMailnameCommand(const CommandRow& command, int argc, char** argv);
// 1 when the passwd.db rows cannot be removed (nothing else is done), else
// the handler deletion's result (0, or -1: exit status 255).
int removeMailnameCommand(const CommandRow& command, int argc, char** argv);
// 0; -1 when the passwd.db rename or a handler step fails; 1 when the old
// name's rows cannot be removed.
int renameMailnameCommand(const CommandRow& command, int argc, char** argv);
// The password commands: 1 when the password step fails, else 0.
int addMailboxCommand(const CommandRow& command, int argc, char** argv);
int removeMailboxCommand(const CommandRow& command, int argc, char** argv);
int setPasswordCommand(const CommandRow& command, int argc, char** argv);
// The alias's password record and the mailname's handlers go to the alias
// under the domain and under every domain alias of the session data; a
// failure for one is reported on stderr, the others are still done, and
// the result is 1 (never 255).
int addAliasCommand(const CommandRow& command, int argc, char** argv);
// 1 when the alias's passwd.db rows cannot be removed, else the handler
// deletion's result.
int removeAliasCommand(const CommandRow& command, int argc, char** argv);
// The size on stdout without a newline; 1 when it cannot be had. Reads no
// session data.
int getMailboxSizeCommand(const CommandRow& command, int argc, char** argv);
// A negative quota gives the mailbox the session domain quota; 0.
int setMailboxDiskQuotaCommand(const CommandRow& command, int argc, char** argv);
// Every mailname of the session data without a quota of its own gets the
// new quota; 0.
int setDomainDiskQuotaCommand(const CommandRow& command, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
