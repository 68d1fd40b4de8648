/*
 * Passes the message on to Error and adds no state.
 */
#include "mail/HalvoUtilException.h"

namespace halvo {

HalvoUtilException::HalvoUtilException(const std::string& message) : Error(message) {}
HalvoUtilException::~HalvoUtilException() noexcept {}

}  // namespace halvo
