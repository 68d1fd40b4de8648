/*
 * Passes a file through a caller's filter into a temporary file in the same directory and puts the
 * result in place with one rename. RewriteState holds the streams, the descriptor and the
 * temporary name as they are acquired, and its destructor releases what is left on each return
 * after its creation. The order matters: the content is flushed, then owner and mode are set, and
 * fsync and close must succeed before the rename makes it visible.
 */
#include "tools/mxinit/netif/rewrite_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Closes what is open and removes the new file, keeping errno.
struct RewriteState {
    FILE *old_file = nullptr;
    FILE *new_file = nullptr;
    int new_fd = -1;
    std::string new_path;
    bool renamed = false;

    ~RewriteState()
    {
        const int saved = errno;
        if (old_file != nullptr)
            fclose(old_file);
        // Once fdopen has succeeded the stream owns new_fd, and closing both would close the same
        // number twice.
        if (new_file != nullptr)
            fclose(new_file);
        else if (new_fd >= 0)
            close(new_fd);
        if (!renamed && !new_path.empty())
            unlink(new_path.c_str());
        errno = saved;
    }
};

}  // namespace

extern "C" int rewrite_file(const char *path, rewrite_filter filter, void *data, int must_exist)
{
    if (path == nullptr || filter == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    RewriteState state;

    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0644;
    const int old_fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (old_fd >= 0) {
        state.old_file = fdopen(old_fd, "r");
        if (state.old_file == nullptr) {
            const int saved = errno;
            close(old_fd);
            errno = saved;
            return -1;
        }
        struct stat old_status;
        if (fstat(old_fd, &old_status) != 0)
            return -1;
        owner = old_status.st_uid;
        group = old_status.st_gid;
        mode = old_status.st_mode & 07777;
    } else if (errno != ENOENT || must_exist) {
        return -1;
    }

    state.new_path = std::string(path) + ".XXXXXX";
    state.new_fd = mkostemp(&state.new_path[0], O_CLOEXEC);
    if (state.new_fd < 0) {
        // No file was made, so the destructor must find no name to unlink.
        state.new_path.clear();
        return -1;
    }
    state.new_file = fdopen(state.new_fd, "w");
    if (state.new_file == nullptr)
        return -1;

    const int filtered = filter(state.old_file, state.new_file, data);
    if (filtered != 0)
        return filtered;
    if (fflush(state.new_file) != 0 || ferror(state.new_file))
        return -1;
    // fchown may clear set-id bits, so the mode is set after it.
    if (fchown(state.new_fd, owner, group) != 0 || fchmod(state.new_fd, mode) != 0 ||
        fsync(state.new_fd) != 0)
        return -1;
    // fclose ends the stream even when it fails, so the destructor must no longer see it.
    FILE *written = state.new_file;
    state.new_file = nullptr;
    state.new_fd = -1;
    if (fclose(written) != 0)
        return -1;
    if (rename(state.new_path.c_str(), path) != 0)
        return -1;
    state.renamed = true;
    return 0;
}
