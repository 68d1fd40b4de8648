#ifndef HALVO_TOOLS_SPLIT_OPTIONS_MISSINGMANDATORYOPTION_H
#define HALVO_TOOLS_SPLIT_OPTIONS_MISSINGMANDATORYOPTION_H

#include <string>

#include "tools/mxadm/options/MissingMandatoryOption.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// A mandatory option of a split-tool command that was not given, with the
// legacy type's message: mandatory option "--<name>" is not specified.
// CommandOptions::parse reports a missing declared option itself (message,
// help, exit status 1). A handler throws this type after parsing for a
// condition the parser cannot express; there nothing handles it and the run
// ends with the fatal report naming this type, exit status 1.
class MissingMandatoryOption : public postfix::mxadm_commands::MissingMandatoryOption {
public:
    explicit MissingMandatoryOption(const std::string& name);
};

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
