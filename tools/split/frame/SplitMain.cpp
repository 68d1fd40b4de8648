#include "tools/split/frame/SplitMain.h"

#include <syslog.h>

#include <iostream>

#include "foundation/errors/FatalReport.h"
#include "foundation/syslib/error_log.h"
#include "mail/HalvoUtilException.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

int runSplitTool(SplitDispatcher dispatcher, int argc, char** argv) {
    halvo_log_init(nullptr, 6, LOG_MAIL, LOG_PERROR, "mxadm");
    return runMain(
        [dispatcher](int count, char** words) {
            try {
                return dispatcher(count, words);
            } catch (const HalvoUtilException& refusal) {
                // A refused setting is the tool's answer, not a fault: the
                // panel reads the message from either stream.
                std::cout << refusal.what() << std::endl;
                std::cerr << refusal.what() << std::endl;
                return 1;
            }
        },
        argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
