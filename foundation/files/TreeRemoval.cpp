/*
 * Turns the C tree walk's nonzero status and errno into an exception.
 */
#include "foundation/files/TreeRemoval.h"

#include <errno.h>

#include "foundation/errors/FSError.h"
#include "foundation/syslib/fs_util.h"

namespace halvo {

void removeTreeAt(int parent, const std::string& name, const boost::filesystem::path& shown)
{
    // c_str() would end at an embedded NUL and name a different entry.
    if (name.find('\0') != std::string::npos)
        throw mail::FSError("remove", shown, EINVAL);
    if (remove_tree_at(parent, name.c_str(), shown.c_str(), 1) != 0)
        throw mail::FSError("remove", shown, errno);
}

}  // namespace halvo
