/*
 * Carries a failed file-system step as a Boost error and composes its readable text only when
 * asked. The constructors wrap the errno value in the system category; what() reads the code and
 * paths back from the base and keeps the result in text_.
 */
#include "foundation/errors/FSError.h"

#include <boost/system/error_code.hpp>

namespace halvo {
namespace mail {

FSError::FSError(const std::string& operation, const boost::filesystem::path& path,
                 int errorNumber)
    : boost::filesystem::filesystem_error(
          operation, path,
          boost::system::error_code(errorNumber, boost::system::system_category())) {}

FSError::FSError(const std::string& operation, const boost::filesystem::path& firstPath,
                 const boost::filesystem::path& secondPath, int errorNumber)
    : boost::filesystem::filesystem_error(
          operation, firstPath, secondPath,
          boost::system::error_code(errorNumber, boost::system::system_category())) {}

FSError::~FSError() noexcept {}

const char* FSError::what() const noexcept {
    if (!text_.empty())
        return text_.c_str();
    const char* operation = std::runtime_error::what();
    try {
        std::string text = operation;
        if (!text.empty())
            text += ": ";
        text += code().message();
        if (!path1().empty())
            text += ": \"" + path1().string() + "\"";
        if (!path2().empty())
            text += ", \"" + path2().string() + "\"";
        // Swapping in the finished text last means a failure part way leaves text_ empty, so the
        // next call tries again.
        text_.swap(text);
    } catch (...) {
        return operation;
    }
    return text_.c_str();
}

}  // namespace mail
}  // namespace halvo
