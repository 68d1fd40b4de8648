/*
 * Keeps a libidn result code in an exception and looks up its text when what() is called.
 */
#include "foundation/idn/IdnaError.h"

#include "foundation/syslib/idn_proc.h"

namespace halvo {
namespace idn {

IdnaError::IdnaError(int code) noexcept
    : code_(code)
{
}

IdnaError::~IdnaError() noexcept = default;

const char* IdnaError::what() const noexcept
{
    return idn_error_text(code_);
}

}  // namespace idn
}  // namespace halvo
