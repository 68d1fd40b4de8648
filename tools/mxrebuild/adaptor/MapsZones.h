#ifndef HALVO_TOOLS_MXREBUILD_ADAPTOR_MAPSZONES_H
#define HALVO_TOOLS_MXREBUILD_ADAPTOR_MAPSZONES_H

// The RBL restriction writer of the restore, which mxadm-server shares:
// smtpd_client_restrictions keeps its entries without any that holds
// "reject_rbl_client" and gets "reject_rbl_client <zone>" for every
// non-empty zone, in order (mergeListParameter of postfix/Postconf.h; also
// written when nothing changed; its failures are those of postconf).

#include <string>
#include <vector>

#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {

template <class Iterator>
void applyMapsZones(Iterator first, Iterator last)
{
    mergeListParameter(mainCfPath(), "smtpd_client_restrictions", "reject_rbl_client", first, last);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
