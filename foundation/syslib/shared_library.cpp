/*
 * Fills a caller's slots with the functions of one library, all of them or none.
 */
#include "foundation/syslib/shared_library.h"

#include <dlfcn.h>
#include <stdio.h>

namespace halvo {

bool load_shared_library(const char *soname, const char *const names[], void *slots[],
                         size_t count, char *error, size_t error_size)
{
    for (size_t i = 0; i < count; ++i)
        slots[i] = nullptr;
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        snprintf(error, error_size, "%s", reason != nullptr ? reason : soname);
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // Clears any older error, so that the reason read below belongs to this lookup.
        dlerror();
        slots[i] = dlsym(handle, names[i]);
        if (slots[i] == nullptr) {
            const char *reason = dlerror();
            snprintf(error, error_size, "%s", reason != nullptr ? reason : names[i]);
            // Slots filled before the failing name are cleared too, as their addresses would
            // dangle after dlclose.
            for (size_t j = 0; j < count; ++j)
                slots[j] = nullptr;
            dlclose(handle);
            return false;
        }
    }
    return true;
}

}  // namespace halvo
