#ifndef HALVO_FOUNDATION_FILES_REPLACEMENTFILE_H
#define HALVO_FOUNDATION_FILES_REPLACEMENTFILE_H

// The one way a file is replaced whole, also in a directory that another
// user can write (the Postfix maps directory is postfix's): the new content
// goes into a new file "<target>XXXXXX" beside the target, made by mkstemp
// (O_CREAT | O_EXCL, mode 0600), so that no name that exists there, a
// planted link among them, is ever opened, and nobody but the owner can read
// the file while it is written. replace() then gives it its final mode
// (late, through the descriptor), puts its data on the disk (fsync), closes
// it and renames it onto the target: readers see the old file or the new
// one, and a link at the target's name is itself replaced, never written
// through. The file is owned by the process that makes it. The caller holds
// the target's lock from before the construction until replace() has
// returned, so that two writers of one target follow each other.
//
// Failures: creating the file raises the SystemError family with "mkstemp()
// failed" and errno; a failed write std::ios_base::failure where it
// happens; chmod, fsync, close and rename halvo::mail::FSError with the
// operation, the new file's path (and the target for rename) and errno.
// Whenever the object ends without a successful replace() the new file is
// removed, so the target and the directory stay as they were.

#include <sys/types.h>

#include <ext/stdio_filebuf.h>

#include <ostream>
#include <string>

namespace halvo {

class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target);
    ~ReplacementFile();

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The new content goes here; exceptions are on for a bad and a failed
    // state.
    std::ostream& stream() { return stream_; }

    // The new file's path while it is not yet renamed.
    const std::string& path() const { return path_; }

    void replace(mode_t mode);

private:
    const std::string target_;
    std::string path_;
    __gnu_cxx::stdio_filebuf<char> buffer_;
    std::ostream stream_;
    bool replaced_ = false;
};

}  // namespace halvo

#endif
