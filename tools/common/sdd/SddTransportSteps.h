#ifndef HALVO_TOOLS_COMMON_SDD_SDDTRANSPORTSTEPS_H
#define HALVO_TOOLS_COMMON_SDD_SDDTRANSPORTSTEPS_H

// The steps of the three sender-transport commands, run the same way by
// mxadm and mxadm-domain once their options are parsed and checked. Each
// ends with a full Postfix restart and returns 0, or 1 when that restart
// failed (restartPostfix has reported it). Failures:
// those of SddService.h, SddTransportEntry.h, MasterCfModules and postmap;
// a failure of the map record leaves the service saved in master.cf.

#include <string>

#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Creates or replaces the per-address service of the pair in master.cf,
// then adds or replaces the domain's record pointing at it. The domain is
// taken as given (its checked ASCII form); at least one address is expected.
int addDomainToSddTransport(const std::string& domain, const std::string& ip4, const std::string& ip6);

// Deletes the domain's record ("@<domain>"); a missing record is no error.
// The service stays in master.cf: other domains may use it.
int removeDomainFromSddTransport(const std::string& domain);

// removeSddServices of the address. The records of domains that pointed to
// a removed service stay.
int removeSddTransport(const std::string& address);

// "--remove-sender-transport --ip-addr=<ip_address>" of mxadm and
// mxadm-domain: removeSddTransport of the address and its result. "ip-addr" is
// not declared mandatory, but without it the value's cast fails and ends
// the run through main's report.
int removeSenderTransportCommand(const CommandRow& command, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
