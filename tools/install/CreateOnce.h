#ifndef HALVO_TOOLS_INSTALL_CREATEONCE_H
#define HALVO_TOOLS_INSTALL_CREATEONCE_H

// The install step's rule for a file that the system needs on a fresh
// machine and that the panel's installer or an administrator may already
// have put in place: it is made only when nothing at all stands at its path.
// Whatever is there (a file of any kind, a link, even a dangling one: lstat,
// never followed) is left as it is and the run says "kept PATH". Otherwise
// create(path) makes it and the run says "created PATH". Both lines go to
// stdout, where the install rule reads them.
//
// Returns the exit status of the helper program: 0 after either line; 1
// after a message on stderr when the path cannot be looked at ("Unable to
// check WHAT PATH: " and the system's error text) or when create returns
// false ("Unable to create WHAT PATH"; create reports its own reason first
// and leaves nothing at the path).

#include <functional>

namespace halvo::install {

int createOnce(const char* path, const char* what, const std::function<bool(const char* path)>& create);

}  // namespace halvo::install

#endif
