#ifndef HALVO_TOOLS_MXINIT_CONFIGUREPOSTFIX_H
#define HALVO_TOOLS_MXINIT_CONFIGUREPOSTFIX_H

// The initial configuration of Postfix for the panel, one straight pass:
// a check that master.cf reads, the map directories and lookup tables, the
// POP-lock map, the two PCRE header tables, the mail authentication
// database where the mail server type asks for it, the main.cf parameters,
// the master.cf services, and a restart of Postfix. Each step runs only when
// the ones before it succeeded; whatever they changed stays when a later one
// fails.
//
// A second run changes nothing that is in place: list values are added only
// when missing, service records are replaced or switched back on, a lookup
// table that is there keeps its records (a missing one is made empty), and
// passwd.db with its key is kept (a missing one is made with a new key).
//
// Progress: with installer_debug_enabled (foundation/syslib/installer_debug.h) each
// labelled step writes its label and "..." to std::clog before it starts and
// "done" and a line feed once it has finished (a step that fails leaves its
// line without "done"), and heading lines are written whole.
//
// Failures leave as exceptions: PostfixConfigurationError of postconf and
// postmap; the file-system library's error for a map directory that cannot
// be made; halvo::SystemError "Unable to set correct permissions on POP locks
// DB (poplock.db)", "Unable to create compatibility symlink to POP locks DB
// (poplock.db)", "Unable to initialize mail auth database", "unable to
// re-index system alias map"; what ReplacementFile raises when a PCRE table
// cannot be written; std::runtime_error of the interface list; and the
// failures of the domain alias, the relay policy, the mail owner and the
// master.cf configuration; the restart's "unable to restart Postfix".

#include <string>

namespace halvo {
namespace mail {
namespace postfix {

// The whole pass; 0, or an exception. The mail server type comes from
// detect_mta_type (mail/files/mta_type.h), the feature report of
// mxadm-server.
int configurePostfix();

// The steps of configurePostfix, in its order.
//
// Makes sure main.cf exists (made empty when missing; a failure to open it
// is ignored) and gives its path.
std::string prepareMainCf();
// Reads master.cf whole, so that a file the later steps could not load or
// write stops the run before main.cf or a table is changed: the errors of
// parseMasterCf (MasterCfReader.h), "unable to parse <path>: line <n>".
void checkMasterCf();
// The map directories, the eight lookup tables, the POP-lock map's owner,
// mode and link, and the PCRE tables non_auth.re and no_relay.re (each
// replaced whole, never written through a link at its name).
void initializeDatabases();
// passwd.db with its key for the mail server type: 1 Postfix (in
// /var/spool/postfix/halvo), 0 qmail (in /var/lib/halvo/mail/auth); -1 (not
// determined) or a failure to make it raises "Unable to initialize mail auth
// database".
void initializeAuthDatabase(int mtaType);
// Every main.cf parameter of the panel, written through postconf on mainCf.
void configureMainCf(const std::string& mainCf);
// The master.cf services, saved once.
void configureServices();
// The closing heading and the restart of Postfix; a restart that fails
// (restartPostfix of foundation/syslib/service.h, which reports a failed
// init script itself) raises std::runtime_error "unable to restart Postfix".
void restartConfiguredPostfix();

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
