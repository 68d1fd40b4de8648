#ifndef HALVO_FOUNDATION_FILES_TMPFILE_H
#define HALVO_FOUNDATION_FILES_TMPFILE_H

#include <ext/stdio_filebuf.h>

#include <ostream>
#include <string>

namespace halvo {

// A new, uniquely named file "<prefix>XXXXXX" (mode 0600, made by mkstemp)
// and the output buffer over its descriptor, which writes out what it holds
// and closes the descriptor when it ends.
class TmpFileBase {
protected:
    explicit TmpFileBase(const std::string& prefix);
    ~TmpFileBase();

    TmpFileBase(const TmpFileBase&) = delete;
    TmpFileBase& operator=(const TmpFileBase&) = delete;

    std::string path_;
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

// An output stream onto a new temporary file that removes the file when the
// object ends, unless autoclean was switched off; the file is then left,
// closed and complete and flushed to the disk (fsync), under its unique name
// for the caller to rename, so that a crash after the rename cannot leave the
// target empty. A kept file whose last writes or fsync fail is removed
// instead, after "TmpFile sync failed: " and the reason on std::cerr: the
// caller's rename then fails and the target stays as it was. A prefix with a
// directory puts the file there. Creation failures throw the SystemError
// family with "mkstemp() failed: ".
class TmpFile : private TmpFileBase, public std::ostream {
public:
    explicit TmpFile(const std::string& prefix, bool autoclean = true);
    ~TmpFile() override;

    const std::string& path() const { return path_; }

    bool autoclean() const { return autoclean_; }
    void autoclean(bool value) { autoclean_ = value; }

private:
    bool autoclean_;
};

}  // namespace halvo

#endif
