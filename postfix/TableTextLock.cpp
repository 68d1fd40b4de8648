#include "postfix/TableTextLock.h"

#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

TableTextLock::TableTextLock(const std::string& tableSpec) : lock_(tableTextPath(tableSpec)) {}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
