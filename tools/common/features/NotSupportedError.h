#ifndef HALVO_TOOLS_COMMON_FEATURES_NOTSUPPORTEDERROR_H
#define HALVO_TOOLS_COMMON_FEATURES_NOTSUPPORTEDERROR_H

#include <string>

#include "foundation/errors/Error.h"

namespace halvo {

// A request for something this mail server cannot do (short account names).
// The message is the given text followed by " isn't supported".
class NotSupportedError : public Error {
public:
    explicit NotSupportedError(const std::string& what);
    ~NotSupportedError() noexcept override;
};

}  // namespace halvo

#endif
