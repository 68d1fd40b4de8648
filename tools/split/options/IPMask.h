#ifndef HALVO_TOOLS_SPLIT_OPTIONS_IPMASK_H
#define HALVO_TOOLS_SPLIT_OPTIONS_IPMASK_H

// The netmask option of the split tools is the legacy tool's IPMask with its
// validator (a prefix length of 0 to 128 in plain decimal digits), named in
// the split tools' namespace; the rule stays written once.

#include "tools/common/options/OptionTypes.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

using postfix::mxadm_commands::IPMask;
using postfix::mxadm_commands::validate;

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
