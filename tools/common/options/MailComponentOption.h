#ifndef HALVO_TOOLS_COMMON_OPTIONS_MAILCOMPONENTOPTION_H
#define HALVO_TOOLS_COMMON_OPTIONS_MAILCOMPONENTOPTION_H

#include <boost/program_options/value_semantic.hpp>

#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/OptionTypes.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The repeatable "mail-component" option of the service commands of mxadm
// and mxadm-service, whose component sets differ only in their value type
// (its table of names, through its validator) and in the help text that
// lists them: declares the option on `options` with `help`, parses the
// command's words with it and returns the bits of the named components, or
// allMailComponents when none was named. Parse errors and "--help" end the
// process as CommandOptions::parse does.
template <class Selected>
int parseMailComponentOption(CommandOptions& options, int argc, char** argv, const char* help) {
    Selected selected;
    options.addOption("mail-component", boost::program_options::value<Selected>(&selected), help);
    options.parse(argc, argv);
    return selected.value != 0 ? selected.value : allMailComponents;
}

// mxadm's: the components of mailComponentNames.
int addMailComponentOption(CommandOptions& options, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
