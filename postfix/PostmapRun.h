#ifndef HALVO_POSTFIX_POSTMAPRUN_H
#define HALVO_POSTFIX_POSTMAPRUN_H

// How the table and main.cf operations run postmap and postconf and judge
// their runs.

#include <cstdint>
#include <string>

#include "foundation/process/Pipe.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace detail {

extern const char kPostmapPath[];

// Launches the pipe with the tool's standard error collected into `errors`
// and returns the wait status. The tool is given every file lock this
// process holds (heldLockDescriptors), so that a lock held for its write
// lasts as long as it runs.
int32_t launchCollectingErrors(process::Pipe& pipe, std::string& errors);

// The same for a postmap run on tableSpec whose wait for the database's own
// lock is bounded (LockWaitBound): raises its PostfixDatabaseError when the
// run was ended for waiting too long.
int32_t launchBoundedCollectingErrors(const std::string& tableSpec, process::Pipe& pipe, std::string& errors);

// Ended by a signal or with a non-zero exit code.
bool runFailed(int32_t waitStatus);

// Raises PostfixConfigurationError with the errors, or "unknown error" when
// there are none, for a failed run.
void requireSuccess(int32_t waitStatus, const std::string& errors);

}  // namespace detail
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
