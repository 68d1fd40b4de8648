#ifndef HALVO_TOOLS_COMMON_OPTIONS_HELPPRINTERS_H
#define HALVO_TOOLS_COMMON_OPTIONS_HELPPRINTERS_H

#include <ostream>

#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Each printer writes its text to `out` and then calls finishHelp.

// The end of every help text (these printers', a command's help from its
// CommandOptions and the split tools' session-data help): flushes `out` and std::cout, so that the text and
// whatever stdout already holds are written before the program ends, then
// ends it with `status` (halvo::endProgram, foundation/errors/FatalExit.h).
[[noreturn]] void finishHelp(int status, std::ostream& out);

// The four lines of the usage summary, pointing at the other help words.
[[noreturn]] void printUsageSummary(int status, std::ostream& out);

// "Mxadm commands:", then one line per row: the name padded to the width of
// the table's longest name plus two, followed by the description.
[[noreturn]] void printCommandList(const CommandTable& table, int status, std::ostream& out);

// "Usage: mxadm [OPTIONS]... ", then per row two blanks, the name, a blank
// and the syntax, and on a line of its own eight blanks and the description.
[[noreturn]] void printLegacyUsage(const CommandTable& table, int status, std::ostream& out);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
