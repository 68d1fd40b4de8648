#ifndef HALVO_FOUNDATION_IDN_IDNAERROR_H
#define HALVO_FOUNDATION_IDN_IDNAERROR_H

#include <exception>

#include "foundation/errors/Error.h"

namespace halvo {
namespace idn {

// A domain name or e-mail address that libidn refused: carries libidn's
// result code (never 0); what() is the text that idn_error_text gives for
// it, such as "Invalid length".
class IdnaError : public std::exception, public ErrorFamily {
public:
    explicit IdnaError(int code) noexcept;
    ~IdnaError() noexcept override;

    const char* what() const noexcept override;

    int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace idn
}  // namespace halvo

#endif
