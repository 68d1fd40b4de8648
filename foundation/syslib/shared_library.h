#ifndef HALVO_FOUNDATION_SYSLIB_SHARED_LIBRARY_H
#define HALVO_FOUNDATION_SYSLIB_SHARED_LIBRARY_H

// A shared library of the system opened on first use rather than at the
// start of the program: a short command that never ciphers or queries then
// pays nothing for the library, its dependencies and their constructors,
// and Debian's security updates of the library still apply because it is
// the installed shared object that is opened. The typed tables of the
// functions taken from each library live in one unit per library
// (crypto_library.h, mariadb_library.h, sqlite_library.h); this is their
// common loader.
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

// The pieces of one library's unit. Its header lists the functions once, as
// CALLS(X) applying X to each name, and declares the table:
//     struct Table { CALLS(HALVO_SHARED_LIBRARY_MEMBER) };
// its source then defines `const Table *accessor()` (the table, or null) and
// `const char *accessor_error()` (why it is null) inside namespace halvo:
//     HALVO_SHARED_LIBRARY(Table, CALLS, "libname.so.N", accessor)
#define HALVO_SHARED_LIBRARY_MEMBER(name) decltype(&::name) name;
#define HALVO_SHARED_LIBRARY_NAME(name) #name,
#define HALVO_SHARED_LIBRARY_FILL(name) \
    table.name = reinterpret_cast<decltype(table.name)>(slots[i++]);
#define HALVO_SHARED_LIBRARY(Table, CALLS, soname, accessor)                                      \
    namespace {                                                                                    \
    const char *const accessor##_names[] = {CALLS(HALVO_SHARED_LIBRARY_NAME)};                     \
    void accessor##_fill(Table &table, void *const slots[])                                        \
    {                                                                                              \
        size_t i = 0;                                                                              \
        CALLS(HALVO_SHARED_LIBRARY_FILL)                                                           \
    }                                                                                              \
    /* Opened once, on the first call, whichever thread makes it. */                               \
    const SharedLibrary<Table> &accessor##_loaded()                                                \
    {                                                                                              \
        static const SharedLibrary<Table> loaded(                                                  \
            soname, accessor##_names, sizeof accessor##_names / sizeof accessor##_names[0],        \
            accessor##_fill);                                                                      \
        return loaded;                                                                             \
    }                                                                                              \
    }                                                                                              \
    const Table *accessor() { return accessor##_loaded().table(); }                                \
    const char *accessor##_error() { return accessor##_loaded().error(); }

}  // namespace halvo

#endif
