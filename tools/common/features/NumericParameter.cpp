/*
 * Reads Postfix limits as numbers by converting the whole text from postconfGet, so "10240000" is
 * accepted and "10M" throws.
 */
#include "tools/common/features/NumericParameter.h"

#include <boost/lexical_cast.hpp>

#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

std::int64_t readNumericParameter(const std::string& name)
{
    return boost::lexical_cast<std::int64_t>(postconfGet(name, false));
}

std::int64_t readMailboxSizeLimit()
{
    // Called for its effect alone, ahead of the read; the result is unused.
    mainCfPath();
    return readNumericParameter("mailbox_size_limit");
}

std::int64_t readMessageSizeLimit()
{
    mainCfPath();
    return readNumericParameter("message_size_limit");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
