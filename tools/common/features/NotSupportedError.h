#ifndef HALVO_TOOLS_COMMON_FEATURES_NOTSUPPORTEDERROR_H
#define HALVO_TOOLS_COMMON_FEATURES_NOTSUPPORTEDERROR_H

#include <stdexcept>
#include <string>

namespace halvo {

// A request for something this mail server cannot do (short account names).
// The message is the given text followed by " isn't supported".
class NotSupportedError : public std::runtime_error {
public:
    explicit NotSupportedError(const std::string& what);
    ~NotSupportedError() noexcept override;
};

}  // namespace halvo

#endif
