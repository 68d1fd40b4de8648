#ifndef HALVO_FOUNDATION_FILES_FILEWRITEBUFFER_H
#define HALVO_FOUNDATION_FILES_FILEWRITEBUFFER_H

// The buffer of an output stream that writes a new file through a
// descriptor it owns, for the writers that put a file together through
// std::ostream (ReplacementFile, the text of a table rebuild). A write that
// fails raises halvo::mail::FSError("write", <path>, errno), so that whoever
// ends with it learns the file and the cause (a full disk: "No space left on
// device"); a stream whose exceptions are on for a bad state passes that
// error on unchanged from the output call that met it (one without them
// turns bad). close() writes what is buffered and closes the descriptor,
// raising the write's error or FSError("close", <path>, errno). Destruction
// closes the descriptor without writing: a file that is not closed is one
// its writer abandons.

#include <streambuf>
#include <string>
#include <vector>

namespace halvo {

class FileWriteBuffer : public std::streambuf {
public:
    // Takes descriptor (closed by close() or the destruction); path names
    // the file in the errors.
    FileWriteBuffer(int descriptor, const std::string& path, size_t size);
    ~FileWriteBuffer() override;

    FileWriteBuffer(const FileWriteBuffer&) = delete;
    FileWriteBuffer& operator=(const FileWriteBuffer&) = delete;

    // -1 once closed.
    int fd() const { return descriptor_; }
    const std::string& path() const { return path_; }

    void close();

protected:
    int_type overflow(int_type character) override;
    // A block of at least the buffer's size goes to the file at once, after
    // what is buffered, without a copy into the buffer.
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    // Writes the buffered bytes; raises FSError when they cannot be written.
    void drain();
    // Writes the bytes from next to end; raises FSError when they cannot be
    // written.
    void writeAll(const char* next, const char* end);

    int descriptor_;
    const std::string path_;
    std::vector<char> buffer_;
};

}  // namespace halvo

#endif
