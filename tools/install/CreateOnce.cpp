/*
 * Turns one lstat of the path into a kept line, an error or a single call of create.
 */
#include "tools/install/CreateOnce.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace halvo::install {

int createOnce(const char* path, const char* what, const std::function<bool(const char* path)>& create)
{
    struct stat status;
    if (::lstat(path, &status) == 0) {
        std::printf("kept %s\n", path);
        return 0;
    }
    // ENOENT also covers a missing parent directory, so that case goes on to create, which has to
    // deal with it.
    if (errno != ENOENT) {
        std::fprintf(stderr, "Unable to check %s %s: %s\n", what, path, std::strerror(errno));
        return 1;
    }
    if (!create(path)) {
        std::fprintf(stderr, "Unable to create %s %s\n", what, path);
        return 1;
    }
    std::printf("created %s\n", path);
    return 0;
}

}  // namespace halvo::install
