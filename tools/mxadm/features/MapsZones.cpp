#include "tools/mxadm/features/MapsZones.h"

#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

const char kClientRestrictions[] = "smtpd_client_restrictions";
const char kRblEntry[] = "reject_rbl_client";

}  // namespace

void setMapsZones(const std::vector<std::string>& zones)
{
    const std::string& mainCf = mainCfPath();
    std::vector<std::string> entries;
    for (const std::string& entry : listEntries(postconfGet(kClientRestrictions, false)))
        if (entry.find(kRblEntry) == std::string::npos)
            entries.push_back(entry);
    for (const std::string& zone : zones)
        if (!zone.empty())
            entries.push_back(std::string(kRblEntry) + " " + zone);
    postconfSet(mainCf, kClientRestrictions, joinList(entries));
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
