#ifndef HALVO_FOUNDATION_ERRORS_FSERROR_H
#define HALVO_FOUNDATION_ERRORS_FSERROR_H

#include <string>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

#include "foundation/errors/Error.h"

namespace halvo {
namespace mail {

// A failed file-system operation on one or two paths with a plain errno
// value (kept in the Boost system category). what() reads
//     <operation>: <system message>: "<path1>", "<path2>"
// where ": " after the operation is left out when it is empty, and each path
// part when that path is empty; the errno value 0 gives the system's message
// for 0 ("Success") like any other. Paths are kept exactly as given. It
// joins the system's family through the ErrorFamily mixin beside its one
// std::exception base, the Boost error's, which callers catch it as.
class FSError : public boost::filesystem::filesystem_error, public ErrorFamily {
public:
    FSError(const std::string& operation, const boost::filesystem::path& path,
            int errorNumber);
    FSError(const std::string& operation, const boost::filesystem::path& firstPath,
            const boost::filesystem::path& secondPath, int errorNumber);
    ~FSError() noexcept override;

    const char* what() const noexcept override;

private:
    mutable std::string text_;
};

}  // namespace mail
}  // namespace halvo

#endif
