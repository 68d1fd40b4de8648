#ifndef HALVO_TOOLS_SPLIT_SERVER_SERVERTOOL_H
#define HALVO_TOOLS_SPLIT_SERVER_SERVERTOOL_H

// mxadm-server: the split tool for server-wide commands and the feature report. The program is its dispatcher over
// this help table; each own command's row carries its handler. mxinit runs its "--features" to learn the mail
// server type.

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The commands of mxadm-server in display order, then the help rows: what
// "--help-commands", "--help-legacy" and the dispatcher read.
extern const CommandTable serverHelpTable;

// One run of mxadm-server (runSplitCommand over serverHelpTable).
int dispatchServerCommand(int argc, char** argv);

// The handlers of the own commands. Each parses its options first ("--help"
// prints the command's help, status 0; an option error, status 1; nothing
// changed). "--update-spf" and "--set-max-letter-size" are mxadm's own
// (tools/common/ServerSettings.h).
// The current value, a line end on stdout; 0. A value that is no number
// raises boost::bad_lexical_cast.
int getMailboxSizeLimitCommand(const CommandRow& command, int argc, char** argv);
int getMaxLetterSizeCommand(const CommandRow& command, int argc, char** argv);
// The feature report of mxadm (printFeaturesReport); 0.
int featuresCommand(const CommandRow& command, int argc, char** argv);
// applyMapsZones over the zones, each checked as a domain name first; then
// reloadPostfix; 0.
int setMapsProtectionCommand(const CommandRow& command, int argc, char** argv);
// applyMailParams; 0 or 1.
int setMailParamsCommand(const CommandRow& command, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
