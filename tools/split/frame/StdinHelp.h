#ifndef HALVO_TOOLS_SPLIT_FRAME_STDINHELP_H
#define HALVO_TOOLS_SPLIT_FRAME_STDINHELP_H

#include <ostream>

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The help on session mail data (the options that carry it and the outline
// of the JSON document on stdin) written to `out`; then the program ends
// with `status` through finishHelp (tools/common/options/HelpPrinters.h).
[[noreturn]] void printStdinHelp(int status, std::ostream& out);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
