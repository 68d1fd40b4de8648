#ifndef HALVO_FOUNDATION_SYSLIB_SHARED_LIBRARY_H
#define HALVO_FOUNDATION_SYSLIB_SHARED_LIBRARY_H

// A shared library of the system opened on first use rather than at the
// start of the program: a short command that never ciphers or queries then
// pays nothing for the library, its dependencies and their constructors,
// and Debian's security updates of the library still apply because it is
// the installed shared object that is opened. The typed tables of the
// functions taken from each library live in one unit per library
// (crypto_library.h, mariadb_library.h); this is their common loader.
//
// The library is opened with dlopen(RTLD_NOW | RTLD_LOCAL) under its
// soname and stays open for the life of the process. Nothing here logs or
// throws.

#include <stddef.h>
#include <stdio.h>

namespace halvo {

// Opens `soname` and looks up each of the `count` names into the slot of
// the same position. True when the library and every name were found;
// otherwise false with the loader's reason (dlerror) in `error`, every slot
// null and the library closed again.
bool load_shared_library(const char *soname, const char *const names[], void *slots[],
                         size_t count, char *error, size_t error_size);

// One opened library with its typed table: `fill` copies the slots found
// for `names` (at most kMaxFunctions of them) into the members of the table,
// in the same order. Made once, as a function's static, by the unit of the
// library.
template <typename Table>
class SharedLibrary {
public:
    static const size_t kMaxFunctions = 64;
    using Fill = void (*)(Table &table, void *const slots[]);

    SharedLibrary(const char *soname, const char *const names[], size_t count, Fill fill)
    {
        void *slots[kMaxFunctions];
        if (count > kMaxFunctions) {
            snprintf(error_, sizeof error_, "%s: more than %zu functions asked for", soname,
                     kMaxFunctions);
            return;
        }
        found_ = load_shared_library(soname, names, slots, count, error_, sizeof error_);
        if (found_)
            fill(table_, slots);
    }

    // The table, or null when the library could not be loaded.
    const Table *table() const { return found_ ? &table_ : nullptr; }
    // Why it could not be loaded; empty when it was.
    const char *error() const { return error_; }

private:
    Table table_ = {};
    bool found_ = false;
    char error_[512] = "";
};

}  // namespace halvo

#endif
