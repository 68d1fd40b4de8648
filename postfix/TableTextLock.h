#ifndef HALVO_POSTFIX_TABLETEXTLOCK_H
#define HALVO_POSTFIX_TABLETEXTLOCK_H

#include "foundation/files/ScopedFileLock.h"

namespace halvo {
namespace mail {
namespace postfix {

// The exclusive lock under which whole and filtered rewrites of a table write
// its text source, taken on the text path (tableTextPath).
using TableTextLock = ScopedFileLock;

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
