#ifndef HALVO_POSTFIX_AUTOCLEANOFSTREAM_H
#define HALVO_POSTFIX_AUTOCLEANOFSTREAM_H

#include <fstream>
#include <string>

namespace halvo {

// An output file stream that removes its file when it ends: the text source
// of a table rewrite, which must never outlive the rewrite.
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
