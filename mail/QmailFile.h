#ifndef HALVO_MAIL_QMAILFILE_H
#define HALVO_MAIL_QMAILFILE_H

// Class-based forms of the .qmail operations of mail/files/qmail.h, for the
// mailname operations. Each takes the .qmail path (from qmail_path) and does
// what its procedural operation does: the lines, the refusals (bad addresses,
// a link or other non-regular file in place of the .qmail, a link in place
// of a directory above it, a path not below the mail root), owner popuser
// and mode 0600 after the change. The procedural operation reports its reason
// through the error routine first; its failure then raises halvo::SystemError
// "unable to modify <path>" with errno as the operation left it. A path or an
// address holding a NUL raises the same with EINVAL before anything is
// touched. Nothing else is thrown.

#include <string>

namespace halvo {
namespace mail {

// The file becomes the single line "| true".
void qmailReset(const std::string& path);
// Delivery into ./Maildir on (the deliverquota line last) and off.
void qmailAddMailbox(const std::string& path);
void qmailRemoveMailbox(const std::string& path);
// The forward "&<address>" (domain in ACE form) added once at the end, and
// removed.
void qmailAddRedirect(const std::string& path, const std::string& address);
void qmailRemoveRedirect(const std::string& path, const std::string& address);

}  // namespace mail
}  // namespace halvo

#endif
