#ifndef HALVO_MAIL_HALVOUTILEXCEPTION_H
#define HALVO_MAIL_HALVOUTILEXCEPTION_H

#include <string>

#include "foundation/errors/Error.h"

namespace halvo {

// A setting refused because it does not fit the server's other settings (a
// message size limit above the mailbox size limit), or a name refused
// because another mailbox or domain uses it already. It carries only its
// message; the split tools print that message alone instead of a fatal-error
// report.
class HalvoUtilException : public Error {
public:
    explicit HalvoUtilException(const std::string& message);
    ~HalvoUtilException() noexcept override;
};

}  // namespace halvo

#endif
