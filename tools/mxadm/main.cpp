// mxadm: the panel's legacy command tool of the mail server. The first word
// is the command, the words after it its options.
#include <syslog.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/syslib/error_log.h"
#include "tools/mxadm/Dispatcher.h"

int main(int argc, char** argv) {
    // The library's log lines go to syslog and, through LOG_PERROR, to stderr.
    halvo_log_init(nullptr, 6, LOG_MAIL, LOG_PERROR, "mxadm");
    return halvo::runMain(halvo::mail::postfix::mxadm_commands::dispatchCommand, argc, argv);
}
