/*
 * Checks the domain list of a DomainKeys command and installs one uploaded key for it, giving up
 * the upload only after success.
 */
#include "tools/common/DomainKeyUpload.h"

#include <unistd.h>

#include "foundation/names/MailNames.h"
#include "mail/files/domain_keys.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

std::string checkedDomainKeyList(const std::string& list) {
    const std::string domains = names::checkedDomainList(list, ",");
    // Reached with an empty string for a list such as ",,", so that checkedDomainName raises its
    // usual refusal.
    return domains.empty() ? names::checkedDomainName(domains) : domains;
}

int installUploadedDomainKey(const std::string& domains, const std::string& keyFile) {
    if (install_domain_keys(domains.c_str(), keyFile.c_str()) != 0)
        return 1;
    // Stays after the check above, so that a failed installation can be repeated with the same
    // file.
    unlink(keyFile.c_str());
    return 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
