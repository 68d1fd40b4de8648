/*
 * Turns the integer results of the procedural .qmail edits into exceptions. Each wrapper first
 * refuses a NUL in its path and address, then makes exactly one procedural call and passes the
 * result to require. The reason of a failure travels in errno alone.
 */
#include "mail/QmailFile.h"

#include <errno.h>

#include "foundation/errors/SystemError.h"
#include "mail/files/qmail.h"

namespace halvo {
namespace mail {

namespace {

[[noreturn]] void throwUnableToModify(const std::string& path)
{
    throw SystemError("unable to modify " + path, errno);
}

// A NUL would cut the text handed to the procedural layer: the edit would
// name another file or address than the caller's.
void refuseNul(const std::string& path, const std::string& text)
{
    if (text.find('\0') != std::string::npos) {
        // No system call has failed at this point, so errno is set by hand for throwUnableToModify
        // to read.
        errno = EINVAL;
        throwUnableToModify(path);
    }
}

// Takes any non-zero result as failure. errno must still be the operation's own, so call nothing
// between the operation and this check.
void require(int result, const std::string& path)
{
    if (result != 0)
        throwUnableToModify(path);
}

}  // namespace

void qmailReset(const std::string& path)
{
    refuseNul(path, path);
    require(qmail_reset(path.c_str()), path);
}

void qmailAddMailbox(const std::string& path)
{
    refuseNul(path, path);
    require(qmail_add_mailbox(path.c_str()), path);
}

void qmailRemoveMailbox(const std::string& path)
{
    refuseNul(path, path);
    require(qmail_remove_mailbox(path.c_str()), path);
}

void qmailAddRedirect(const std::string& path, const std::string& address)
{
    refuseNul(path, path);
    // The address is what is tested here, but the error still names the path, as for every other
    // failure.
    refuseNul(path, address);
    require(qmail_add_redirect(path.c_str(), address.c_str()), path);
}

void qmailRemoveRedirect(const std::string& path, const std::string& address)
{
    refuseNul(path, path);
    refuseNul(path, address);
    require(qmail_remove_redirect(path.c_str(), address.c_str()), path);
}

}  // namespace mail
}  // namespace halvo
