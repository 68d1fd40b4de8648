#include "mail/PopBeforeSmtpMilter.h"

#include <errno.h>
#include <sys/stat.h>

#include "foundation/files/file_str.h"

namespace halvo {
namespace mail {

namespace {

const char kMilterLine[] = "kx_milter_pop_before_smtp=-b";
const char kMilterPrefix[] = "kx_milter_pop_before_smtp";

}  // namespace

int setPopBeforeSmtpMilter()
{
    return file_str_line(kKxRemoteSettings, kMilterLine, FILE_STR_ADD, FILE_STR_APPEND);
}

int clearPopBeforeSmtpMilter()
{
    const int result = file_str_line(kKxRemoteSettings, kMilterPrefix, FILE_STR_REMOVE_MATCHING, FILE_STR_BY_PREFIX);
    // The line editor fails without a message for a missing file; with no
    // file there is no line to remove, so the line is cleared. Every other
    // failure it has reported.
    struct stat status;
    if (result != 0 && lstat(kKxRemoteSettings, &status) != 0 && errno == ENOENT)
        return 0;
    return result;
}

}  // namespace mail
}  // namespace halvo
