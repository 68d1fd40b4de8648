/*
 * Puts a renameat in front of the C library's, so that a test can fail a chosen rename or act
 * right after one.
 */
#include "mail/files/tests/rename_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>

namespace maildir_test {

RenameFault rename_fault;

}  // namespace maildir_test

extern "C" int renameat(int from_directory, const char *from, int to_directory, const char *to)
{
    using Call = int (*)(int, const char *, int, const char *);
    static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "renameat"));
    maildir_test::RenameFault &fault = maildir_test::rename_fault;
    // With fail_at 2 the first call leaves 1 and goes on, the second reaches 0 and fails.
    if (fault.fail_at > 0 && --fault.fail_at == 0) {
        errno = ENOSPC;
        return -1;
    }
    const int result = real(from_directory, from, to_directory, to);
    if (result == 0 && fault.after_rename) {
        // Copied and cleared before it runs, so a rename inside the step does not start it again.
        const std::function<void()> step = fault.after_rename;
        fault.after_rename = nullptr;
        step();
    }
    return result;
}
