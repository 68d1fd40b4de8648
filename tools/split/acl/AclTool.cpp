#include "tools/split/acl/AclTool.h"

#include <string>

#include "mail/SmtpAccessPolicy.h"
#include "tools/common/CommandTexts.h"
#include "tools/common/ServerSettings.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MailnameOptionSets.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/options/NameOptionTypes.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

using postfix::mxadm_commands::CommandOptions;
using DomainOptions = postfix::mxadm_commands::MailnameOptionSets<DomainNameTOpt, MailNameTOpt>;

// The domain arrives converted to its ASCII form, lower-cased and checked
// by DomainNameTOpt while the options are parsed: an invalid name ends the
// run before the table is touched.
std::string badmailfromDomain(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    return options.get<DomainNameTOpt>("domain-name").value;
}

// Postfix reads the blacklists table itself: no reload after a change.
int addBadmailfromCommand(const CommandRow& command, int argc, char** argv) {
    addBadmailfrom(badmailfromDomain(command, argc, argv));
    return 0;
}

int removeBadmailfromCommand(const CommandRow& command, int argc, char** argv) {
    removeBadmailfrom(badmailfromDomain(command, argc, argv));
    return 0;
}

constexpr auto rows = withHelpRows<aclHelpTable>({
    commandRow(command_texts::addBadmailfrom, addBadmailfromCommand, DomainOptions::domain),
    commandRow(command_texts::removeBadmailfrom, removeBadmailfromCommand, DomainOptions::domain),
    commandRow(command_texts::addWhitelist, postfix::mxadm_commands::addWhitelistCommand,
               postfix::mxadm_commands::addWhitelistOptions),
    commandRow(command_texts::removeWhitelist, postfix::mxadm_commands::removeWhitelistCommand,
               postfix::mxadm_commands::addWhitelistOptions),
});

}  // namespace

const CommandTable aclHelpTable = {rows.data(), rows.size()};

int dispatchAclCommand(int argc, char** argv) {
    return runSplitCommand(aclHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
