#ifndef HALVO_TOOLS_COMMON_DOMAINKEYUPLOAD_H
#define HALVO_TOOLS_COMMON_DOMAINKEYUPLOAD_H

// The DomainKeys commands of mxadm and mxadm-domain: the domain list they
// take, and the installation of a key the panel uploaded to a file.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The domains of a list separated by commas, each converted, folded and
// checked (checkedDomainList), joined by commas. A list naming no domain at
// all (empty, or commas only) is refused like an empty name, with
// std::runtime_error " - domain has incorrect format.": else the uploaded
// key would be deleted with nothing installed.
std::string checkedDomainKeyList(const std::string& list);

// install_domain_keys of the checked list and the key file; once the key is
// in place for every domain, the uploaded file is removed (a failure to
// remove it is ignored) and the result is 0. When the installation fails
// (the library logged why) the file is kept and the result is 1.
int installUploadedDomainKey(const std::string& domains, const std::string& keyFile);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
