/*
 * Each command edits master.cf or the sender map first and restarts Postfix last, so an exception
 * from an edit skips the restart.
 */
#include "tools/common/sdd/SddTransportSteps.h"

#include "foundation/syslib/service.h"
#include "postfix/MasterCfModules.h"
#include "postfix/Postmap.h"
#include "tools/common/sdd/SddService.h"
#include "tools/common/sdd/SddTransportEntry.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addDomainToSddTransport(const std::string& domain, const std::string& ip4, const std::string& ip6) {
    MasterCfModules& modules = MasterCfModules::instance();
    modules.load(false);
    // An address that buildSddService refuses throws here, before save, so master.cf keeps its
    // content.
    modules.setModule(buildSddService(ip4, ip6), true);
    modules.save(false);
    addSddTransportEntry(domain, ip4, ip6);
    return restartPostfix() == 0 ? 0 : 1;
}

int removeDomainFromSddTransport(const std::string& domain) {
    // The "@" matches the stored key: example.com is deleted as "@example.com".
    postmapDeleteKey(kSddTransportMapsTable, "@" + domain);
    return restartPostfix() == 0 ? 0 : 1;
}

int removeSddTransport(const std::string& address) {
    removeSddServices(address);
    return restartPostfix() == 0 ? 0 : 1;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
