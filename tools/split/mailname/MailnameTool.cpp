/*
 * Binds each command of mxadm-mailname to its help texts and handler in one constant table, and
 * starts a run over that table. The same rows serve the help output and the dispatch, so a command
 * added here gets both at once. A run first switches the library's lookups to the session mail
 * data and then hands the arguments to runSplitCommand, which works from the table. The handler
 * receives its own row and builds its options from it, then obtains the session data if it needs
 * them and runs its steps.
 */
#include "tools/split/mailname/MailnameTool.h"

#include "tools/common/CommandTexts.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/mailname/MailnameCommands.h"
#include "tools/split/mailname/DomainRename.h"
#include "tools/split/mailname/MailnameDomainCommands.h"
#include "tools/split/session/SessionMailDb.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// Row order is display order, and withHelpRows puts the help rows after these. commandRow takes
// the texts shared through command_texts, mostly with a usage text of this tool that adds the
// session options; a braced row spells out all its texts itself. Rows with a MailnameOptions set
// hand the handler its own options that way. The rows from "--add-domain" to
// "--rename-domain-alias" name no set: the handlers in MailnameDomainCommands.cpp declare theirs
// in code, so a changed option there means editing both the handler and the usage text here.
constexpr auto rows = withHelpRows<mailnameHelpTable, kWithStdinHelp>({
    commandRow(command_texts::addMailname,
     "--add-mailname --domain-name=<domain_name> --mailname=<mail_name> [--disk-quota=<quota>]\n\t[--default-domain-quota=<quota>] [--wait-stdin]",
     addMailnameCommand, MailnameOptions::newMailname),
    {"--remove-mailname",
     "--domain-name=<domain_name> --mailname=<mail_name>",
     "removes mailname from the mail domain",
     "remove a mailname",
     "--remove-mailname --domain-name=<domain_name> --mailname=<mail_name>\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeMailnameCommand,
     MailnameOptions::domainAndMailname},
    commandRow(command_texts::renameMailname,
     "--rename-mailname --domain-name=<domain_name> --old-mailname=<old_mail_name> --new-mailname=<new_mail_name> [--mail-domain-disabled|-D]\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD",
     renameMailnameCommand, MailnameOptions::renamedMailname),
    commandRow(command_texts::addMailbox,
     "--add-mailbox --domain-name=<domain_name> --mailname=<mail_name> [--mail-domain-disabled|-D]\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD",
     addMailboxCommand, MailnameOptions::password),
    commandRow(command_texts::removeMailbox,
     "--remove-mailbox --domain-name=<domain_name> --mailname=<mail_name>\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeMailboxCommand, MailnameOptions::domainAndMailname),
    commandRow(command_texts::setPassword,
     "--set-password --domain-name=<domain_name> --mailname=<mail_name> [--mail-domain-disabled|-D]\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD",
     setPasswordCommand, MailnameOptions::password),
    commandRow(command_texts::addAlias,
     "--add-alias --domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     addAliasCommand, MailnameOptions::alias),
    commandRow(command_texts::removeAlias,
     "--remove-alias --domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeAliasCommand, MailnameOptions::alias),
    commandRow(command_texts::addDomain,
     "--add-domain --domain-name=<domain> [--disk-quota=quota] [--wait-stdin]",
     addDomainCommand),
    commandRow(command_texts::removeDomain,
     "--remove-domain --domain-name=<domain>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     removeDomainCommand),
    {"--rename-domain",
     "--old-domain-name=<domain> --new-domain-name=<domain>",
     "renames mail domain",
     "rename a domain",
     "--rename-domain --old-domain-name=<domain> --new-domain-name=<domain>",
     renameDomainCommand},
    commandRow(command_texts::turnOnDomain,
     "--turn-on-domain --domain-name=<domain>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     turnOnDomainCommand),
    commandRow(command_texts::turnOffDomain,
     "--turn-off-domain --domain-name=<domain>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     turnOffDomainCommand),
    commandRow(command_texts::addDomainAlias,
     "--add-domain-alias --domain-name=<domain_name> --domain-alias-name=<domain_alias_name> <--set-bounce 'text'| --set-catchall 'email' | --set-reject>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     addDomainAliasCommand),
    commandRow(command_texts::delDomainAlias, delDomainAliasCommand),
    commandRow(command_texts::renameDomainAlias,
     "--rename-domain-alias --domain-name=<domain_name> --old-domain-alias-name=<old_domain_alias_name> --new-domain-alias-name=<new_domain_alias_name> <--set-bounce 'text'| --set-catchall 'email' | --set-reject>\n\t[--domain-aliases=<alias1,alias2,...> --mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]",
     renameDomainAliasCommand),
    commandRow(command_texts::getMailboxSize, getMailboxSizeCommand, MailnameOptions::mailboxSize),
    commandRow(command_texts::setMailboxDiskQuota,
     "--set-mailbox-disk-quota --domain-name=<domain_name> --mailname=<mail_name> --disk-quota=<quota>\n\t[--default-domain-quota=<quota>] [--wait-stdin]",
     setMailboxDiskQuotaCommand, MailnameOptions::mailboxQuota),
    commandRow(command_texts::setDomainDiskQuota,
     "--set-domain-disk-quota --domain-name=<domain> --disk-quota=quota\n\t[--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>] [--wait-stdin]\n\tSpecify only mailnames without personal quota via --mail-addresses.",
     setDomainDiskQuotaCommand, MailnameOptions::domainQuota),
});

}  // namespace

// The header declares this table extern, which gives the constant external linkage and lets
// withHelpRows name it above, before it is defined: the help rows refer to the table that contains
// them. The table only points at rows, which has static storage and so stays valid for the whole
// run. The size is taken from rows after the help rows were added, so a new command needs no count
// changed by hand.
const CommandTable mailnameHelpTable = {rows.data(), rows.size()};

// The lookup switch is made once here, for whichever command follows, because the handlers in
// MailnameCommands.cpp and MailnameDomainCommands.cpp do not make it themselves. It has to come
// before the dispatch: a handler goes on to its library steps within that call, and their lookups
// would otherwise not be answered from the session data.
int dispatchMailnameCommand(int argc, char** argv) {
    // The library's panel-data lookups answer from the session mail data
    // of the command, never from the panel database.
    session_mail_db_serve_lookups();
    // The arguments go on unchanged, and the handler parses them again in full with its own
    // options. For "--add-alias" the matching row leads to addAliasCommand, whose options start
    // from the set MailnameOptions::alias named in that row.
    return runSplitCommand(mailnameHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
