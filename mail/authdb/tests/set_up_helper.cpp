// mxinit's passwd.db step as a program of its own, for a run under strace:
// auth_db_create_if_missing at the location given (1, the spool's, when
// none is): exit status 0 or 1, the library's messages on stderr.
//   authdb_set_up [LOCATION]

#include <stdlib.h>

#include "mail/authdb/auth_db.h"

int main(int argc, char **argv)
{
    return auth_db_create_if_missing(argc > 1 ? atoi(argv[1]) : AUTH_DB_LOCATION_POSTFIX_SPOOL) == 0 ? 0 : 1;
}
