#ifndef HALVO_FOUNDATION_FILES_ROOTOWNEDFILE_H
#define HALVO_FOUNDATION_FILES_ROOTOWNEDFILE_H

// The one way root opens a file whose content decides what root runs,
// copies, changes or hands to another owner, when the file lies in a
// directory that another user can write (the Postfix maps directory is
// postfix's, the mail root popuser's). Such a user can rename a file of its
// own over the name, link it there or plant a symbolic link; root must then
// take nothing from it.
//
// openRootOwnedFile opens path for reading without following a symbolic link
// at its last component (O_NOFOLLOW; O_NONBLOCK so that a fifo planted there
// cannot keep the open waiting) and checks, on the open descriptor, that the
// file is a regular file owned by root with one link and no write access for
// group or others. The checked descriptor is what the caller reads: a file
// swapped in after the check is never the one read. The directories above the
// last component are the caller's to trust.
//
// Result: the descriptor; an empty OwnedFd when nothing exists at path.
// Failures raise halvo::mail::FSError with the path: "untrusted file: a
// symbolic link", "untrusted file: not a regular file",
// "untrusted file: not owned by root", "untrusted file: more than one link",
// "untrusted file: writable by group or others" (errno ELOOP for the link,
// the one open's O_NOFOLLOW gave, EPERM for the others: what() reads the
// reason, the system's text and the quoted path), or "open" or "fstat" with
// errno when those fail otherwise. Nothing is changed in any case.

#include <string>

#include "foundation/syslib/owned_fd.h"

namespace halvo {

OwnedFd openRootOwnedFile(const std::string& path);

}  // namespace halvo

#endif
