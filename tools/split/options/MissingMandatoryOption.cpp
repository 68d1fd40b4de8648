#include "tools/split/options/MissingMandatoryOption.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

MissingMandatoryOption::MissingMandatoryOption(const std::string& name)
    : postfix::mxadm_commands::MissingMandatoryOption(name) {}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
