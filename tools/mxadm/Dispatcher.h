#ifndef HALVO_TOOLS_MXADM_DISPATCHER_H
#define HALVO_TOOLS_MXADM_DISPATCHER_H

#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The flag that makes the lookups of domain aliases, mailnames and mail
// aliases answer from the domain data on stdin; it may stand anywhere.
extern const char* const useStdinFlag;

// One run of mxadm over its command table (see runTableCommand).
int dispatchCommand(int argc, char** argv);

// One run of a command of `table`: the first "--use-stdin-instead-db" is
// taken out of the words, argv[1] is then the command word. With no word, or
// a word that is not in the table, "Error: " and the reason go to stderr
// followed by the usage summary, and the process ends with status 1.
// Otherwise the Postfix location of passwd.db is selected, the stdin domain
// data is read when the flag was given (and data is waiting), and the
// command's handler runs on its row, the command word and the words after
// it; its result is returned.
int runTableCommand(const CommandTable& table, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
