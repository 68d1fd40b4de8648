#ifndef HALVO_TOOLS_COMMON_SDD_SDDTRANSPORTENTRY_H
#define HALVO_TOOLS_COMMON_SDD_SDDTRANSPORTENTRY_H

// The records of sdd_transport_maps, named in main.cf's
// sender_dependent_default_transport_maps: one per domain that sends from
// addresses of its own, pointing its mail at the per-address service of
// SddService.h.
//
// Failures: the address checks of SddService.h (PostfixConfigurationError,
// before postmap runs) and the errors of postmapAddIncremental.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

inline constexpr char kSddTransportMapsTable[] = "hash:/var/spool/postfix/halvo/sdd_transport_maps";

// key "@<domain>", value "<sddServiceName>:" (the service as transport, no
// next hop). The domain is taken as given (callers pass its ASCII form);
// the addresses are checked (checkSddAddresses) before the record is made.
struct SddTransportEntry {
    SddTransportEntry(const std::string& domain, const std::string& ip4, const std::string& ip6);

    std::string key;
    std::string value;
};

// Adds or replaces the domain's record at once ("postmap -r -i").
void addSddTransportEntry(const std::string& domain, const std::string& ip4, const std::string& ip6);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
