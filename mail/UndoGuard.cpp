/*
 * Builds the operator's message for a table that could not be put back, and holds the labels that
 * name the tables.
 */
#include "mail/UndoGuard.h"

#include <ostream>

namespace halvo {
namespace mail {

namespace {

const std::string kRestoreHead = "CRITICAL ERROR: Unable to properly restore ";
const std::string kRestoreTail =
    " used by Halvo.\nMail system may be not usable at the moment and it cannot be repaired "
    "automatically.\nConstact Quintaro support to resolve this issue.";

}  // namespace

// The header's extern declarations give these const arrays external linkage; otherwise they would
// be local here.
const char kVirtualDomainsLabel[] = "Postfix Virtual Domains Database";
const char kVirtualAliasesLabel[] = "Postfix Virtual Aliases Database";
const char kVirtualMailboxesLabel[] = "Postfix Virtual Mailboxes Database";

void writeRestoreMessage(const std::string& tableLabel)
{
    utilityErrorStream << kRestoreHead << tableLabel << kRestoreTail << std::endl;
}

}  // namespace mail
}  // namespace halvo
