/*
 * Represents failed system calls as exceptions whose text joins a description with the system's
 * message. throwSystemError maps an error code to the type thrown, and what() composes the text on
 * first use.
 */
#include "foundation/errors/SystemError.h"

#include <cerrno>
#include <cstring>

namespace halvo {

SystemError::SystemError(const std::string& description, int errorNumber)
    : Error(description), errorNumber_(errorNumber) {}

SystemError::~SystemError() noexcept {}

const char* SystemError::what() const noexcept {
    if (!composed_.empty())
        return composed_.c_str();
    const char* description = std::runtime_error::what();
    try {
        if (*description != '\0') {
            composed_ = description;
            composed_ += ": ";
        }
        composed_ += std::strerror(errorNumber_);
    } catch (...) {
        // Out of memory: the description alone still says what failed.
        return description;
    }
    return composed_.c_str();
}

// These match the extern template declarations in the header; a number added there needs its line
// here and a case in throwSystemError.
template class ExSystemError<1>;
template class ExSystemError<2>;
template class ExSystemError<4>;
template class ExSystemError<10>;
template class ExSystemError<11>;

void throwSystemError(const std::string& description, int code) {
    switch (code) {
    case 1: throw ExSystemError<1>(description);
    case 2: throw ExSystemError<2>(description);
    case 4: throw ExSystemError<4>(description);
    case 10: throw ExSystemError<10>(description);
    case 11: throw ExSystemError<11>(description);
    // errno is read only now, so a caller passing 0 must make no call in between that could change
    // it.
    case 0: throw SystemError(description, errno);
    default: throw SystemError(description, code);
    }
}

}  // namespace halvo
