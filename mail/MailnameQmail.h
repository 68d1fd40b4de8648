#ifndef HALVO_MAIL_MAILNAMEQMAIL_H
#define HALVO_MAIL_MAILNAMEQMAIL_H

// The .qmail side of a mailname: redirects and local delivery into its
// Maildir. Each operation asks for popuser first (halvo::SystemError "user
// popusernot found" before the file is touched), then edits the file
// <mail root>/<lower-cased domain>/<lower-cased mailname>/.qmail through
// the class-based .qmail forms (QmailFile.h), which raise halvo::SystemError
// "unable to modify <path>" after their reason was reported. A domain or
// mailname that cannot be a directory raises std::invalid_argument
// (MailStorage.h) before anything is touched.

#include <string>

#include <boost/filesystem/path.hpp>

namespace halvo {
namespace mail {
namespace postfix {

// <mail root>/<lower-cased domain>/<lower-cased mailname>/.qmail.
boost::filesystem::path mailnameQmailFile(const std::string& domain, const std::string& mailname);

// Adds the forward "&<address>" once, as the last line; removes it.
void addRedirect(const std::string& domain, const std::string& mailname, const std::string& address);
void removeRedirect(const std::string& domain, const std::string& mailname, const std::string& address);

// Local delivery through deliverquota into ./Maildir on and off.
void addMailbox(const std::string& domain, const std::string& mailname);
void removeMailbox(const std::string& domain, const std::string& mailname);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
