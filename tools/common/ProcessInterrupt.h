#ifndef HALVO_TOOLS_COMMON_PROCESSINTERRUPT_H
#define HALVO_TOOLS_COMMON_PROCESSINTERRUPT_H

// Telling a running Postfix daemon to start afresh. trivial-rewrite decides
// whether a recipient domain is served here; after a domain was added it
// must stop answering from the tables it opened before, or a new domain is
// refused for many seconds. SIGINT ends the running process, and the Postfix
// master starts a new one, with the new tables, on the next request.
//
// Processes are found by their executable path (proc_find_by_name); nothing
// is signalled when none runs, and a failed kill() is not reported: a
// daemon that is not running has nothing stale to drop.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Sends SIGINT to a running process whose executable is programPath; true
// when one was found (whatever kill() answered), false when none runs.
bool interruptProcessByName(const std::string& programPath);

// The path trivial-rewrite has where no daemon_directory can be read.
extern const char* const legacyTrivialRewritePath;

// interruptProcessByName for trivial-rewrite: first under Postfix's
// daemon_directory ("postconf -h daemon_directory"; Debian:
// /usr/lib/postfix/sbin), then, when no process was found there or
// postconf could not tell, at legacyTrivialRewritePath. Raises nothing of
// its own: a failed postconf only skips the first place.
void interruptTrivialRewrite();

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
