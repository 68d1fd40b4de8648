// Mailname commands: a mail account of a domain, its mailbox, password and quota.
#include "tools/mxadm/MxadmCommands.h"

#include <stdint.h>

#include <string>

#include "mail/MailStorage.h"
#include "mail/MailnameManager.h"
#include "tools/common/MailnameSteps.h"
#include "tools/common/options/NameChecks.h"
#include "tools/common/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// The domain's ASCII form and the mailname, both checked.
struct MailnameArguments {
    // Members are initialised in the order they are declared, so the domain is checked before the
    // mailname; swapping these two lines would swap the checks too.
    std::string domain;
    std::string mailname;

    // Needs options that have already been parsed, since both names are read from them here. The
    // results are held as strings of their own, so the object can outlive the options, as
    // parseDomainAndMailname relies on.
    explicit MailnameArguments(const CommandOptions& options)
        : domain(checkedDomainName(options.get<std::string>("domain-name"))),
          mailname(checkedMailname(options.get<std::string>("mailname"))) {}
};

// Parses a command whose row declares its options.
MailnameArguments parseDomainAndMailname(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    return MailnameArguments(options);
}

// The two password commands (MailnameOptions::password): parses the
// options, takes the password out of the environment and runs steps on the
// checked names.
int passwordCommand(const CommandRow& command, int argc, char** argv,
                    int (*steps)(const std::string&, const std::string&, const EnvironmentPassword&, bool)) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const MailnameArguments names(options);
    // Built only after both names have passed their checks, and kept alive until the steps return
    // because they receive it by reference.
    const EnvironmentPassword password;
    return steps(names.domain, names.mailname, password, options.has("mail-domain-disabled"));
}

}  // namespace

int addMailnameCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const MailnameArguments names(options);
    // The test is for presence, not value: "--disk-quota 0" still goes to addMailnameWithQuota
    // with 0, and only leaving the option out leads to addMailname.
    if (options.has("disk-quota"))
        addMailnameWithQuota(names.domain, names.mailname, options.get<int64_t>("disk-quota"));
    else
        addMailname(names.domain, names.mailname);
    return 0;
}

int removeMailnameCommand(const CommandRow& command, int argc, char** argv) {
    const MailnameArguments names = parseDomainAndMailname(command, argc, argv);
    return removeMailnameSteps(names.domain, names.mailname);
}

// Both mailnames are taken within the one domain, and all three names are checked before the steps
// start.
int renameMailnameCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(options.get<std::string>("domain-name"));
    const std::string oldMailname = checkedMailname(options.get<std::string>("old-mailname"));
    const std::string newMailname = checkedMailname(options.get<std::string>("new-mailname"));
    const EnvironmentPassword password;
    // The steps are told only whether a password was found in the environment, not the password
    // itself.
    return renameMailnameSteps(domain, oldMailname, newMailname, password.found());
}

// Shares its whole path with setPasswordCommand; the two differ only in the steps function handed
// to passwordCommand.
int addMailboxCommand(const CommandRow& command, int argc, char** argv) {
    return passwordCommand(command, argc, argv, addMailboxSteps);
}

int removeMailboxCommand(const CommandRow& command, int argc, char** argv) {
    const MailnameArguments names = parseDomainAndMailname(command, argc, argv);
    return removeMailboxSteps(names.domain, names.mailname);
}

int getMailboxSizeCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const MailnameArguments names(options);
    // "in-blocks" acts as a switch: only its presence is passed on.
    return mailboxSizeSteps(names.domain, names.mailname, options.has("in-blocks"));
}

int setPasswordCommand(const CommandRow& command, int argc, char** argv) {
    return passwordCommand(command, argc, argv, setPasswordSteps);
}

int setMailboxDiskQuotaCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const MailnameArguments names(options);
    // Unlike in addMailnameCommand, the quota is read without a has() test, so this relies on the
    // parse having supplied a value.
    storeMailboxQuota(getMailUser(), names.domain, names.mailname,
                      options.get<int64_t>("disk-quota"));
    return 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
