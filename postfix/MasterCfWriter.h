#ifndef HALVO_POSTFIX_MASTERCFWRITER_H
#define HALVO_POSTFIX_MASTERCFWRITER_H

// Writes a MasterCfContent to a file in the master.cf format, replacing the
// file whole: under the exclusive lock of the path (the lock file under
// /var/lock/files named after the path as given), into a new temporary file
// "<path>XXXXXX" beside it (foundation/files/ReplacementFile.h: created
// exclusively, never through a link, with no access for group or others
// until it is complete), then mode 0644,
// fsync, and one rename onto the path while the lock is held. Readers (the
// Postfix master, other tools) see the old file or the new one. The private
// directories that writers killed while they wrote left beside the path are
// removed first (PrivateDirectory::kRemoveStale).
//
// Every element of `lines` is written followed by a line feed, up to the
// last element that is not empty (empty elements at the end are dropped;
// when every element is empty, all are written; no elements give an empty
// file). Texts are written as they are.
//
// Failures: the lock and the creation of the temporary file raise the
// SystemError family, the latter with "mkstemp() failed: " (so its text
// reads "mkstemp() failed: : " and the system's text); write, chmod, fsync, close and rename
// halvo::mail::FSError with the operation, the temporary path (and the
// target for rename) and errno. In every case the target is
// left as it was, the temporary file is removed and the lock released.

#include <ostream>
#include <string>

#include "postfix/MasterCfContent.h"

namespace halvo {
namespace mail {
namespace postfix {

void writeMasterCf(const std::string& path, const MasterCfContent& content);

// The same for a caller that already holds the lock of path (a ScopedFileLock
// of the same path text) and keeps it past the write: taking it again here
// would wait for ever, since flock locks taken through two descriptors
// conflict within one process too. Only the lock step is left out.
void writeMasterCfHoldingLock(const std::string& path, const MasterCfContent& content);

// The text that writeMasterCf puts into the file, written to out.
void writeMasterCfText(std::ostream& out, const MasterCfContent& content);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
