#ifndef HALVO_TOOLS_MAINT_MXSDDMAP_SDDMAPREBUILD_H
#define HALVO_TOOLS_MAINT_MXSDDMAP_SDDMAPREBUILD_H

// The rebuild of sdd_transport_maps from lines of input (SddInputLine.h).
// All input is read first; each accepted line, in order, gives its
// per-address smtp client service and its domain record (a later line of
// the same domain replacing the record of an earlier one, a later line of
// the same pair the service). The addresses are taken in their canonical
// text (canonicalAddress, foundation/net/NetworkAddress.h), so that
// 2001:DB8::5 and 2001:db8::5 name one service. Then, once input has ended:
// the services go into master.cf in one load-change-save cycle (under its
// lock, master.cf read afresh; replacing services of the same name; none
// read or written without an accepted line), the new map is written whole
// in place of the old one (rewriteTable: records of no line are gone), and
// Postfix is restarted. Services already in master.cf stay.
//
// Refused lines: a line with fewer than three fields, a domain that the
// names unit refuses (foundation/names/MailNames.h), an address field that is
// neither empty nor an address of its family, a service that the
// service-line writer refuses (postfix/MasterCfModule.h) or a record that
// postmap would not read as one record (postfix/TableText.h) is reported on
// the process-wide error stream, "WARNING: line <number> skipped: <reason>",
// and changes nothing; the run goes on with the next line. The domain goes
// into the record's key as read once it passes the check (postmap folds the
// key's case itself).
//
// Progress: while HALVO_INSTALLER_DEBUG is set and not "0", the steps and
// each line's fields (as read) are written to std::clog.
//
// Failures: a master.cf load or save, the map's rewrite and the restart
// raise their exceptions (PostfixConfigurationError, FSError, ...; a failed
// restart std::runtime_error "unable to restart Postfix", after the
// restart's own report) and end the run. A failure before the map's rewrite
// leaves the old map whole, and Postfix is then not restarted.

#include <iostream>

namespace halvo {
namespace maint {

void rebuildSddTransportMaps(std::istream& input = std::cin);

}  // namespace maint
}  // namespace halvo

#endif
