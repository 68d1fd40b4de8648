#ifndef HALVO_FOUNDATION_FILES_REPLACEMENTFILE_H
#define HALVO_FOUNDATION_FILES_REPLACEMENTFILE_H

// The one way a file is replaced whole, also in a directory that another
// user can write (the Postfix maps directory is postfix's): the new content
// goes into a new file of the target's name in a private directory
// "<target>XXXXXX" beside the target (PrivateDirectory.h: mode 0700, used
// through its descriptor), made exclusively with mode 0600, so that no name
// that exists there, a planted link among them, is ever opened, nobody but
// the owner can read the file while it is written, and nobody can put
// another file in its place. replace() then gives it its final mode (late,
// through the descriptor), puts its data on the disk (fsync), closes it and
// renames it out of the private directory, by that directory's descriptor,
// onto the target: readers see the old file or the new one, the file renamed
// is the one written whatever another user renamed meanwhile, and a link at
// the target's name is itself replaced, never written through. The file is
// owned by the process that makes it. The caller holds the target's lock
// from before the construction until replace() has returned, so that two
// writers of one target follow each other.
//
// Made with kKeepOwnerAndMode, the object replaces a file in kind (a
// configuration file of the system that keeps whoever owns it): the
// construction first opens the target for reading without following a link
// at its name, original() gives that descriptor to read the old content from,
// and replace() gives the new file the old one's owner and mode in place of
// the mode it is given; the mode given serves a target that did not exist. A
// link at the target's name is refused then, never replaced.
//
// Failures: creating the private directory raises the SystemError family
// with "mkstemp() failed" and errno, creating the file in it
// halvo::mail::FSError "open" with its path and errno, and a directory
// swapped in at the private directory's name what PrivateDirectory raises; with kKeepOwnerAndMode, a target that exists but cannot
// be opened (ELOOP for a link) the SystemError family with "open() failed"
// or "fstat() failed" and errno; a failed write halvo::mail::FSError "write"
// with the new file's path and errno where it happens (FileWriteBuffer.h);
// chown, chmod, fsync, close and rename halvo::mail::FSError with the
// operation, the new file's path (and the target for rename) and errno.
// Whenever the object ends without a successful replace() the new file is
// removed, and in every case the private directory, so the target and the
// directory stay as they were.

#include <sys/stat.h>
#include <sys/types.h>

#include <ostream>
#include <string>

#include "foundation/files/FileWriteBuffer.h"
#include "foundation/files/PrivateDirectory.h"
#include "foundation/syslib/owned_fd.h"

namespace halvo {

class ReplacementFile {
public:
    // What the new file takes from the file it replaces.
    enum Kind {
        kNewFile,          // nothing: the mode given to replace(), our owner
        kKeepOwnerAndMode  // the old file's owner and mode; a link is refused
    };

    // stale: whether the private directories that killed writers of the
    // target left beside it go first (the caller then holds the lock every
    // writer of the target takes).
    explicit ReplacementFile(const std::string& target, Kind kind = kNewFile,
                             PrivateDirectory::Stale stale = PrivateDirectory::kLeaveStale);
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The new content goes here; exceptions are on for a bad and a failed
    // state, and a failed write raises FSError.
    std::ostream& stream() { return stream_; }

    // The new file's path while it is not yet renamed.
    const std::string& path() const { return path_; }

    // With kKeepOwnerAndMode: the target as it was at the construction,
    // open for reading at its start; -1 when it did not exist (and always
    // with kNewFile).
    int original() const { return original_.get(); }

    void replace(mode_t mode);

private:
    const std::string target_;
    const std::string name_;
    // Filled by the construction of original_, so it comes first.
    struct stat originalStatus_ {};
    OwnedFd original_;
    PrivateDirectory staging_;
    std::string path_;
    FileWriteBuffer buffer_;
    std::ostream stream_;
};

}  // namespace halvo

#endif
