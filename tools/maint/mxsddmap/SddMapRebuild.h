#ifndef HALVO_TOOLS_MAINT_MXSDDMAP_SDDMAPREBUILD_H
#define HALVO_TOOLS_MAINT_MXSDDMAP_SDDMAPREBUILD_H

// The rebuild of sdd_transport_maps from lines of input (SddInputLine.h):
// the map is emptied, then each line, in order, gets its per-address smtp
// client service in master.cf (replacing one of the same name; master.cf is
// written for every line) and its domain record in the map ("postmap -r -i",
// a later line of the same domain replacing the record of an earlier one).
// Services already in master.cf stay. After the last line Postfix is
// restarted; the result of the restart is not looked at.
//
// Refused lines: a line with fewer than three fields, a domain that the
// names unit refuses (foundation/names/MailNames.h), an address field that is
// neither empty nor an address of its family, or a record that postmap would
// not read as one record (postfix/TableText.h) is reported on the
// process-wide error stream, "WARNING: line <number> skipped: <reason>",
// and changes nothing; the run goes on with the next line. The domain goes
// into the record's key as read once it passes the check (postmap folds the
// key's case itself).
//
// Progress: while HALVO_INSTALLER_DEBUG is set and not "0", the steps and
// each line's fields are written to std::clog.
//
// Failures: the emptying of the map, a master.cf load or save and a postmap
// run raise their exceptions (PostfixConfigurationError, FSError, ...) and
// end the run at once; the lines handled before stay, Postfix is not
// restarted.

#include <iostream>

namespace halvo {
namespace maint {

void rebuildSddTransportMaps(std::istream& input = std::cin);

}  // namespace maint
}  // namespace halvo

#endif
