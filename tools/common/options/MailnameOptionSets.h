#ifndef HALVO_TOOLS_COMMON_OPTIONS_MAILNAMEOPTIONSETS_H
#define HALVO_TOOLS_COMMON_OPTIONS_MAILNAMEOPTIONSETS_H

// The option sets of the commands on a domain or one of its mailnames that
// mxadm and a split tool both take, each declared once for both tools and
// named by the command's row (CommandRow::options):
//     commandRow(command_texts::addMailname, addMailnameCommand, Sets::newMailname)
// Domain and Name are the value types of the tool's domain and name options
// (mxadm reads plain text and checks it in the handler, the split tool's
// types convert and check while they parse); the option names, help texts
// and order, and so each command's help, are the same in both tools. A
// handler adds what only its tool takes after these.

#include <cstdint>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "tools/common/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

template <typename Domain, typename Name>
struct MailnameOptionSets {
    // The mandatory "domain-name" ("domain name").
    static CommandOptions& domain(CommandOptions& options) {
        return options.addOption("domain-name", boost::program_options::value<Domain>(), "domain name", true);
    }

    // "domain-name" and the mandatory "mailname" ("mailname"): what every
    // command on one mailname takes first.
    static CommandOptions& domainAndMailname(CommandOptions& options) {
        return name(domain(options), "mailname", "mailname");
    }

    // --add-mailname: and the mailbox's own "disk-quota".
    static CommandOptions& newMailname(CommandOptions& options) {
        return domainAndMailname(options).addOption("disk-quota", boost::program_options::value<std::int64_t>(),
                                                    "disk quota");
    }

    // --set-mailbox-disk-quota: and the mandatory "disk-quota".
    static CommandOptions& mailboxQuota(CommandOptions& options) {
        return domainAndMailname(options).addOption("disk-quota", boost::program_options::value<std::int64_t>(),
                                                    "disk quota", true);
    }

    // --set-bounce: and the optional "phrase".
    static CommandOptions& bounce(CommandOptions& options) {
        return domain(options).addOption("phrase", boost::program_options::value<std::string>(), "phrase");
    }

    // --set-catchall: and the mandatory "email".
    static CommandOptions& catchall(CommandOptions& options) {
        return domain(options).addOption("email", boost::program_options::value<std::string>(),
                                         "catchall e-mail address", true);
    }

    // --set-domain-disk-quota: "domain-name" and the mandatory "disk-quota".
    static CommandOptions& domainQuota(CommandOptions& options) {
        return domain(options).addOption("disk-quota", boost::program_options::value<std::int64_t>(), "disk quota",
                                         true);
    }

    // The password commands: and the switch "mail-domain-disabled,D".
    static CommandOptions& password(CommandOptions& options) {
        return domainDisabled(domainAndMailname(options));
    }

    // --rename-mailname: "domain-name", "old-mailname", "new-mailname" and
    // the switch "mail-domain-disabled,D".
    static CommandOptions& renamedMailname(CommandOptions& options) {
        return domainDisabled(
            name(name(domain(options), "old-mailname", "old mailname"), "new-mailname", "new mailname"));
    }

    // --get-mailbox-size: the switch "in-blocks" before the names.
    static CommandOptions& mailboxSize(CommandOptions& options) {
        return domainAndMailname(options.addSwitch("in-blocks", "count result in blocks rather than bytes"));
    }

    // The alias commands: and the mandatory "alias" ("alias email").
    static CommandOptions& alias(CommandOptions& options) {
        return name(domainAndMailname(options), "alias", "alias email");
    }

    // The redirect commands: and the mandatory "redirect-email".
    static CommandOptions& redirect(CommandOptions& options) {
        return domainAndMailname(options).addOption("redirect-email", boost::program_options::value<std::string>(),
                                                    "redirect email", true);
    }

    // --add-attachment: and the mandatory "file-name" and
    // "attachment-file-name".
    static CommandOptions& newAttachment(CommandOptions& options) {
        return attachmentName(domainAndMailname(options).addOption(
            "file-name", boost::program_options::value<std::string>(), "uploaded file name", true));
    }

    // --remove-attachment: and the mandatory "attachment-file-name".
    static CommandOptions& attachment(CommandOptions& options) {
        return attachmentName(domainAndMailname(options));
    }

private:
    static CommandOptions& attachmentName(CommandOptions& options) {
        return options.addOption("attachment-file-name", boost::program_options::value<std::string>(),
                                 "attachment file name", true);
    }


    static CommandOptions& name(CommandOptions& options, const char* option, const char* help) {
        return options.addOption(option, boost::program_options::value<Name>(), help, true);
    }

    static CommandOptions& domainDisabled(CommandOptions& options) {
        return options.addSwitch("mail-domain-disabled,D", "the domain is disabled (currently unused)");
    }
};

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
