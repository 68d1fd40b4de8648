#ifndef HALVO_TOOLS_COMMON_FEATURES_MAPSZONES_H
#define HALVO_TOOLS_COMMON_FEATURES_MAPSZONES_H

// The RBL ("MAPS") protection of the mail server: one "reject_rbl_client
// <zone>" entry of smtpd_client_restrictions per zone.

#include <string>
#include <vector>

#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {

// The RBL restriction writer that the restore and mxadm-server share:
// smtpd_client_restrictions keeps its entries without any that holds
// "reject_rbl_client" and gets "reject_rbl_client <zone>" for every
// non-empty zone, in order (mergeListParameter of postfix/Postconf.h; also
// written when nothing changed; its failures are those of postconf).
template <class Iterator>
void applyMapsZones(Iterator first, Iterator last)
{
    mergeListParameter(mainCfPath(), "smtpd_client_restrictions", "reject_rbl_client", first, last);
}

namespace mxadm_commands {

// Rewrites smtpd_client_restrictions as its current entries (split at
// commas, trimmed, empty ones dropped) without those that contain
// "reject_rbl_client", followed by "reject_rbl_client <zone>" for every
// non-empty zone in order, joined by ", ". The parameter is written every
// time, also unchanged or empty. A zone is not checked here: one holding a
// line break is refused by postconfSet (PostfixConfigurationError, nothing
// written); postconf failures raise what postfix/Postconf.h raises. The
// read and the write are separate runs of postconf, so a change another
// program makes between them is overwritten. mxadm's form of applyMapsZones.
void setMapsZones(const std::vector<std::string>& zones);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
