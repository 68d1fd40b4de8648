// mxrebuild: re-creates the Postfix side of the panel's mail entities and
// mail server settings from the panel's database. Arguments are ignored.
#include <syslog.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/syslib/error_log.h"
#include "tools/mxrebuild/RestoreRun.h"

int main(int argc, char** argv)
{
    // The library's log lines go to syslog and, through LOG_PERROR, to stderr.
    halvo_log_init(nullptr, LOG_INFO, LOG_MAIL, LOG_PERROR, "mxrebuild");
    return halvo::runMain([](int, char**) { return halvo::mail::restore::restoreAllEntities(); }, argc, argv);
}
