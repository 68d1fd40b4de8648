#include "tools/split/mailname/MailnameTool.h"

#include "tools/split/frame/HelpCommands.h"
#include "tools/split/mailname/MailnameCommands.h"
#include "tools/split/mailname/DomainRename.h"
#include "tools/split/mailname/MailnameDomainCommands.h"
#include "tools/split/session/SessionMailDb.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// A command whose handler is not part of the tool yet has none.
const CommandRow rows[] = {
    {"--add-mailname",
     "--domain-name=<domain_name> --mailname=<mail_name> [--disk-quota=<quota>]",
     "adds mailname to the mail domain. Optionally sets the mailbox quota",
     "add a mailname",
     "--add-mailname --domain-name=<domain_name> --mailname=<mail_name> [--disk-quota=<quota>]\n\t[--default-domain-quota=<quota>] [--wait-stdin]",
     addMailnameCommand},
    {"--remove-mailname",
     "--domain-name=<domain_name> --mailname=<mail_name>",
     "removes mailname from the mail domain",
     "remove a mailname",
     "--remove-mailname --domain-name=<domain_name> --mailname=<mail_name>\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeMailnameCommand},
    {"--rename-mailname",
     "--domain-name=<domain_name> --old-mailname=<old_mail_name> --new-mailname=<new_mail_name>",
     "renames a mailname in the mail domain. Optionally sets the mailbox password.",
     "rename a mailname",
     "--rename-mailname --domain-name=<domain_name> --old-mailname=<old_mail_name> --new-mailname=<new_mail_name> [--mail-domain-disabled|-D]\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD",
     renameMailnameCommand},
    {"--add-mailbox",
     "--domain-name=<domain_name> --mailname=<mail_name>",
     "adds a mailbox for a given mailname. Sets the mailbox password.",
     "add mailname's mailbox",
     "--add-mailbox --domain-name=<domain_name> --mailname=<mail_name> [--mail-domain-disabled|-D]\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD",
     addMailboxCommand},
    {"--remove-mailbox",
     "--domain-name=<domain_name> --mailname=<mail_name>",
     "removes a mailbox for a given mailname",
     "remove mailname's mailbox",
     "--remove-mailbox --domain-name=<domain_name> --mailname=<mail_name>\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeMailboxCommand},
    {"--set-password",
     "--domain-name=<domain_name> --mailname=<mail_name>",
     "sets the password for a mailname",
     "set mailname's password",
     "--set-password --domain-name=<domain_name> --mailname=<mail_name> [--mail-domain-disabled|-D]\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD",
     setPasswordCommand},
    {"--add-alias",
     "--domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>",
     "adds an alias for mailname",
     "add alias for a given mailname",
     "--add-alias --domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     addAliasCommand},
    {"--remove-alias",
     "--domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>",
     "removes an alias for mailname",
     "remove alias for a given mailname",
     "--remove-alias --domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeAliasCommand},
    {"--add-domain",
     "--domain-name=<domain_name> [--disk-quota=<quota>]",
     "adds mail domain",
     "add a domain",
     "--add-domain --domain-name=<domain> [--disk-quota=quota] [--wait-stdin]",
     addDomainCommand},
    {"--remove-domain",
     "--domain-name=<domain_name>",
     "removes mail domain",
     "remove a domain",
     "--remove-domain --domain-name=<domain>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeDomainCommand},
    {"--rename-domain",
     "--old-domain-name=<domain> --new-domain-name=<domain>",
     "renames mail domain",
     "rename a domain",
     "--rename-domain --old-domain-name=<domain> --new-domain-name=<domain>",
     renameDomainCommand},
    {"--turn-on-domain",
     "--domain-name=<domain_name>",
     "enables mail domain",
     "enable a domain",
     "--turn-on-domain --domain-name=<domain>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     turnOnDomainCommand},
    {"--turn-off-domain",
     "--domain-name=<domain_name>",
     "disables mail domain",
     "disable a domain",
     "--turn-off-domain --domain-name=<domain>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     turnOffDomainCommand},
    {"--add-domain-alias",
     "--domain-name=<domain_name> --domain-alias-name=<domain_alias_name>",
     "adds alias for <domain_name>",
     "add a domain alias",
     "--add-domain-alias --domain-name=<domain_name> --domain-alias-name=<domain_alias_name> <--set-bounce 'text'| --set-catchall 'email' | --set-reject>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     addDomainAliasCommand},
    {"--del-domain-alias",
     "--domain-name=<domain_name> --domain-alias-name=<domain_alias_name>",
     "removes alias for <domain_name>",
     "remove a domain alias",
     "--del-domain-alias --domain-name=<domain_name> --domain-alias-name=<domain_alias_name>",
     delDomainAliasCommand},
    {"--rename-domain-alias",
     "--domain-name=<domain_name> --old-domain-alias-name=<old_domain_alias_name> --new-domain-alias-name=<new_domain_alias_name>",
     "renames alias for <domain_name>",
     "rename a given domain alias",
     "--rename-domain-alias --domain-name=<domain_name> --old-domain-alias-name=<old_domain_alias_name> --new-domain-alias-name=<new_domain_alias_name> <--set-bounce 'text'| --set-catchall 'email' | --set-reject>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     renameDomainAliasCommand},
    {"--get-mailbox-size",
     "[--in-blocks] --domain-name=<domain_name> --mailname=<mail_name>",
     "returns the size of mailbox for a mailname",
     "get mailbox size",
     "--get-mailbox-size [--in-blocks] --domain-name=<domain_name> --mailname=<mail_name>",
     getMailboxSizeCommand},
    {"--set-mailbox-disk-quota",
     "--domain-name=<domain_name> --mailname=<mail_name> --disk-quota=<quota>",
     "sets the disk quota for a mailbox. Negative quota == Unlimited",
     "set mailbox disk quota",
     "--set-mailbox-disk-quota --domain-name=<domain_name> --mailname=<mail_name> --disk-quota=<quota>\n\t[--default-domain-quota=<quota>] [--wait-stdin]",
     setMailboxDiskQuotaCommand},
    {"--set-domain-disk-quota",
     "--domain-name=<domain_name> --disk-quota=<quota>",
     "sets a disk space quota to a mail domain. Negative quota == Unlimited",
     "set a domain disk quota",
     "--set-domain-disk-quota --domain-name=<domain> --disk-quota=quota\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n\tSpecify only mailnames without personal quota via --mail-addresses.",
     setDomainDiskQuotaCommand},
    helpCommandsRow<mailnameHelpTable>(),
    helpLegacyRow<mailnameHelpTable>(),
    helpStdinRow(),
    helpRow(),
};

}  // namespace

const CommandTable mailnameHelpTable = {rows, sizeof rows / sizeof rows[0]};

int dispatchMailnameCommand(int argc, char** argv) {
    // The library's panel-data lookups answer from the session mail data
    // of the command, never from the panel database.
    session_mail_db_serve_lookups();
    return runSplitCommand(mailnameHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
