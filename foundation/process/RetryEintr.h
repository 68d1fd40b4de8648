#ifndef HALVO_FOUNDATION_PROCESS_RETRYEINTR_H
#define HALVO_FOUNDATION_PROCESS_RETRYEINTR_H

#include <cerrno>

namespace halvo {
namespace process {

// Repeats a system call while it fails with EINTR: the pipeline's SIGCHLD
// handler may interrupt any call of a run.
template <typename Call>
auto retryEintr(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

}  // namespace process
}  // namespace halvo

#endif
