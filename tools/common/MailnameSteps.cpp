/*
 * Carries out the commands on a single mailname by calling the library's table, mailbox, passwd.db
 * and handler routines in a set order and turning their results into an exit status. A password
 * travels in an EnvironmentPassword, which must outlive the call it is given to because its text
 * is passed on as a bare pointer. Removing a mailname starts with passwd.db, while removing a
 * mailbox or an alias starts with the delivery side, so a passwd.db failure there leaves the
 * delivery change in place.
 */
#include "tools/common/MailnameSteps.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>

#include "foundation/syslib/features.h"
#include "foundation/syslib/kill_seam.h"
#include "mail/DomainManager.h"
#include "mail/MailStorage.h"
#include "mail/MailnameManager.h"
#include "mail/MailnameQmail.h"
#include "mail/authdb/alias_propagation.h"
#include "mail/authdb/auth_db.h"
#include "mail/files/mbox_quota.h"
#include "mail/handlersdb/handlers_db.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

EnvironmentPassword::EnvironmentPassword() {
    // The pointers are fetched before unsetenv, since getenv could no longer find the texts
    // afterwards.
    char* const held[] = {getenv("OXA_PASSWORD"), getenv("OXA_CRYPTED_PASSWORD")};
    const char* password = nullptr;
    int crypted = 0;
    // On success text_ owns the string, which the destructor wipes and frees; otherwise it stays
    // null and found() is false.
    if (mail_password_from_env(&password, &crypted) == 0) {
        text_ = const_cast<char*>(password);
        crypted_ = crypted != 0;
    }
    unsetenv("OXA_PASSWORD");
    unsetenv("OXA_CRYPTED_PASSWORD");
    // This has to come after the password was read above. unsetenv drops a variable from the
    // environment but does not clear its characters.
    for (char* value : held)
        if (value != nullptr)
            explicit_bzero(value, strlen(value));
}

EnvironmentPassword::~EnvironmentPassword() {
    if (text_ != nullptr) {
        explicit_bzero(text_, strlen(text_));
        free(text_);
    }
}

// The two bits are independent: a crypted password for a disabled domain gives both, a plain one
// for an enabled domain gives 0.
int EnvironmentPassword::mode(bool domainDisabled) const {
    return (crypted_ ? AUTH_USER_CRYPTED : 0) | (domainDisabled ? AUTH_DOMAIN_DISABLED : 0);
}

int removeMailnameSteps(const std::string& domain, const std::string& mailname) {
    if (remove_mailname_aliases_everywhere(mailname.c_str(), domain.c_str()) == -1)
        return 1;
    removeMailname(domain, mailname, REMOVE_MAIL_DIR);
    return handlers_delete_by_address(nullptr, (mailname + "@" + domain).c_str());
}

int renameMailnameSteps(const std::string& domain, const std::string& oldMailname,
                        const std::string& newMailname, bool passwordFound) {
    if (oldMailname == newMailname)
        return 0;
    renameMailname(domain, oldMailname, newMailname);
    if (passwordFound) {
        // The stored passwords move to the new name, under the domain and its
        // aliases alike, so that the logins there and the addresses agree;
        // the one of the environment is not stored.
        if (rename_mailname_everywhere(oldMailname.c_str(), newMailname.c_str(), domain.c_str()) == -1)
            return -1;
    } else if (remove_mailname_everywhere(oldMailname.c_str(), domain.c_str()) == -1) {
        return 1;
    }
    kill_seam_step();
    int result = handlers_clone_address(nullptr, oldMailname.c_str(), domain.c_str(), newMailname.c_str(),
                                        domain.c_str());
    kill_seam_step();
    // -1 has all its bits set, so ORing keeps it: a copy result of -1 and a delete result of 0
    // still return -1.
    result |= handlers_delete_by_address(nullptr, (oldMailname + "@" + domain).c_str());
    return result;
}

int addMailboxSteps(const std::string& domain, const std::string& mailname, const EnvironmentPassword& password,
                    bool domainDisabled) {
    addMailbox(domain, mailname);
    return set_password_everywhere(mailname.c_str(), domain.c_str(), password.text(),
                                   password.mode(domainDisabled)) == -1
               ? 1
               : 0;
}

int setPasswordSteps(const std::string& domain, const std::string& mailname, const EnvironmentPassword& password,
                     bool domainDisabled) {
    return set_password_with_aliases(mailname.c_str(), domain.c_str(), password.text(),
                                     password.mode(domainDisabled)) == -1
               ? 1
               : 0;
}

int removeMailboxSteps(const std::string& domain, const std::string& mailname) {
    removeMailbox(domain, mailname);
    return remove_mailname_aliases_everywhere(mailname.c_str(), domain.c_str()) == -1 ? 1 : 0;
}

int mailboxSizeSteps(const std::string& domain, const std::string& mailname, bool inBlocks) {
    const int64_t size = get_mbox_size(mailname.c_str(), domain.c_str(), inBlocks ? 1 : 0);
    // Only a negative size counts as failure; a size of 0 is printed and the command succeeds.
    if (size < 0)
        return 1;
    std::cout << size << std::flush;
    return 0;
}

int removeMailAliasSteps(const std::string& domain, const std::string& mailname, const std::string& alias) {
    removeMailAlias(domain, mailname, alias);
    if (remove_mailname_everywhere(alias.c_str(), domain.c_str()) == -1)
        return 1;
    return handlers_delete_by_address(nullptr, (alias + "@" + domain).c_str());
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
