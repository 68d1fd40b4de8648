#ifndef HALVO_TOOLS_MXADM_COMMANDNOTIMPLEMENTED_H
#define HALVO_TOOLS_MXADM_COMMANDNOTIMPLEMENTED_H

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The answer of a command whose handler does not exist yet: the line
// "Error: command <word> is not implemented" on stderr, and 1. Nothing is
// changed.
int commandNotImplemented(const char* word);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
