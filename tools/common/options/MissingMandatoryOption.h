#ifndef HALVO_TOOLS_COMMON_OPTIONS_MISSINGMANDATORYOPTION_H
#define HALVO_TOOLS_COMMON_OPTIONS_MISSINGMANDATORYOPTION_H

// The error of a mandatory option that was not given, for mxadm and the
// split tools. Its message is: mandatory option "--<name>" is not specified.
// Each tool family has a type of its own name, because a run that ends on
// one through main's fatal report names the type; the message is made here
// once for both.

#include <string>

#include <boost/program_options/errors.hpp>

#include "foundation/errors/Error.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// A mandatory option of an mxadm command. An error of the option library's
// own kind, so CommandOptions::parse reports it like every other option
// error.
class MissingMandatoryOption : public boost::program_options::error, public ErrorFamily {
public:
    explicit MissingMandatoryOption(const std::string& name);
};

}  // namespace mxadm_commands
}  // namespace postfix

namespace mxadm_commands {

// A mandatory option of a split-tool command. CommandOptions::parse reports
// a missing declared option itself (message, help, exit status 1). A handler
// throws this type after parsing for a condition the parser cannot express;
// there nothing handles it and the run ends with the fatal report naming
// this type, exit status 1.
class MissingMandatoryOption : public postfix::mxadm_commands::MissingMandatoryOption {
public:
    using postfix::mxadm_commands::MissingMandatoryOption::MissingMandatoryOption;
};

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
