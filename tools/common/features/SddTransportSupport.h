#ifndef HALVO_TOOLS_COMMON_FEATURES_SDDTRANSPORTSUPPORT_H
#define HALVO_TOOLS_COMMON_FEATURES_SDDTRANSPORTSUPPORT_H

// Whether the installed Postfix has sender_dependent_default_transport_maps
// (Postfix 2.7 and later).

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Runs "/usr/sbin/postconf -d -h mail_version" through halvo::ExecCmd and
// judges its output with versionSupportsSddTransportMaps. A non-zero exit
// raises halvo::Exc<&halvo::ExecCmd::Failed>; a program that cannot be
// started shows as such an exit (ExecCmd.h).
bool postfixSupportsSddTransportMaps();

// The version text split at every "." into parts, each read as the decimal
// number of its leading digits (none: 0), compared from the left with 2 and
// 7, a missing part counting as 0: true for 2.7 or later ("2.7", "2.10.3",
// "3.7.11\n"), false for earlier ("2.6.5", "2").
bool versionSupportsSddTransportMaps(const std::string& version);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
