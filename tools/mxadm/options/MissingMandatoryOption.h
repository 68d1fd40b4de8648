#ifndef HALVO_TOOLS_MXADM_OPTIONS_MISSINGMANDATORYOPTION_H
#define HALVO_TOOLS_MXADM_OPTIONS_MISSINGMANDATORYOPTION_H

#include <string>

#include <boost/program_options/errors.hpp>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// A mandatory option of a command that was not given. An error of the option
// library's own kind, so the parser reports it like every other option error.
class MissingMandatoryOption : public boost::program_options::error {
public:
    // The message is: mandatory option "--<name>" is not specified
    explicit MissingMandatoryOption(const std::string& name);
};

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
