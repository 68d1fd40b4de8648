#ifndef HALVO_FOUNDATION_ERRORS_POSTFIXERRORS_H
#define HALVO_FOUNDATION_ERRORS_POSTFIXERRORS_H

#include <string>

#include "foundation/errors/Error.h"

namespace halvo {
namespace mail {
namespace postfix {

// Postfix tools and files; the message is the whole text after the type name
// in the fatal report. Never thrown itself: the common base to catch.
class PostfixError : public halvo::Error {
public:
    explicit PostfixError(const std::string& message);
    ~PostfixError() noexcept override;
};

// postmap and postconf runs, table rewrites and filters, master.cf.
class PostfixConfigurationError : public PostfixError {
public:
    explicit PostfixConfigurationError(const std::string& message);
    ~PostfixConfigurationError() noexcept override;
};

// Lookup-table record changes and the change batch.
class PostfixDatabaseError : public PostfixError {
public:
    explicit PostfixDatabaseError(const std::string& message);
    ~PostfixDatabaseError() noexcept override;
};

// The mail authentication database (passwd.db) could not take a change that
// a Postfix-side change needs to go with, such as a domain's new name.
class PostfixAuthenticationDBError : public PostfixDatabaseError {
public:
    explicit PostfixAuthenticationDBError(const std::string& message);
    ~PostfixAuthenticationDBError() noexcept override;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
