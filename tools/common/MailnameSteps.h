#ifndef HALVO_TOOLS_COMMON_MAILNAMESTEPS_H
#define HALVO_TOOLS_COMMON_MAILNAMESTEPS_H

// The steps of the commands on one mailname that mxadm and mxadm-mailname
// share, after the options are parsed: the two tools differ only in how the
// words become names (and, in mxadm-mailname, where a domain's aliases and
// mailnames come from), so the names come in converted, folded and checked.
// Each returns the command's exit status; an exception of the library is
// not caught and ends the run through main, the earlier steps done.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The password of OXA_PASSWORD or OXA_CRYPTED_PASSWORD, taken out of the
// environment at construction; the copy is wiped when the object goes. A
// handler takes it before its first change, so that no child process it
// starts (postmap) inherits it. Both variables go, the one not used as well
// (a crypted hash left behind would reach every child), and their texts are
// wiped where the environment held them.
class EnvironmentPassword {
public:
    EnvironmentPassword();
    ~EnvironmentPassword();
    EnvironmentPassword(const EnvironmentPassword&) = delete;
    EnvironmentPassword& operator=(const EnvironmentPassword&) = delete;

    bool found() const { return text_ != nullptr; }
    // The password, "" when none was found.
    const char* text() const { return text_ != nullptr ? text_ : ""; }
    // The password mode of the authentication routines: the crypted bit, and
    // the disabled-domain bit for a domain row made on the way.
    int mode(bool domainDisabled) const;

private:
    char* text_ = nullptr;
    bool crypted_ = false;
};

// "--remove-mailname": the passwd.db rows of the mailname and its mail
// aliases under the domain and its aliases (1 when that fails, and nothing
// else is done), the table entries and the mailbox directory, then the
// handlers of the address, whose -1 is passed on (exit status 255).
int removeMailnameSteps(const std::string& domain, const std::string& mailname);

// "--rename-mailname": the table entries and the mailbox directory; with a
// password found, the passwd.db rows under the domain and its aliases move
// to the new name keeping their passwords (-1 passed on); without one, the
// old name's rows go (1 when that fails); then the handlers are copied to
// the new address and dropped from the old one, their results ORed. A new
// name equal to the old one is the same mailname: nothing is done, 0
// (going on would drop its handlers and rows as if they were an old name's).
// A run stopped between two steps is finished by the same command run
// again: renameMailname goes on where it stopped, and the rows and handlers
// already moved are no longer the old name's.
int renameMailnameSteps(const std::string& domain, const std::string& oldMailname,
                        const std::string& newMailname, bool passwordFound);

// "--add-mailbox": the .qmail file delivers into the Maildir, then the
// password is stored under the domain and its aliases (none: the rows go);
// 1 when the password step fails, else 0.
int addMailboxSteps(const std::string& domain, const std::string& mailname,
                    const EnvironmentPassword& password, bool domainDisabled);

// "--set-password": the password of the mailname and of each of its mail
// aliases under the domain and its aliases; 1 when that fails, else 0.
int setPasswordSteps(const std::string& domain, const std::string& mailname,
                     const EnvironmentPassword& password, bool domainDisabled);

// "--remove-mailbox": local delivery leaves the .qmail file, then the
// passwd.db rows of the mailname and its mail aliases go; 1 when that
// fails, else 0.
int removeMailboxSteps(const std::string& domain, const std::string& mailname);

// "--get-mailbox-size": the size (bytes, or allocated 512-byte blocks times
// 512) in decimal on stdout without a newline; 1 when it cannot be had.
int mailboxSizeSteps(const std::string& domain, const std::string& mailname, bool inBlocks);

// "--remove-alias": the alias's table entries, its passwd.db rows under the
// domain and its aliases (1 when that fails), then the handlers of the
// alias address in the domain, whose -1 is passed on.
int removeMailAliasSteps(const std::string& domain, const std::string& mailname, const std::string& alias);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
