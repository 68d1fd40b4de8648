// The status field of a panel mailing-list row (rostsync's reader) on
// arbitrary text. What must hold: a text is accepted exactly when strtol
// in base 0 takes all of it and the value fits an int; the value given is
// that number; a refused text leaves the output alone.

#include "tools/maint/rostadm/ListEntries.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int value = 7777;
    const int accepted = parse_list_status(text.c_str(), &value);
    char* end = nullptr;
    errno = 0;
    const long expected = std::strtol(text.c_str(), &end, 0);
    const bool whole = !text.empty() && text[0] != '\0' && errno == 0 && *end == '\0' && expected >= INT_MIN &&
                       expected <= INT_MAX;
    if (accepted != (whole ? 1 : 0) || (accepted && value != expected) || (!accepted && value != 7777)) {
        std::fprintf(stderr, "list_status: \"%s\" accepted %d value %d\n", text.c_str(), accepted, value);
        std::abort();
    }
    return 0;
}
