#include "tools/mxadm/CommandNotImplemented.h"

#include <iostream>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int commandNotImplemented(const char* word) {
    std::cerr << "Error: command " << word << " is not implemented" << std::endl;
    return 1;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
