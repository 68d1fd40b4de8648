#ifndef HALVO_TOOLS_COMMON_FEATURES_NUMERICPARAMETER_H
#define HALVO_TOOLS_COMMON_FEATURES_NUMERICPARAMETER_H

#include <cstdint>
#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The main.cf parameter's value ("postconf -h", not the built-in default) as
// a signed 64-bit number: an optional "+" or "-" and decimal digits, nothing
// else. An empty value, any other character or a value out of range raises
// boost::bad_lexical_cast; postconf failures raise what postfix/Postconf.h
// raises.
std::int64_t readNumericParameter(const std::string& name);

// The current mailbox_size_limit, respectively message_size_limit, read as
// readNumericParameter reads it, once the main.cf path is settled (as for
// every main.cf access: a Postfix without a config_directory fails there).
std::int64_t readMailboxSizeLimit();
std::int64_t readMessageSizeLimit();

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
