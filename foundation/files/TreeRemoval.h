#ifndef HALVO_FOUNDATION_FILES_TREEREMOVAL_H
#define HALVO_FOUNDATION_FILES_TREEREMOVAL_H

// The removal of a tree by descriptor for class-based code: remove_tree_at
// (foundation/syslib/fs_util.h) of the entry name in the open directory
// parent. Links in the tree are removed as links and never followed, also
// one swapped in during the removal. A missing entry is no failure. A
// failure is first reported by the walk itself (its message through the
// error routine), then raises halvo::mail::FSError "remove" with shown (the
// entry's path, for the message only) and errno; what was not removed stays.

#include <string>

#include <boost/filesystem/path.hpp>

namespace halvo {

void removeTreeAt(int parent, const std::string& name, const boost::filesystem::path& shown);

}  // namespace halvo

#endif
