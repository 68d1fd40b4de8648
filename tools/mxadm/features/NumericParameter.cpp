#include "tools/mxadm/features/NumericParameter.h"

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

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
