// Mailname commands: a mail account of a domain, its mailbox, password and quota.
#include "tools/mxadm/MxadmCommands.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <memory>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/syslib/features.h"
#include "mail/DomainManager.h"
#include "mail/MailStorage.h"
#include "mail/MailnameManager.h"
#include "mail/MailnameQmail.h"
#include "mail/authdb/alias_propagation.h"
#include "mail/authdb/auth_db.h"
#include "mail/files/mbox_quota.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/mxadm/MailnameOptions.h"
#include "tools/mxadm/options/NameChecks.h"
#include "tools/mxadm/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

namespace po = boost::program_options;

const char domainDisabledHelp[] = "the domain is disabled (currently unused)";

// The password of OXA_PASSWORD or OXA_CRYPTED_PASSWORD, taken out of the
// environment at construction; the copy is wiped when the object goes. The
// handlers take it before their first change, so that no child process they
// start (postmap) inherits it. Both variables go, the one not used as well
// (a crypted hash left behind would reach every child), and their texts
// are wiped where the environment held them.
class EnvironmentPassword {
public:
    EnvironmentPassword() {
        char* const held[] = {getenv("OXA_PASSWORD"), getenv("OXA_CRYPTED_PASSWORD")};
        const char* password = nullptr;
        int crypted = 0;
        if (mail_password_from_env(&password, &crypted) == 0) {
            text_ = const_cast<char*>(password);
            crypted_ = crypted != 0;
        }
        unsetenv("OXA_PASSWORD");
        unsetenv("OXA_CRYPTED_PASSWORD");
        for (char* value : held)
            if (value != nullptr)
                explicit_bzero(value, strlen(value));
    }
    ~EnvironmentPassword() {
        if (text_ != nullptr) {
            explicit_bzero(text_, strlen(text_));
            free(text_);
        }
    }
    EnvironmentPassword(const EnvironmentPassword&) = delete;
    EnvironmentPassword& operator=(const EnvironmentPassword&) = delete;

    bool found() const { return text_ != nullptr; }
    // The password, "" when none was found.
    const char* text() const { return text_ != nullptr ? text_ : ""; }
    // The password mode of the authentication routines: the crypted bit, and
    // the disabled-domain bit for a domain row made on the way.
    int mode(bool domainDisabled) const {
        return (crypted_ ? AUTH_USER_CRYPTED : 0) | (domainDisabled ? AUTH_DOMAIN_DISABLED : 0);
    }

private:
    char* text_ = nullptr;
    bool crypted_ = false;
};

// The domain's ASCII form and the mailname, both checked.
struct MailnameArguments {
    std::string domain;
    std::string mailname;

    explicit MailnameArguments(const CommandOptions& options)
        : domain(checkedDomainName(options.get<std::string>("domain-name"))),
          mailname(checkedMailname(options.get<std::string>("mailname"))) {}

    std::string address() const { return mailname + "@" + domain; }
};

// Parses a command of the domain-name and mailname options alone.
MailnameArguments parseDomainAndMailname(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addDomainAndMailname(options);
    options.parse(argc, argv);
    return MailnameArguments(options);
}

// The two password commands with the domain-name and mailname options:
// parses them, runs change on the checked names, then stores the password of
// the environment (none: the user's rows go) through store. 1 when store
// fails, else 0.
template <typename Change>
int storePasswordCommand(const CommandRow& command, int argc, char** argv,
                         int (*store)(const char*, const char*, const char*, int),
                         Change change) {
    CommandOptions options(command);
    addDomainAndMailname(options);
    options.addSwitch("mail-domain-disabled,D", domainDisabledHelp);
    options.parse(argc, argv);
    const MailnameArguments names(options);
    const EnvironmentPassword password;
    change(names);
    const int mode = password.mode(options.has("mail-domain-disabled"));
    return store(names.mailname.c_str(), names.domain.c_str(), password.text(), mode) == -1 ? 1 : 0;
}

}  // namespace

int addMailnameCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addDomainAndMailname(options);
    options.addOption("disk-quota", po::value<int64_t>(), "disk quota");
    options.parse(argc, argv);
    const MailnameArguments names(options);
    if (options.has("disk-quota"))
        addMailnameWithQuota(names.domain, names.mailname, options.get<int64_t>("disk-quota"));
    else
        addMailname(names.domain, names.mailname);
    return 0;
}

int removeMailnameCommand(const CommandRow& command, int argc, char** argv) {
    const MailnameArguments names = parseDomainAndMailname(command, argc, argv);
    if (remove_mailname_aliases_everywhere(names.mailname.c_str(), names.domain.c_str()) == -1)
        return 1;
    removeMailname(names.domain, names.mailname, REMOVE_MAIL_DIR);
    // The -1 of a failed deletion is passed on: exit status 255.
    return handlers_delete_by_address(nullptr, names.address().c_str());
}

int renameMailnameCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<std::string>(), "domain name", true);
    options.addOption("old-mailname", po::value<std::string>(), "old mailname", true);
    options.addOption("new-mailname", po::value<std::string>(), "new mailname", true);
    options.addSwitch("mail-domain-disabled,D", domainDisabledHelp);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));
    const std::string& oldMailname = checkedMailname(options.get<std::string>("old-mailname"));
    const std::string& newMailname = checkedMailname(options.get<std::string>("new-mailname"));
    // Names that differ only in capitals are one mailname: nothing to rename.
    // Going on would delete its handlers and, without a password, its
    // passwd.db rows, as if they belonged to an old name.
    if (oldMailname == newMailname)
        return 0;

    const EnvironmentPassword password;
    renameMailname(domain, oldMailname, newMailname);
    if (password.found()) {
        // The stored passwords move to the new name, under the domain and its
        // aliases alike; the one of the environment is not stored. A -1 is
        // passed on: exit status 255.
        if (rename_mailname_everywhere(oldMailname.c_str(), newMailname.c_str(), domain.c_str()) == -1)
            return -1;
    } else if (remove_mailname_everywhere(oldMailname.c_str(), domain.c_str()) == -1) {
        return 1;
    }
    int result = handlers_clone_address(nullptr, oldMailname.c_str(), domain.c_str(),
                                        newMailname.c_str(), domain.c_str());
    result |= handlers_delete_by_address(nullptr, (oldMailname + "@" + domain).c_str());
    return result;
}

int addMailboxCommand(const CommandRow& command, int argc, char** argv) {
    return storePasswordCommand(
        command, argc, argv, set_password_everywhere,
        [](const MailnameArguments& names) { addMailbox(names.domain, names.mailname); });
}

int removeMailboxCommand(const CommandRow& command, int argc, char** argv) {
    const MailnameArguments names = parseDomainAndMailname(command, argc, argv);
    removeMailbox(names.domain, names.mailname);
    return remove_mailname_aliases_everywhere(names.mailname.c_str(), names.domain.c_str()) == -1 ? 1
                                                                                                  : 0;
}

int getMailboxSizeCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addSwitch("in-blocks", "count result in blocks rather than bytes");
    addDomainAndMailname(options);
    options.parse(argc, argv);
    const MailnameArguments names(options);
    const int64_t size =
        get_mbox_size(names.mailname.c_str(), names.domain.c_str(), options.has("in-blocks") ? 1 : 0);
    if (size < 0)
        return 1;
    std::cout << size << std::flush;
    return 0;
}

int setPasswordCommand(const CommandRow& command, int argc, char** argv) {
    return storePasswordCommand(
        command, argc, argv, set_password_with_aliases, [](const MailnameArguments&) {});
}

int setMailboxDiskQuotaCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addDomainAndMailname(options);
    options.addOption("disk-quota", po::value<int64_t>(), "disk quota", true);
    options.parse(argc, argv);
    const MailnameArguments names(options);
    storeMailboxQuota(getMailUser(), names.domain, names.mailname,
                      options.get<int64_t>("disk-quota"));
    return 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
