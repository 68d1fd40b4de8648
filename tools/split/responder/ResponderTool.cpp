#include "tools/split/responder/ResponderTool.h"

#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/idn/Idn.h"
#include "foundation/names/MailNames.h"
#include "mail/MailnameQmail.h"
#include "mail/files/attachments.h"
#include "mail/files/autoresponder.h"
#include "tools/common/CommandTexts.h"
#include "tools/common/AttachmentSteps.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MailnameOptionSets.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/options/NameOptionTypes.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

namespace po = boost::program_options;
using postfix::mxadm_commands::CommandOptions;
using postfix::mxadm_commands::addAttachmentListOptions;
using postfix::mxadm_commands::attachmentNameRefused;
using postfix::mxadm_commands::listAttachmentsOf;

// The option sets shared with mxadm's twins, named by the rows: the domain
// and mailname options arrive converted, lower-cased and checked by their
// types while the options are parsed.
using MailnameOptions = postfix::mxadm_commands::MailnameOptionSets<DomainNameTOpt, MailNameTOpt>;

std::string domainOf(const CommandOptions& options) {
    return options.get<DomainNameTOpt>("domain-name").value;
}

std::string mailnameOf(const CommandOptions& options) {
    return options.get<MailNameTOpt>("mailname").value;
}

// The change a redirect command makes, and whether it checks the address
// as a new line of the .qmail file.
struct RedirectChange {
    void (*operation)(const std::string&, const std::string&, const std::string&);
    bool checksAddress;
};

int runRedirectCommand(const CommandRow& command, const RedirectChange& change, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    // A new redirect's target is written as a forward line of the .qmail
    // file, so it must be one address (a line end or a leading "|" would make
    // it another delivery instruction); one already written is removed
    // whatever its form.
    const std::string& given = options.get<std::string>("redirect-email");
    const std::string address = change.checksAddress ? names::checkedEmailAddress(given) : idn::emailToAscii(given);
    change.operation(domainOf(options), mailnameOf(options), address);
    return 0;
}

int addRedirectCommand(const CommandRow& command, int argc, char** argv) {
    return runRedirectCommand(command, {postfix::addRedirect, true}, argc, argv);
}

int removeRedirectCommand(const CommandRow& command, int argc, char** argv) {
    return runRedirectCommand(command, {postfix::removeRedirect, false}, argc, argv);
}

// Every mailname of the list in every domain of the list; the library logs
// why an update failed.
int runAutoresponderCommand(const CommandRow& command, int action, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("domain-name", po::value<DomainNameListTOpt>(), "comma separated list of domain names", true)
        .addOption("mailname", po::value<MailNameListTOpt>(), "comma separated list of mail names local parts",
                   true);
    options.parse(argc, argv);
    const std::string& domains = options.get<DomainNameListTOpt>("domain-name").value;
    const std::string& mailnames = options.get<MailNameListTOpt>("mailname").value;
    return set_autoresponder_handlers(mailnames.c_str(), domains.c_str(), action) != 0 ? 1 : 0;
}

int setAutoresponderCommand(const CommandRow& command, int argc, char** argv) {
    return runAutoresponderCommand(command, AUTORESPONDER_HANDLERS_STORE, argc, argv);
}

int resetAutoresponderCommand(const CommandRow& command, int argc, char** argv) {
    return runAutoresponderCommand(command, AUTORESPONDER_HANDLERS_DELETE, argc, argv);
}

int listAttachmentsCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addAttachmentListOptions(options, po::value<DomainNameTOpt>(), po::value<MailNameTOpt>());
    options.parse(argc, argv);
    return listAttachmentsOf(options, domainOf(options), mailnameOf);
}

int addAttachmentCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string& name = options.get<std::string>("attachment-file-name");
    if (attachmentNameRefused(name))
        return 1;
    // add_attachment refuses an uploaded file that is not a regular file.
    const std::string& source = options.get<std::string>("file-name");
    return add_attachment(mailnameOf(options).c_str(), domainOf(options).c_str(), source.c_str(), name.c_str()) != 0
               ? 1
               : 0;
}

int removeAttachmentCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string& name = options.get<std::string>("attachment-file-name");
    if (attachmentNameRefused(name))
        return 1;
    return remove_attachment(mailnameOf(options).c_str(), domainOf(options).c_str(), name.c_str()) != 0 ? 1 : 0;
}

constexpr auto rows = withHelpRows<responderHelpTable>({
    commandRow(command_texts::addRedirect, addRedirectCommand, MailnameOptions::redirect),
    commandRow(command_texts::removeRedirect, removeRedirectCommand, MailnameOptions::redirect),
    {"--set-autoresponder",
     "--domain-name=<comma separated list of domain names> --mailname=<comma separated list of mail names local part>",
     "enables autoresponder for mailname",
     "add autoresponder for a given mailname",
     "--set-autoresponder --domain-name=<comma separated list of domain names> --mailname=<comma separated list of "
     "mail names local part>",
     setAutoresponderCommand},
    {"--reset-autoresponder",
     "--domain-name=<comma separated list of domain names> --mailname=<comma separated list of mail names local part>",
     "disables autoresponder for mailname",
     "remove autoresponder for a given mailname",
     "--reset-autoresponder --domain-name=<comma separated list of domain names> --mailname=<comma separated list of "
     "mail names local part>",
     resetAutoresponderCommand},
    commandRow(command_texts::listAttachments, listAttachmentsCommand),
    commandRow(command_texts::addAttachment, addAttachmentCommand, MailnameOptions::newAttachment),
    commandRow(command_texts::removeAttachment, removeAttachmentCommand, MailnameOptions::attachment),
});

}  // namespace

const CommandTable responderHelpTable = {rows.data(), rows.size()};

int dispatchResponderCommand(int argc, char** argv) {
    return runSplitCommand(responderHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
