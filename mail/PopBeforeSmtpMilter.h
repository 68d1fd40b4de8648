#ifndef HALVO_MAIL_POPBEFORESMTPMILTER_H
#define HALVO_MAIL_POPBEFORESMTPMILTER_H

// The POP-before-SMTP switch of the content-filter service kx-remote: the
// line "kx_milter_pop_before_smtp=-b" of its settings file. Both operations
// edit the file with the line editor of foundation/files/file_str.h, under
// the file's lock; the editor reports its own failures (lock, open, write,
// rename, owner or mode) and its non-zero result is returned. 0 on success.

namespace halvo {
namespace mail {

inline constexpr char kKxRemoteSettings[] = "/etc/sysconfig/oxa-kx-remote";

// Appends the line at the end of the file (created when missing), also when
// it is there already.
int setPopBeforeSmtpMilter();

// Removes every line that begins with "kx_milter_pop_before_smtp"; a missing
// file has no such line, which is success (0, the file stays missing).
int clearPopBeforeSmtpMilter();

}  // namespace mail
}  // namespace halvo

#endif
