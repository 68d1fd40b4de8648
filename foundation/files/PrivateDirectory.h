#ifndef HALVO_FOUNDATION_FILES_PRIVATEDIRECTORY_H
#define HALVO_FOUNDATION_FILES_PRIVATEDIRECTORY_H

// A new directory that nobody but the process's user can enter, made beside
// a target in a directory that another user may write (the Postfix maps
// directory is postfix's), for the files that root makes there before
// renaming them into place. Such a user can rename, link and replace any
// name in the outer directory, the new directory's among them, but cannot
// reach into the directory itself: root makes its files through the
// directory's descriptor and renames them out of it (renameat) by that
// descriptor, so the file renamed into place is the one root made, whatever
// happened to the directory's name meanwhile. The directory lies in the
// target's own directory, on its file system, so that the rename is one step.
//
// The construction makes "<prefix>XXXXXX" with mkdtemp (mode 0700), opens it
// without following a link and checks, on the open descriptor, that it is a
// directory of the process's user that no group or other user can enter: a
// directory swapped in between the two is refused, never used. When the
// object ends it removes whatever is left in the directory (through the
// descriptor) and then the directory, when its name still names it (a
// directory that another user put at the name is left alone; ours then stays,
// empty, under the name it was given).
//
// A writer killed before its object ends leaves its directory behind, with
// part or all of what it made. Such directories are removed by the next
// writer of the same target (the construction with kRemoveStale): only one that holds the lock every writer of that target
// takes from before it makes its directory until that is removed, so that a
// directory of the kind is never one that a live writer still uses. Only
// the directories of the prefix's kind go: "<prefix>" and six letters or
// digits (mkdtemp's), in the prefix's directory, reached without following
// a link, of the process's user and with no access for group or others, as
// the construction makes them; the files in one are removed through its
// descriptor, then the directory, when its name still names it. Anything
// else at such a name (a link, a file, another user's directory or one open
// to others) is left as it is. Nothing of
// this is reported: a directory that cannot be removed stays, as before.
//
// Failures: mkdtemp raises the SystemError family with the caller's text and
// errno; the open halvo::mail::FSError "open" with the path and errno; a
// swapped directory halvo::mail::FSError "untrusted directory: not the one
// made" with the path (errno EPERM). The directory of the prefix is the caller's
// to trust.

#include <string>
#include <vector>

#include "foundation/syslib/owned_fd.h"

namespace halvo {

// The same rule for a directory that is kept between runs under a name of
// its own (root's work directory beside passwd.db, which keeps the files of
// the next change): the directory name in the directory at parent, made
// (mode 0700) when missing and make is set, opened without following a
// link, taken only when it is private and on parent's file system, and
// given mode 0700 (a mode is not the umask's). Its descriptor, or -1 with
// errno (EPERM for a directory that is not private); nothing is thrown and
// nothing is removed.
int openKeptPrivateDirectory(int parent, const char* name, bool make);

// The directory part of a path ("." when it has no slash, "/" for a file of
// the root) and its last component.
struct PathParts {
    explicit PathParts(const std::string& path);

    std::string directory;
    std::string name;
};

class PrivateDirectory {
public:
    // What the construction does with the directories that killed writers
    // of the same target left (see above).
    enum Stale { kLeaveStale, kRemoveStale };

    // failureText: what a failed mkdtemp raises ("mkdtemp() failed").
    PrivateDirectory(const std::string& prefix, const char* failureText, Stale stale = kLeaveStale);
    ~PrivateDirectory();

    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    // The directory's path as made, for messages.
    const std::string& path() const { return path_; }
    // The descriptor every file in it is made, opened and renamed through.
    int descriptor() const { return directory_.get(); }
    // The directory the private one was made in, open.
    int parentDescriptor() const { return parent_.get(); }
    // Every name in it but "." and ".."; false when it cannot be read.
    bool names(std::vector<std::string>& names) const;

private:
    std::string path_;
    OwnedFd parent_;
    OwnedFd directory_;
};

}  // namespace halvo

#endif
