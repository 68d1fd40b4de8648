#ifndef HALVO_TOOLS_COMMON_SERVERSETTINGS_H
#define HALVO_TOOLS_COMMON_SERVERSETTINGS_H

// The server-wide settings that mxadm and mxadm-server or mxadm-acl change
// alike: the whole command handlers whose options and steps are the same in
// both tools, and the options and steps of the RBL zones and of the relaying and
// authentication parameters, whose commands differ a little between them.
//
// Failures: the library's (Postconf.h, mail/SmtpAccessPolicy.h) raise and
// end the run through the tool's main; the procedural routines' non-zero
// results are reported by them and become exit status 1 here.

#include <string>
#include <vector>

#include "tools/common/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The options of both whitelist commands, which their rows name
// (commandRow(command_texts::addWhitelist, addWhitelistCommand,
// addWhitelistOptions)): the mandatory "ip-address" (text, "IPv4 address")
// and "netmask" (IPMask, "netmask"), in this order.
CommandOptions& addWhitelistOptions(CommandOptions& options);

// "--add-whitelist --ip-address=<a> --netmask=<n>", on a row that names
// addWhitelistOptions: addMynetwork with the
// address and the netmask (mail/SmtpAccessPolicy.h, which raises its
// failures), then reloadPostfix, its result not looked at; 0.
int addWhitelistCommand(const CommandRow& command, int argc, char** argv);

// "--remove-whitelist --ip-address=<a> --netmask=<n>", on a row that names
// addWhitelistOptions: removeMynetwork with the address and the netmask
// (every entry of the address, and the network they name), then
// reloadPostfix; 0.
int removeWhitelistCommand(const CommandRow& command, int argc, char** argv);

// "--update-spf": each of spf-behavior, spf-rules, spf-guess and spf-exp that
// is given is written ("-" stands for the empty text), the others are left
// alone (update_spf_files); 0, or 1 when a file could not be written.
int updateSpfCommand(const CommandRow& command, int argc, char** argv);

// "--set-max-letter-size --size=<n>": setMessageSizeLimit (which raises
// halvo::HalvoUtilException for a size above a positive mailbox_size_limit,
// before anything is written), then reloadPostfix, its result not looked at;
// 0.
int setMaxLetterSizeCommand(const CommandRow& command, int argc, char** argv);

// Declares "maps-zones", a text that may be repeated.
CommandOptions& addMapsZonesOption(CommandOptions& options);

// The "maps-zones" values in the order given, each split at every blank, tab
// and comma (each one a separator of its own, so adjacent separators give
// empty pieces), all pieces in order; none when the option was not given.
std::vector<std::string> givenMapsZones(const CommandOptions& options);

// Declares, none mandatory and in this order: the switches "relayclient",
// "smtpauth" and "popauth", and "poplock-time" (signed 16-bit, default -1).
CommandOptions& addMailParamsOptions(CommandOptions& options);

// The effect of "--set-mail-params", all of it under one RelaySettingsHold
// (mail/SmtpAccessPolicy.h), in this order, stopping at the first failing
// step (what the earlier ones changed stays):
//  1. root's crontab line of authexpire: setPopLockCleanupCron with the time
//     when popauth is set, else with 0 (which removes the line); non-zero: 1;
//  2. courier_set_relay_vars with relayclient, popauth, the time as given
//     (-1 leaves POPLOCK_TIME alone) and no short names; non-zero: 1;
//  3. the kx-remote milter line: set with popauth, else cleared; non-zero: 1;
//  4. setOpenRelay with relayclient, else setSmtpAuthAndPopAuth(smtpauth,
//     popauth); these raise their failures;
//  5. restartKxRemote, then reloadPostfix, their results not looked at; 0.
int applyMailParams(bool relayclient, bool smtpauth, bool popauth, short popLockTime);

// applyMailParams with the switches and time that addMailParamsOptions
// declared and the parse gave.
int applyMailParams(const CommandOptions& options);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
