#include "tools/common/options/MissingMandatoryOption.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

MissingMandatoryOption::MissingMandatoryOption(const std::string& name)
    : boost::program_options::error("mandatory option \"--" + name + "\" is not specified") {}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
