#ifndef HALVO_TOOLS_COMMON_OPTIONS_NAMECHECKS_H
#define HALVO_TOOLS_COMMON_OPTIONS_NAMECHECKS_H

// The checks a command applies to the domain and mailname words it is given
// before it changes anything: those of the mail-name unit
// (foundation/names/MailNames.h), which converts, folds and checks, named
// here in the commands' namespace. These names become directory names,
// .qmail paths, table keys and passwd.db or handlers.db rows, so a name such
// as "../x", or one holding a blank or a line feed, must never get past
// them; and since every one of those compares names in lower case, a command
// hands the library only the folded form.

#include "foundation/names/MailNames.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

using names::checkedDomainList;
using names::checkedDomainName;
using names::checkedEmailAddress;
using names::checkedMailname;
using names::checkedMailnameList;

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
