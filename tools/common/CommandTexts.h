/*
 * Holds command words and help texts as compile-time constants and turns them into rows of a
 * tool's command table. Each constant is a CommandTexts filled by position; a table hands it, with
 * the tool's own handler, to one of the commandRow overloads and gets a CommandRow back. The
 * overloads differ in what the tool replaces: nothing, the usage text, or the options caption and
 * the usage text. Nothing here parses options or compares a text with the options a handler
 * declares, so a change of syntax has to be made in both places.
 */
#ifndef HALVO_TOOLS_COMMON_COMMANDTEXTS_H
#define HALVO_TOOLS_COMMON_COMMANDTEXTS_H

// The texts of the commands that mxadm and a split tool both list with the
// same syntax and help text: each written once here, and both tools' tables
// take their rows from it:
//     commandRow(command_texts::addBadmailfrom, addBadmailfromCommand)
// or, for a command whose row names its options,
//     commandRow(command_texts::addWhitelist, addWhitelistCommand, addWhitelistOptions)
// A tool whose own help of the command ("--help" after the command word)
// says other words keeps them and passes them beside the shared texts. A
// command whose listing differs between the tools is not here; each table
// writes its row itself.

#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace command_texts {

// What CommandRow holds besides the handler, in its order.
struct CommandTexts {
    // The command word with its leading dashes. Each usage text that is not null starts with the
    // same word, so renaming a command means changing both strings.
    const char* name;
    // The arguments alone, without the command word, unlike usage.
    const char* syntax;
    const char* description;
    // Null together with usage in constants such as features, so whoever reads the two has to
    // allow for null before using them as strings.
    const char* optionsCaption;
    const char* usage;
};

// The row of `texts` with its handler and the options it declares, if any.
constexpr postfix::mxadm_commands::CommandRow commandRow(const CommandTexts& texts,
                                                         postfix::mxadm_commands::CommandHandler handler,
                                                         postfix::mxadm_commands::OptionsDeclaration options = nullptr) {
    // The texts of the constants below are string literals, which live as long as the program, so
    // the pointers handed over here do not go stale. A command that declares no options leaves the
    // last value null.
    return {texts.name, texts.syntax, texts.description, texts.optionsCaption, texts.usage, handler, options};
}

// The same row with a usage text of the tool's own.
constexpr postfix::mxadm_commands::CommandRow commandRow(const CommandTexts& texts, const char* usage,
                                                         postfix::mxadm_commands::CommandHandler handler,
                                                         postfix::mxadm_commands::OptionsDeclaration options = nullptr) {
    // Here texts.usage gives way to the argument, while the other four texts stay shared. With
    // four arguments, the type of the third chooses between this overload and the next:
    // commandRow(t, "u", handler, options) comes here, and commandRow(t, "c", "u", handler) goes
    // to the next.
    return {texts.name, texts.syntax, texts.description, texts.optionsCaption, usage, handler, options};
}

// The same row with an options caption and a usage text of the tool's own.
constexpr postfix::mxadm_commands::CommandRow commandRow(const CommandTexts& texts, const char* optionsCaption,
                                                         const char* usage,
                                                         postfix::mxadm_commands::CommandHandler handler) {
    // Six values instead of seven: this form accepts no OptionsDeclaration, so a command that
    // needs a caption of its own and also declares options cannot be built with it. Caption and
    // usage are both plain strings, so the compiler does not notice when a caller swaps them.
    return {texts.name, texts.syntax, texts.description, optionsCaption, usage, handler};
}

// The five strings are matched to the members by position and all have the same type, so two in
// the wrong order still compile and show only as wrong help. Being inline, each constant is one
// object for the whole program, however many sources include the header.
inline constexpr CommandTexts addMailname = {
    "--add-mailname",
    "--domain-name=<domain_name> --mailname=<mail_name> [--disk-quota=<quota>]",
    "adds mailname to the mail domain. Optionally sets the mailbox quota",
    "add a mailname",
    "--add-mailname --domain-name=<domain_name> --mailname=<mail_name> [--disk-quota=<quota>]"};

// The last three literals have no comma between them and are joined into one usage text of three
// lines; a comma added there would make too many initializers. The eight spaces after each \n
// indent the continuation lines.
inline constexpr CommandTexts renameMailname = {
    "--rename-mailname",
    "--domain-name=<domain_name> --old-mailname=<old_mail_name> --new-mailname=<new_mail_name>",
    "renames a mailname in the mail domain. Optionally sets the mailbox password.",
    "rename a mailname",
    "--rename-mailname --domain-name=<domain_name> --old-mailname=<old_mail_name> --new-mailname=<new_mail_name> [--mail-domain-disabled|-D]\n"
        "        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n"
        "        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD"};

// The usage names [--mail-domain-disabled|-D], which the shorter syntax text leaves out. No option
// carries the password: the help points to one environment variable for the plain form and another
// for the crypted one.
inline constexpr CommandTexts addMailbox = {
    "--add-mailbox",
    "--domain-name=<domain_name> --mailname=<mail_name>",
    "adds a mailbox for a given mailname. Sets the mailbox password.",
    "add mailname's mailbox",
    "--add-mailbox --domain-name=<domain_name> --mailname=<mail_name> [--mail-domain-disabled|-D]\n"
        "        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n"
        "        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD"};

inline constexpr CommandTexts removeMailbox = {
    "--remove-mailbox",
    "--domain-name=<domain_name> --mailname=<mail_name>",
    "removes a mailbox for a given mailname",
    "remove mailname's mailbox",
    "--remove-mailbox --domain-name=<domain_name> --mailname=<mail_name>"};

// The switch --in-blocks is in brackets because it may be left out; it selects the unit of the
// size that is reported.
inline constexpr CommandTexts getMailboxSize = {
    "--get-mailbox-size",
    "[--in-blocks] --domain-name=<domain_name> --mailname=<mail_name>",
    "returns the size of mailbox for a mailname",
    "get mailbox size",
    "--get-mailbox-size [--in-blocks] --domain-name=<domain_name> --mailname=<mail_name>"};

// Shares its two password lines word for word with renameMailname and addMailbox, but as separate
// literals: a changed variable name has to be edited in all three.
inline constexpr CommandTexts setPassword = {
    "--set-password",
    "--domain-name=<domain_name> --mailname=<mail_name>",
    "sets the password for a mailname",
    "set mailname's password",
    "--set-password --domain-name=<domain_name> --mailname=<mail_name> [--mail-domain-disabled|-D]\n"
        "        The noncrypted password is transferred in the environment variable OXA_PASSWORD,\n"
        "        or crypted password is transferred in the environment variable OXA_CRYPTED_PASSWORD"};

// The quota is mandatory here, while addMailname shows it in brackets. A negative number such as
// -1 stands for no limit, as the description tells the user.
inline constexpr CommandTexts setMailboxDiskQuota = {
    "--set-mailbox-disk-quota",
    "--domain-name=<domain_name> --mailname=<mail_name> --disk-quota=<quota>",
    "sets the disk quota for a mailbox. Negative quota == Unlimited",
    "set mailbox disk quota",
    "--set-mailbox-disk-quota --domain-name=<domain_name> --mailname=<mail_name> --disk-quota=<quota>"};

inline constexpr CommandTexts addRedirect = {
    "--add-redirect",
    "--domain-name=<domain_name> --mailname=<mail_name> --redirect-email=<email>",
    "adds mail redirect from the mailname",
    "add a redirect",
    "--add-redirect --domain-name=<domain_name> --mailname=<mail_name> --redirect-email=<email>"};

// Takes the target address as well as the mailname, since it removes one given redirect and not
// all that the mailname has.
inline constexpr CommandTexts removeRedirect = {
    "--remove-redirect",
    "--domain-name=<domain_name> --mailname=<mail_name> --redirect-email=<email>",
    "removes mail redirect from the mailname",
    "remove a given redirect",
    "--remove-redirect --domain-name=<domain_name> --mailname=<mail_name> --redirect-email=<email>"};

// The usage shows an optional --domain-alias-name that the syntax text does not have, so the two
// strings cannot be derived from each other.
inline constexpr CommandTexts addAlias = {
    "--add-alias",
    "--domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>",
    "adds an alias for mailname",
    "add alias for a given mailname",
    "--add-alias --domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias> [--domain-alias-name=<domain_alias_name>]"};

inline constexpr CommandTexts removeAlias = {
    "--remove-alias",
    "--domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>",
    "removes an alias for mailname",
    "remove alias for a given mailname",
    "--remove-alias --domain-name=<domain_name> --mailname=<mail_name> --alias=<email_alias>"};

// The quota may be left out, which is not the same as giving some number: addDomainSteps then
// calls addDomain instead of addDomainWithQuota.
inline constexpr CommandTexts addDomain = {
    "--add-domain",
    "--domain-name=<domain_name> [--disk-quota=<quota>]",
    "adds mail domain",
    "add a domain",
    "--add-domain --domain-name=<domain> [--disk-quota=quota]"};

inline constexpr CommandTexts removeDomain = {
    "--remove-domain",
    "--domain-name=<domain_name>",
    "removes mail domain",
    "remove a domain",
    "--remove-domain --domain-name=<domain>"};

// This command and turnOffDomain correspond to the two values of `on` in switchDomainSteps, so
// their texts should stay a matching pair.
inline constexpr CommandTexts turnOnDomain = {
    "--turn-on-domain",
    "--domain-name=<domain_name>",
    "enables mail domain",
    "enable a domain",
    "--turn-on-domain --domain-name=<domain>"};

inline constexpr CommandTexts turnOffDomain = {
    "--turn-off-domain",
    "--domain-name=<domain_name>",
    "disables mail domain",
    "disable a domain",
    "--turn-off-domain --domain-name=<domain>"};

// Follows the same convention as setMailboxDiskQuota, a negative quota meaning unlimited, but for
// the domain as a whole.
inline constexpr CommandTexts setDomainDiskQuota = {
    "--set-domain-disk-quota",
    "--domain-name=<domain_name> --disk-quota=<quota>",
    "sets a disk space quota to a mail domain. Negative quota == Unlimited",
    "set a domain disk quota",
    "--set-domain-disk-quota --domain-name=<domain> --disk-quota=quota"};

inline constexpr CommandTexts addBadmailfrom = {
    "--add-badmailfrom",
    "--domain-name=<domain_name>",
    "adds mail domain to the blacklist",
    "add a badmailfrom",
    "--add-badmailfrom --domain-name=<domain>"};

inline constexpr CommandTexts removeBadmailfrom = {
    "--remove-badmailfrom",
    "--domain-name=<domain_name>",
    "removes mail domain from the blacklist",
    "remove a badmailfrom",
    "--remove-badmailfrom --domain-name=<domain>"};

// The first of the commands for mail to a mailname that does not exist: it is bounced here,
// forwarded by setCatchall and rejected by setReject. The phrase is optional, whereas setCatchall
// cannot do without its address.
inline constexpr CommandTexts setBounce = {
    "--set-bounce",
    "--domain-name=<domain_name> [--phrase=<phrase>]",
    "letters sent to a nonexistent mailname, are bounced with this phrase",
    "set a domain bounce",
    "--set-bounce --domain-name=<domain_name> [--phrase=<phrase>]"};

inline constexpr CommandTexts setCatchall = {
    "--set-catchall",
    "--domain-name=<domain_name> --email=<email_address>",
    "letters sent to a nonexistent mailname, are forwarded to this email",
    "set a domain catchall address",
    "--set-catchall --domain-name=<domain_name> --email=<email_address>"};

inline constexpr CommandTexts setReject = {
    "--set-reject",
    "--domain-name=<domain-name>",
    "letters sent to a nonexistent mailname are rejected",
    "set domain reject flag",
    "--set-reject --domain-name=<domain-name>"};

inline constexpr CommandTexts unsetReject = {
    "--unset-reject",
    "--domain-name=<domain-name>",
    "do not reject letters sent to a nonexistent mailname",
    "remove domain reject flag",
    "--unset-reject --domain-name=<domain-name>"};

// Address and mask are two separate options; the syntax offers no combined form for the subnet.
inline constexpr CommandTexts addWhitelist = {
    "--add-whitelist",
    "--ip-address=<ip_address> --netmask=<netmask>",
    "adds the subnet to the white-list",
    "add a network to whitelist",
    "--add-whitelist --ip-address=<ip_address> --netmask=<netmask>"};

inline constexpr CommandTexts removeWhitelist = {
    "--remove-whitelist",
    "--ip-address=<ip_address> --netmask=<netmask>",
    "removes the subnet from the white-list",
    "remove a network from whitelist",
    "--remove-whitelist --ip-address=<ip_address>"};

// Leaving the option out has a meaning of its own: without a list of zones the protection is
// switched off, so the same command serves both to install and to disable it.
inline constexpr CommandTexts setMapsProtection = {
    "--set-maps-protection",
    "[--maps-zones=<zone1,zone2,...,zoneN>]",
    "installs MAPS protection. Absent list of zones == disabled",
    "set MAPS protection",
    "--set-maps-protection [--maps-zones=<zone1,zone2,...,zoneN>]"};

// Takes no options, so caption and usage are null, as they are for getMaxLetterSize,
// getMailboxSizeLimit and the help words at the end.
inline constexpr CommandTexts features = {
    "--features",
    "",
    "returns PHP code which reflects state of several features support in mxadm",
    nullptr,
    nullptr};

inline constexpr CommandTexts setMaxLetterSize = {
    "--set-max-letter-size",
    "--size=<size_in_bytes>",
    "sets maximum letter size",
    "set maximal letter size",
    "--set-max-letter-size --size=<size_in_bytes>"};

inline constexpr CommandTexts getMaxLetterSize = {
    "--get-max-letter-size",
    "",
    "gets maximum letter size",
    nullptr,
    nullptr};

inline constexpr CommandTexts getMailboxSizeLimit = {
    "--get-mailbox-size-limit",
    "",
    "gets size limit of mailbox",
    nullptr,
    nullptr};

// The bracketed words are the optional switches of addAttachmentListOptions. The bar in the
// parentheses means exactly one of the two: listAttachmentsOf refuses both together as well as
// neither, and ends the process with status 1.
inline constexpr CommandTexts listAttachments = {
    "--list-attachments",
    "[--in-blocks] [--fullname] --domain-name=<domain_name> (--mailname=<mail_name>|--mail-all)",
    "lists attachments for <mail_name>",
    "list attachments",
    "--list-attachments [--in-blocks] [--fullname] --domain-name=<domain_name> (--mailname=<mail_name>|--mail-all)"};

// Two different names: --file-name is the full path of the file to take, --attachment-file-name
// the name it gets as an attachment.
inline constexpr CommandTexts addAttachment = {
    "--add-attachment",
    "--domain-name=<domain_name> --mailname=<mail_name> --file-name=<full_file_name> --attachment-file-name=<attachment_file_name>",
    "adds attachment for <mail_name>",
    "add an attachment",
    "--add-attachment --domain-name=<domain_name> --mailname=<mail_name> --file-name=<full_file_name> --attachment-file-name=<attachment_file_name>"};

inline constexpr CommandTexts removeAttachment = {
    "--remove-attachment",
    "--domain-name=<domain_name> --mailname=<mail_name> --attachment-file-name=<attachment_file_name>",
    "remove attachment from <mail_name>",
    "remove an attachment",
    "--remove-attachment --domain-name=<domain_name> --mailname=<mail_name> --attachment-file-name=<attachment_file_name>"};

// All four options are in brackets, so by its syntax the command may also be given with none of
// them.
inline constexpr CommandTexts updateSpf = {
    "--update-spf",
    "[--spf-behavior=spf_behavior] [--spf-rules=spf_rules] [--spf-guess=spf_guess] [--spf-exp=<spf_exp>]",
    "updates SPF support configuration files",
    "update SPF rules",
    "--update-spf [--spf-behavior=spf_behavior] [--spf-rules=spf_rules] [--spf-guess=spf_guess] [--spf-exp=<spf_exp>]"};

// The usage adds a choice that the syntax text leaves out: bounce, catchall or reject, the same
// three treatments that setBounce, setCatchall and setReject offer for a domain.
inline constexpr CommandTexts addDomainAlias = {
    "--add-domain-alias",
    "--domain-name=<domain_name> --domain-alias-name=<domain_alias_name>",
    "adds alias for <domain_name>",
    "add a domain alias",
    "--add-domain-alias --domain-name=<domain_name> --domain-alias-name=<domain_alias_name> <--set-bounce 'text'| --set-catchall 'email' | --set-reject>"};

inline constexpr CommandTexts delDomainAlias = {
    "--del-domain-alias",
    "--domain-name=<domain_name> --domain-alias-name=<domain_alias_name>",
    "removes alias for <domain_name>",
    "remove a domain alias",
    "--del-domain-alias --domain-name=<domain_name> --domain-alias-name=<domain_alias_name>"};

// Both the old and the new alias are needed besides the domain; renameDomainAliasSteps returns 0
// without touching anything when the two are equal.
inline constexpr CommandTexts renameDomainAlias = {
    "--rename-domain-alias",
    "--domain-name=<domain_name> --old-domain-alias-name=<old_domain_alias_name> --new-domain-alias-name=<new_domain_alias_name>",
    "renames alias for <domain_name>",
    "rename a given domain alias",
    "--rename-domain-alias --domain-name=<domain_name> --old-domain-alias-name=<old_domain_alias_name> --new-domain-alias-name=<new_domain_alias_name> <--set-bounce 'text'| --set-catchall 'email' | --set-reject>"};

// The usage shows a list separated by commas, the form checkedDomainKeyList accepts, so one key
// file can serve several domains. After a successful installation installUploadedDomainKey deletes
// that file, so the path should not name the only copy of a key.
inline constexpr CommandTexts setDomainKey = {
    "--set-domain-key",
    "--domain-name=<domain_name> --file-name=<full_file_name>",
    "sets DomainKey for <domain_name>",
    "set DomainKey",
    "--set-domain-key --domain-name=<domain,domain,... > --file-name=<full_file_name>"};

inline constexpr CommandTexts removeDomainKey = {
    "--remove-domain-key",
    "--domain-name=<domain_name>",
    "removes DomainKey for <domain_name>",
    "remove DomainKey",
    "--remove-domain-key --domain-name=<domain,domain,...>"};

// Each address is in brackets, yet leaving out both is not allowed. The bracket notation cannot
// express that, so the description has to say it.
inline constexpr CommandTexts addDomainToSenderTransport = {
    "--add-domain-to-sender-transport",
    "--domain-name=<domain> [--ip4-addr=<ip4_address>] [--ip6-addr=<ip6_address>]",
    "add sender transport for domain. At least one ip address should be specified",
    "add sender transport for domain",
    "--add-domain-to-sender-transport --domain-name=<domain> [--ip4-addr=<ip_address>] [--ip6-addr=<ip_address>]"};

inline constexpr CommandTexts removeDomainFromSenderTransport = {
    "--remove-domain-from-sender-transport",
    "--domain-name=<domain>",
    "remove domain from sender transports",
    "remove domain from sender transports",
    "--remove-domain-from-sender-transport --domain-name=<domain>"};

// Selects by IP address, where removeDomainFromSenderTransport selects by domain.
inline constexpr CommandTexts removeSenderTransport = {
    "--remove-sender-transport",
    "--ip-addr=<ip_address>",
    "remove sender transport",
    "remove sender transport",
    "--remove-sender-transport --ip-addr=<ip_address>"};

// The help words that every tool's table ends with (a split tool's comes
// with a "--help-stdin" of its own between the legacy help and "--help").
inline constexpr CommandTexts helpCommands = {"--help-commands", "", "displays mxadm commands list and exit",
                                              nullptr, nullptr};

// Like its two neighbours, this text names mxadm whichever tool's table takes the row.
inline constexpr CommandTexts helpLegacy = {"--help-legacy", "", "displays legacy mxadm help and exit", nullptr,
                                            nullptr};

// The name holds two spellings in one string, unlike the other constants: comparing a typed "-h"
// or "--help" with the whole of it finds no match.
inline constexpr CommandTexts help = {"-h, --help", "", "displays mxadm usage summary and exit", nullptr, nullptr};

}  // namespace command_texts
}  // namespace mail
}  // namespace halvo

#endif
