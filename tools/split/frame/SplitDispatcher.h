#ifndef HALVO_TOOLS_SPLIT_FRAME_SPLITDISPATCHER_H
#define HALVO_TOOLS_SPLIT_FRAME_SPLITDISPATCHER_H

#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

using postfix::mxadm_commands::CommandHandler;
using postfix::mxadm_commands::CommandRow;
using postfix::mxadm_commands::CommandTable;

// One run of a split tool over its help table (own commands, then the help
// rows; see HelpCommands.h). argv[1] is the command word, looked up exactly
// (case-sensitive, whole words) in the table; "--help-stdin", when the table
// has no row for it, ends the process with status 0 and prints nothing. No
// word is taken out of or added to the arguments. With no word, or a word
// that is not known, "Error: " and the reason go straight to stderr,
// followed by the usage summary, and the process ends with status 1.
// Otherwise the Postfix location of passwd.db is selected (for help words
// too) and the row's handler runs on its row, the command word and the
// words after it; its result is returned. A row whose command has no handler
// built into the tool is a std::logic_error.
int runSplitCommand(const CommandTable& table, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
