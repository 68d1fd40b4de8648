#ifndef HALVO_TOOLS_COMMON_POPLOCK_POPLOCKRECORD_H
#define HALVO_TOOLS_COMMON_POPLOCK_POPLOCKRECORD_H

// One record of the POP-before-SMTP lock map (poplock.h), as mxinit writes it
// and authexpire reads it back from "postmap -s": the key is the client's IP
// address as text, the value the deadline (seconds since the epoch, from
// which the lock no longer counts), ":" and the mailname that logged in. A
// value without a colon is a deadline alone. Deadlines are 64-bit; the text
// form is the same for every width, so records written with 32-bit
// deadlines read back unchanged.

#include <string>

#include "tools/common/poplock/poplock.h"

namespace halvo {
namespace mail {
namespace poplock {

static_assert(sizeof(long long) == 8, "deadlines are 64-bit");

// Where the map and its database lie.
struct PopLockMapPath {
    static constexpr const char *spec = POPLOCK_MAP_SPEC;
    static constexpr const char *database = POPLOCK_DB_PATH;
    static constexpr const char *directory = POPLOCK_MAP_DIR;
    static constexpr const char *fileName = POPLOCK_DB_NAME;
    static constexpr const char *mainMapDirectory = POPLOCK_MAIN_MAP_DIR;
};

struct PopLockRecord {
    std::string ip;
    long long deadline;
    std::string mailname;

    // "<deadline>:<mailname>".
    std::string value() const { return std::to_string(deadline) + ":" + mailname; }
};

// The deadline of a record value: the text before its first colon (the whole
// value when it has none), an optional "+" or "-" and decimal digits, nothing
// else, within the signed 64-bit range. False, with `deadline` unchanged, for
// any other text (letters, blanks, an empty deadline, a number out of range).
bool parsePopLockDeadline(const std::string &value, long long &deadline);

}  // namespace poplock
}  // namespace mail
}  // namespace halvo

#endif
