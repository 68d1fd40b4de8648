#ifndef HALVO_POSTFIX_AUTOCLEANOFSTREAM_H
#define HALVO_POSTFIX_AUTOCLEANOFSTREAM_H

#include <fstream>
#include <string>

namespace halvo {

// An output file stream that removes its file when it ends, for a text that
// must never outlive its use. It opens its path as std::ofstream does, which
// follows a link there, so it is no writer for a directory that another user
// can write: the table rewrites in the Postfix maps directory write their
// text through foundation/files/ReplacementFile.h instead.
//
// Construction opens the path for writing (created or truncated) and then
// turns on exceptions for a failed and a bad state, so a path that cannot be
// opened raises std::ios_base::failure from the constructor (no file to
// remove then), and a failed write or close raises where it happens.
// Destruction removes the file first (a file that is already gone is no
// error; errno is kept), then closes the stream if it is still open.
class AutocleanOFStream : public std::ofstream {
public:
    explicit AutocleanOFStream(const std::string& path);
    ~AutocleanOFStream() override;

    AutocleanOFStream(const AutocleanOFStream&) = delete;
    AutocleanOFStream& operator=(const AutocleanOFStream&) = delete;

    // The path the stream was opened on, as given.
    const std::string path;
};

}  // namespace halvo

#endif
