#include "mail/PopBeforeSmtpMilter.h"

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
    return file_str_line(kKxRemoteSettings, kMilterPrefix, FILE_STR_REMOVE_MATCHING, FILE_STR_BY_PREFIX);
}

}  // namespace mail
}  // namespace halvo
