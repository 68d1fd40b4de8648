// The mailname, mailbox, alias and quota commands of mxadm-mailname over the
// steps they share with mxadm (tools/common/MailnameSteps.h). The
// names reach the steps as the option types left them: the domain in ASCII,
// every name folded and checked. The session mail data are obtained after
// the parse and before the password is taken and the first change is made.
#include "tools/split/mailname/MailnameCommands.h"

#include <stdint.h>

#include <iostream>
#include <string>

#include "foundation/syslib/str_util.h"
#include "mail/MailStorage.h"
#include "mail/MailnameManager.h"
#include "mail/authdb/auth_db.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/common/MailnameSteps.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/split/options/NameOptionTypes.h"
#include "tools/split/session/SessionMailData.h"
#include "tools/split/session/SessionMailDb.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

using postfix::addMailAlias;
using postfix::addMailname;
using postfix::addMailnameWithQuota;
using postfix::mxadm_commands::EnvironmentPassword;

// The session options of the commands that need a domain's aliases or its
// mailnames, and of those that need the default quota.
const unsigned kAddressOptions = kDomainAliasesOption | kMailAddressesOption | kWaitStdinOption;
const unsigned kQuotaOptions = kDefaultDomainQuotaOption | kWaitStdinOption;

const std::string& domainOf(const CommandOptions& options) {
    return options.get<DomainNameTOpt>("domain-name").value;
}

const std::string& nameOf(const CommandOptions& options, const char* name) {
    return options.get<MailNameTOpt>(name).value;
}

// Runs action with the session data of the parsed options in place, the
// domain and (when not empty) the mailname given to the builders; the data
// are freed when it ends, also when it throws.
template <typename Action>
int withSessionData(const CommandOptions& options, const std::string& domain, const std::string& mailname,
                    bool needed, Action action) {
    SessionMailData data(options);
    data.withDomain(domain);
    if (!mailname.empty())
        data.withMailname(mailname);
    SessionMailDbScope scope(data, needed);
    return action();
}

// A command on the domain and mailname (and, for the password commands,
// the switch mail-domain-disabled: its row's options) that takes the
// session data of sessionOptions and needs them: parses, obtains the data
// and runs steps(options, domain, mailname).
template <typename Steps>
int mailnameCommand(const CommandRow& command, int argc, char** argv, unsigned sessionOptions, Steps steps) {
    CommandOptions options(command);
    addSessionMailOptions(options, sessionOptions);
    options.parse(argc, argv);
    const std::string& domain = domainOf(options);
    const std::string& mailname = nameOf(options, "mailname");
    return withSessionData(options, domain, mailname, true, [&] { return steps(options, domain, mailname); });
}

int mailnameCommand(const CommandRow& command, int argc, char** argv,
                    int (*steps)(const std::string&, const std::string&)) {
    return mailnameCommand(command, argc, argv, kAddressOptions,
                           [steps](const CommandOptions&, const std::string& domain, const std::string& mailname) {
                               return steps(domain, mailname);
                           });
}

// The two password commands: the password is taken out of the environment
// once the session data are there.
int passwordCommand(const CommandRow& command, int argc, char** argv,
                    int (*steps)(const std::string&, const std::string&, const EnvironmentPassword&, bool)) {
    return mailnameCommand(
        command, argc, argv, kAddressOptions,
        [steps](const CommandOptions& options, const std::string& domain, const std::string& mailname) {
            const EnvironmentPassword password;
            return steps(domain, mailname, password, options.has("mail-domain-disabled"));
        });
}

// The declarations and names of the two alias commands, the alias one of
// the mailname's aliases in the session data.
struct AliasCommand {
    CommandOptions options;
    std::string domain;
    std::string mailname;
    std::string alias;

    AliasCommand(const CommandRow& command, int argc, char** argv) : options(command) {
        addSessionMailOptions(options, kAddressOptions);
        options.parse(argc, argv);
        domain = domainOf(options);
        mailname = nameOf(options, "mailname");
        alias = nameOf(options, "alias");
    }

    SessionMailData sessionData() const {
        SessionMailData data(options);
        data.withDomain(domain).withMailname(mailname).withMailAlias(alias);
        return data;
    }
};

// What standard error is told when the copy for one address failed.
void reportCloneFailure(const char* what, const std::string& alias, const std::string& domain, bool newline) {
    std::cerr << "Unable to clone " << what << " for " << alias << "@" << domain << (newline ? "\n" : "")
              << std::flush;
}

}  // namespace

int addMailnameCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addSessionMailOptions(options, kQuotaOptions);
    options.parse(argc, argv);
    const std::string& domain = domainOf(options);
    const std::string& mailname = nameOf(options, "mailname");
    const bool quotaGiven = options.has("disk-quota");

    // Only the mailbox that gets the domain's quota needs the data.
    return withSessionData(options, domain, mailname, !quotaGiven, [&] {
        if (quotaGiven)
            addMailnameWithQuota(domain, mailname, options.get<int64_t>("disk-quota"));
        else
            addMailname(domain, mailname);
        return 0;
    });
}

int removeMailnameCommand(const CommandRow& command, int argc, char** argv) {
    return mailnameCommand(command, argc, argv, postfix::mxadm_commands::removeMailnameSteps);
}

int renameMailnameCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addSessionMailOptions(options, kAddressOptions);
    options.parse(argc, argv);
    const std::string& domain = domainOf(options);
    const std::string& oldMailname = nameOf(options, "old-mailname");
    const std::string& newMailname = nameOf(options, "new-mailname");

    return withSessionData(options, domain, oldMailname, true, [&] {
        const EnvironmentPassword password;
        return postfix::mxadm_commands::renameMailnameSteps(domain, oldMailname, newMailname, password.found());
    });
}

int addMailboxCommand(const CommandRow& command, int argc, char** argv) {
    return passwordCommand(command, argc, argv, postfix::mxadm_commands::addMailboxSteps);
}

int removeMailboxCommand(const CommandRow& command, int argc, char** argv) {
    return mailnameCommand(command, argc, argv, postfix::mxadm_commands::removeMailboxSteps);
}

int setPasswordCommand(const CommandRow& command, int argc, char** argv) {
    return passwordCommand(command, argc, argv, postfix::mxadm_commands::setPasswordSteps);
}

int addAliasCommand(const CommandRow& command, int argc, char** argv) {
    const AliasCommand names(command, argc, argv);
    const std::string& domain = names.domain;
    const std::string& mailname = names.mailname;
    const std::string& alias = names.alias;
    const SessionMailData data = names.sessionData();
    SessionMailDbScope scope(data, true);

    addMailAlias(domain, mailname, alias);
    // The alias's passwd.db records under the domain and its aliases are one
    // change: a kill leaves all of them or none.
    AuthDbChangeScope change;
    if (!change.open() ||
        auth_db_copy_user(mailname.c_str(), domain.c_str(), alias.c_str(), domain.c_str()) == -1)
        return 1;
    char** domainAliases = nullptr;
    if (get_domaliases_by_domain(nullptr, &domainAliases, domain.c_str()) != 0)
        return 1;
    int result = 0;
    for (char** each = domainAliases; each != nullptr && *each != nullptr; ++each) {
        const std::string domainAlias = *each;
        if (auth_db_copy_user(alias.c_str(), domain.c_str(), alias.c_str(), domainAlias.c_str()) == -1) {
            reportCloneFailure("auth record", alias, domainAlias, true);
            result = 1;
        }
        if (handlers_clone_address(nullptr, mailname.c_str(), domain.c_str(), alias.c_str(),
                                   domainAlias.c_str()) != 0) {
            reportCloneFailure("mail handlers", alias, domainAlias, false);
            result = 1;
        }
    }
    strarray_free(domainAliases);
    if (!change.finish())
        result = 1;
    if (handlers_clone_address(nullptr, mailname.c_str(), domain.c_str(), alias.c_str(), domain.c_str()) != 0) {
        reportCloneFailure("mail handlers", alias, domain, false);
        result = 1;
    }
    return result;
}

int removeAliasCommand(const CommandRow& command, int argc, char** argv) {
    const AliasCommand names(command, argc, argv);
    const SessionMailData data = names.sessionData();
    SessionMailDbScope scope(data, true);
    return postfix::mxadm_commands::removeMailAliasSteps(names.domain, names.mailname, names.alias);
}

int getMailboxSizeCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    return postfix::mxadm_commands::mailboxSizeSteps(domainOf(options), nameOf(options, "mailname"),
                                                     options.has("in-blocks"));
}

int setMailboxDiskQuotaCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addSessionMailOptions(options, kQuotaOptions);
    options.parse(argc, argv);
    const std::string& domain = domainOf(options);
    const std::string& mailname = nameOf(options, "mailname");
    const int64_t quota = options.get<int64_t>("disk-quota");

    // Only a negative quota, which gives the mailbox the domain's quota,
    // needs the data: any other works without the bracketed options.
    return withSessionData(options, domain, mailname, quota < 0, [&] {
        storeMailboxQuota(getMailUser(), domain, mailname, quota);
        return 0;
    });
}

int setDomainDiskQuotaCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addSessionMailOptions(options, kAddressOptions);
    options.parse(argc, argv);
    const std::string& domain = domainOf(options);

    return withSessionData(options, domain, std::string(), true, [&] {
        storeDomainQuota(getMailUser(), domain, options.get<int64_t>("disk-quota"));
        return 0;
    });
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
