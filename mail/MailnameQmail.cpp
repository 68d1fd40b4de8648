/*
 * Edits a mailname's .qmail file to switch redirects and local delivery: each change gets the path
 * from qmailFileToChange, which first makes sure popuser exists, and passes it to the matching
 * function of QmailFile.h.
 */
#include "mail/MailnameQmail.h"

#include "mail/MailStorage.h"
#include "mail/QmailFile.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// The file of a change, once popuser is known to exist.
std::string qmailFileToChange(const std::string& domain, const std::string& mailname)
{
    // Called for its exception alone: without popuser it throws before a path is built, so the
    // file stays untouched.
    mailOwner();
    return mailnameQmailFile(domain, mailname).string();
}

}  // namespace

boost::filesystem::path mailnameQmailFile(const std::string& domain, const std::string& mailname)
{
    return mailnameDir(domain, mailname) / ".qmail";
}

void addRedirect(const std::string& domain, const std::string& mailname, const std::string& address)
{
    qmailAddRedirect(qmailFileToChange(domain, mailname), address);
}

void removeRedirect(const std::string& domain, const std::string& mailname, const std::string& address)
{
    qmailRemoveRedirect(qmailFileToChange(domain, mailname), address);
}

void addMailbox(const std::string& domain, const std::string& mailname)
{
    qmailAddMailbox(qmailFileToChange(domain, mailname));
}

void removeMailbox(const std::string& domain, const std::string& mailname)
{
    qmailRemoveMailbox(qmailFileToChange(domain, mailname));
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
