#include "tools/mxadm/features/MapsZones.h"

#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

void setMapsZones(const std::vector<std::string>& zones)
{
    mergeListParameter(mainCfPath(), "smtpd_client_restrictions", "reject_rbl_client", zones);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
