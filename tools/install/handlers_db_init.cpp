// handlers-db-init: the install step's creation of the mail-handlers
// database. The programs of the system only read and change the rows of
// handlers.db; on a fresh machine the file and its table must be made once,
// as the panel's installer makes them. Whatever stands at the path already
// (a database, any other file, a link, even a dangling one) is left as it
// is: the run says "kept" and ends with status 0.
//
// usage: handlers-db-init [PATH]   (PATH defaults to the programs' path,
//                                   /var/lib/halvo/mail/handlers/handlers.db)
//
// It prints "created PATH" or "kept PATH" on stdout. A failure is reported
// on stderr (through the log hooks' console printer) with status 1; a
// database file that this run began and could not complete is removed, so
// that the next run does not keep a database without its table.

#include <cstdio>

#include <unistd.h>

#include "foundation/errors/FatalExit.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/install/CreateOnce.h"

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [PATH]\n", argv[0]);
        return 64;
    }
    const char* path = argc == 2 ? argv[1] : HANDLERS_DB_DEFAULT_PATH;

    return halvo::statusOfRun([&] {
        return halvo::install::createOnce(path, "mail handlers database", [](const char* newPath) {
            handlers_db_set_path(newPath);
            if (handlers_db_create() == 0)
                return true;
            ::unlink(newPath);
            return false;
        });
    });
}
