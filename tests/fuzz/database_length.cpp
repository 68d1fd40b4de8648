// Reading a database file's header for the length to copy: whatever its
// owner wrote there, the length is within the file.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mail/authdb/auth_db_sqlite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int file = memfd_create("database-length", MFD_CLOEXEC);
    if (file < 0 || write(file, data, size) != static_cast<ssize_t>(size))
        abort();
    // The size as the caller's stat gives it, and one the file falls short of.
    for (const off_t claimed : {static_cast<off_t>(size), static_cast<off_t>(size) + 4096}) {
        const off_t length = authdb::database_length(file, claimed);
        if (length < 0 || length > claimed)
            abort();
    }
    close(file);
    return 0;
}
