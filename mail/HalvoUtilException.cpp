#include "mail/HalvoUtilException.h"

namespace halvo {

HalvoUtilException::HalvoUtilException(const std::string& message) : std::runtime_error(message) {}
HalvoUtilException::~HalvoUtilException() noexcept {}

}  // namespace halvo
