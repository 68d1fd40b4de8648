#ifndef HALVO_MAIL_FILES_TESTS_RENAME_FAULT_H
#define HALVO_MAIL_FILES_TESTS_RENAME_FAULT_H

// A fault or a step at a fixed system call, for the tests of the writers
// that rename a new file into place: the test binary's renameat (the
// libraries are linked into it) passes every call to the C library's, but
// while fail_at is n > 0 the n-th call from then on fails with ENOSPC, as on
// a full disk, and after_rename runs once right after the next rename that
// succeeded, as another user could act at that moment. The state is copied
// into the children that the transcripts fork.

#include <functional>

namespace maildir_test {

struct RenameFault {
    int fail_at = 0;
    std::function<void()> after_rename;
};

extern RenameFault rename_fault;

}  // namespace maildir_test

#endif
