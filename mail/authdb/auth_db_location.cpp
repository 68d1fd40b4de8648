// The process-wide paths of the database and its key file, and the two
// locations they are chosen from.

#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"

namespace {

// Keeps one database path and one key file path for the whole process, both starting at the panel
// location. The setters replace one path each and selecting a location replaces both. The
// accessors return references to the same strings, so a later change shows through a reference
// already held.
struct Location {
    const char *database;
    const char *key_file;
};

// Indexed by the location constants, so the order of the rows must match their values.
const Location kLocations[] = {
    {"/var/lib/halvo/mail/auth/passwd.db", "/var/lib/halvo/mail/auth/" AUTH_DB_KEY_FILE_NAME},
    {"/var/spool/postfix/halvo/passwd.db", "/var/spool/postfix/halvo/" AUTH_DB_KEY_FILE_NAME},
};

std::string &current_database_path()
{
    static std::string path = kLocations[AUTH_DB_LOCATION_PANEL].database;
    return path;
}

std::string &current_key_file_path()
{
    static std::string path = kLocations[AUTH_DB_LOCATION_PANEL].key_file;
    return path;
}

}  // namespace

namespace authdb {

const std::string &database_path()
{
    return current_database_path();
}

const std::string &key_file_path()
{
    return current_key_file_path();
}

}  // namespace authdb

extern "C" {

void auth_db_set_path(const char *path)
{
    authdb::guarded(0, [&] {
        if (path != nullptr)
            current_database_path() = path;
        return 0;
    });
}

void auth_db_set_key_path(const char *path)
{
    authdb::guarded(0, [&] {
        if (path != nullptr)
            current_key_file_path() = path;
        return 0;
    });
}

void auth_db_select_location(int location)
{
    if (location != AUTH_DB_LOCATION_PANEL && location != AUTH_DB_LOCATION_POSTFIX_SPOOL)
        return;
    auth_db_set_path(kLocations[location].database);
    auth_db_set_key_path(kLocations[location].key_file);
}

char *auth_db_key_path_for(const char *db_path)
{
    if (db_path == nullptr)
        return nullptr;
    // dirname may write into its argument and return a pointer into it, so it gets a copy, which
    // is freed only after the key path is built.
    char *copy = strdup(db_path);
    if (copy == nullptr)
        return nullptr;
    const char *directory = dirname(copy);
    // The sizeof covers the slash, the file name and the terminating null; /a/b/passwd.db adds 4
    // for /a/b.
    const size_t length = strlen(directory) + sizeof "/" AUTH_DB_KEY_FILE_NAME;
    char *key_path = static_cast<char *>(malloc(length));
    if (key_path != nullptr)
        snprintf(key_path, length, "%s/%s", directory, AUTH_DB_KEY_FILE_NAME);
    free(copy);
    return key_path;
}

}  // extern "C"
