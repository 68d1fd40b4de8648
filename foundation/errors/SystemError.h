#ifndef HALVO_FOUNDATION_ERRORS_SYSTEMERROR_H
#define HALVO_FOUNDATION_ERRORS_SYSTEMERROR_H

#include <string>

#include "foundation/errors/Error.h"

namespace halvo {

// A failed system call: a short description of the failed step ("lock()
// failed") and the errno value. what() reads "<description>: <strerror>"
// (just the strerror text when the description is empty; errno 0 gives the
// system's text for 0 too, "Success"); the text is built
// on the first call and kept, so the pointer stays valid while the exception
// lives.
class SystemError : public Error {
public:
    SystemError(const std::string& description, int errorNumber);
    ~SystemError() noexcept override;

    const char* what() const noexcept override;

    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
    mutable std::string composed_;
};

// The same failure with a type of its own per errno value, so that a caller
// can catch it by type. The system uses ExSystemError<EPERM>, <ENOENT>,
// <EINTR>, <ECHILD> and <EAGAIN> (1, 2, 4, 10, 11), which throwSystemError
// selects.
template <int N>
class ExSystemError : public SystemError {
public:
    explicit ExSystemError(const std::string& description)
        : SystemError(description, N) {}
    ~ExSystemError() noexcept override {}
};

extern template class ExSystemError<1>;
extern template class ExSystemError<2>;
extern template class ExSystemError<4>;
extern template class ExSystemError<10>;
extern template class ExSystemError<11>;

// Throws ExSystemError<code> for the codes 1, 2, 4, 10 and 11, otherwise a
// plain SystemError holding the code; a code of 0 stands for the current
// errno (the type is chosen by the code alone, so 0 always gives a plain
// SystemError). Throws nothing but the SystemError family.
[[noreturn]] void throwSystemError(const std::string& description, int code);

}  // namespace halvo

#endif
