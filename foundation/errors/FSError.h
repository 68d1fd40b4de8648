#ifndef HALVO_FOUNDATION_ERRORS_FSERROR_H
#define HALVO_FOUNDATION_ERRORS_FSERROR_H

#include <string>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

namespace halvo {
namespace mail {

// A failed file-system operation on one or two paths with a plain errno
// value (kept in the Boost system category). what() reads
//     <operation>: <system message>: "<path1>", "<path2>"
// where ": " after the operation is left out when it is empty, the system
// message with its ": " when the errno value is 0 (no system call failed:
// the operation names the cause), and each path part when that path is
// empty. Paths are kept exactly as given.
class FSError : public boost::filesystem::filesystem_error {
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
