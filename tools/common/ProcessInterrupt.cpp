#include "tools/common/ProcessInterrupt.h"

#include <signal.h>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/proc_scan.h"
#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

const char* const legacyTrivialRewritePath = "/usr/libexec/postfix/trivial-rewrite";

bool interruptProcessByName(const std::string& programPath) {
    const pid_t pid = proc_find_by_name(programPath.c_str());
    if (pid <= 0)
        return false;
    kill(pid, SIGINT);
    return true;
}

void interruptTrivialRewrite() {
    std::string daemonDirectory;
    try {
        daemonDirectory = postconfGet("daemon_directory", false);
    } catch (const PostfixError&) {
        // The change this signal follows is made; without the directory only
        // the legacy place is left to try.
    }
    if (!daemonDirectory.empty() && interruptProcessByName(daemonDirectory + "/trivial-rewrite"))
        return;
    interruptProcessByName(legacyTrivialRewritePath);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
