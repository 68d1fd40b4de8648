#include "tools/common/features/MapsZones.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

void setMapsZones(const std::vector<std::string>& zones)
{
    applyMapsZones(zones.begin(), zones.end());
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
