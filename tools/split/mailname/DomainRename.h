#ifndef HALVO_TOOLS_SPLIT_MAILNAME_DOMAINRENAME_H
#define HALVO_TOOLS_SPLIT_MAILNAME_DOMAINRENAME_H

// "--rename-domain" of mxadm-mailname: a mail domain gets a new name in the
// Postfix tables and the mail storage, in passwd.db, in every service that
// placed a rename plug-in in kRenamePluginDirectory, and in handlers.db.
//
// A plug-in is any entry of that directory that stat() shows to be a regular
// file: a shared object exporting
//     extern "C" int rename_domain(const char* old_domain, const char* new_domain);
// (ASCII form, lower case), 0 when its service renamed the domain. Each is
// loaded in a child process of its own, never in this one; the child's exit
// status (the low 8 bits of the result) is the plug-in's answer. A file that
// cannot be loaded, or that lacks the function, counts as a plug-in that
// succeeded. Plug-ins run one after the other in directory order; the first
// that fails (or is killed) stops the run.

#include <string>

#include "tools/split/frame/SplitDispatcher.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

extern const char* const kRenamePluginDirectory;

// The handler: options "old-domain-name" and "new-domain-name" (both
// mandatory, checked and folded), then renameDomainEverywhere; 0. No session
// mail data, no stdin.
int renameDomainCommand(const CommandRow& command, int argc, char** argv);

// In this order: renameDomain (tables, mail paths, the mail directory; it
// undoes itself when it fails), passwd.db at the Postfix spool location
// (PostfixAuthenticationDBError "unable to update domain name in mail
// authentication database"), the plug-ins (PostfixError "unable to rename
// some of services"), the mail handlers of the domain and of its own
// address moved to the new name (PostfixError "Unable to move domain
// handlers"). A failure after the first step gives the Postfix side its old
// name back (restoreDomainName) and then passwd.db, once it was renamed, and
// the handlers, when their move had begun; when the Postfix side cannot get
// its old name back ("Unable to properly restore Postfix Virtual Domains
// Database used by Halvo" at LOG_ERR), passwd.db and the handlers keep the
// name the tables have. Plug-ins that have run keep their change. The first
// failure is then thrown on. Names equal after folding are one domain:
// nothing is done. Returns 0. A run stopped between two steps is finished
// by the same rename run again: renameDomain goes on where it stopped,
// passwd.db and the handlers have nothing left under the old name to move,
// and the plug-ins are asked again.
int renameDomainEverywhere(const std::string& oldDomain, const std::string& newDomain);

// The plug-in runner: 0 when every plug-in of kRenamePluginDirectory
// succeeded (or there was none), 1 when the directory is missing, no
// directory or unreadable, a path is too long, or a plug-in failed.
int run_rename_plugins(const char* old_domain, const char* new_domain);
// One plug-in in a child process: 0 success, 1 failure (fork or waitpid
// failed, the child was killed, or it exited with a non-zero status).
int run_rename_plugin(const char* path, const char* old_domain, const char* new_domain);
// What the child runs: the plug-in's result, or 0 when it cannot be loaded
// or has no rename_domain.
int call_rename_plugin(const char* path, const char* old_domain, const char* new_domain);
// The runner's reports: the formatted text on stderr, without a newline of
// its own, when priority is below LOG_WARNING; dropped otherwise.
void report_rename_plugin(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
