/*
 * Defines the Postfix exception types, which pass their message unchanged up to halvo::Error and
 * differ only in type. A handler for PostfixDatabaseError also takes PostfixAuthenticationDBError,
 * so where both are caught, the narrower one must come first.
 */
#include "foundation/errors/PostfixErrors.h"

namespace halvo {
namespace mail {
namespace postfix {

PostfixError::PostfixError(const std::string& message) : halvo::Error(message) {}
PostfixError::~PostfixError() noexcept {}

PostfixConfigurationError::PostfixConfigurationError(const std::string& message)
    : PostfixError(message) {}
PostfixConfigurationError::~PostfixConfigurationError() noexcept {}

PostfixDatabaseError::PostfixDatabaseError(const std::string& message)
    : PostfixError(message) {}
PostfixDatabaseError::~PostfixDatabaseError() noexcept {}

PostfixAuthenticationDBError::PostfixAuthenticationDBError(const std::string& message)
    : PostfixDatabaseError(message) {}
PostfixAuthenticationDBError::~PostfixAuthenticationDBError() noexcept {}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
