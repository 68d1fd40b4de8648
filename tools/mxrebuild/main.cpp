// mxrebuild: re-creates the Postfix side of the panel's mail entities and
// mail server settings from the panel's database. Arguments are ignored.
#include <malloc.h>
#include <syslog.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/syslib/error_log.h"
#include "tools/mxrebuild/RestoreRun.h"

int main(int argc, char** argv)
{
    // A restore makes and frees millions of small blocks (the records of its
    // tables and the panel-data reads). Without fast bins each freed block
    // is merged with its free neighbours at once; with them the merging of
    // all of them waited for the next large block and took a quarter of a
    // second as the program ended.
    mallopt(M_MXFAST, 0);
    // The panel tables read ahead on threads of their own share the one
    // heap with the rest: what a read frees then serves the records built
    // after it, instead of staying in a heap of the thread's own.
    mallopt(M_ARENA_MAX, 1);
    // The library's log lines go to syslog and, through LOG_PERROR, to stderr.
    halvo_log_init(nullptr, LOG_INFO, LOG_MAIL, LOG_PERROR, "mxrebuild");
    return halvo::runMain([](int, char**) { return halvo::mail::restore::restoreAllEntities(); }, argc, argv);
}
