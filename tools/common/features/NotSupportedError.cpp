/*
 * Builds the complete message at construction, so callers pass only the subject.
 */
#include "tools/common/features/NotSupportedError.h"

namespace halvo {

NotSupportedError::NotSupportedError(const std::string& what) : Error(what + " isn't supported") {}
NotSupportedError::~NotSupportedError() noexcept {}

}  // namespace halvo
