// What surrounds a mailname: redirects, mail aliases, the autoresponder and its attachments.
//
// Every domain and mailname word is converted, folded and checked (NameChecks.h)
// before anything is changed. The library operations of the redirects and
// aliases throw, ending the run through the fatal report; the procedural
// ones return -1 after their own report, which a handler turns into its exit
// status: 1, or for the autoresponder and handlers.db steps the -1 itself,
// which the panel sees as exit status 255.
#include "tools/mxadm/MxadmCommands.h"

#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/errors/ErrorStream.h"
#include "foundation/idn/Idn.h"
#include "mail/MailnameManager.h"
#include "mail/MailnameQmail.h"
#include "mail/authdb/auth_db.h"
#include "mail/files/attachments.h"
#include "mail/files/autoresponder.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/common/AttachmentSteps.h"
#include "tools/common/MailnameSteps.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/mxadm/MailnameOptions.h"
#include "tools/common/options/NameChecks.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

using boost::program_options::value;

const char* const domainOption = "domain-name";
const char* const mailnameOption = "mailname";
const char* const aliasOption = "alias";
const char* const domainAliasOption = "domain-alias-name";
const char* const attachmentNameOption = "attachment-file-name";

std::string text(const CommandOptions& options, const char* name) {
    return options.get<std::string>(name);
}

// The domain alias word, converted and checked; empty when it was not given
// or given empty.
std::string domainAlias(const CommandOptions& options) {
    if (!options.has(domainAliasOption) || text(options, domainAliasOption).empty())
        return std::string();
    return checkedDomainName(text(options, domainAliasOption));
}

// The change a redirect command makes, and whether it checks the address
// as a new table value.
struct RedirectChange {
    void (*operation)(const std::string&, const std::string&, const std::string&);
    bool checksAddress;
};

int runRedirectCommand(const CommandRow& command, const RedirectChange& change, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(text(options, domainOption));
    const std::string mailname = checkedMailname(text(options, mailnameOption));
    // A new redirect's target must be an address, as a catch-all's is; one
    // already written is removed whatever its form.
    const std::string& given = text(options, "redirect-email");
    const std::string address = change.checksAddress ? checkedEmailAddress(given) : idn::emailToAscii(given);
    change.operation(domain, mailname, address);
    return 0;
}

int runAutoresponderCommand(const CommandRow& command, int action, int argc, char** argv) {
    CommandOptions options(command);
    addDomainAndMailname(options);
    options.parse(argc, argv);
    const std::string domains = checkedDomainList(text(options, domainOption));
    const std::string mailnames = checkedMailnameList(text(options, mailnameOption));
    return set_autoresponder_handlers(mailnames.c_str(), domains.c_str(), action);
}

// The alias commands: mxadm's own "domain-alias-name" after the row's
// options (MailnameOptions::alias).
CommandOptions& addAliasOptions(CommandOptions& options) {
    return options.addOption(domainAliasOption, value<std::string>(), "domain alias name");
}

// The mailname of a listing, converted and checked.
std::string listedMailname(const CommandOptions& options) {
    return checkedMailname(text(options, mailnameOption));
}

}  // namespace

int addRedirectCommand(const CommandRow& command, int argc, char** argv) {
    return runRedirectCommand(command, {addRedirect, true}, argc, argv);
}

int removeRedirectCommand(const CommandRow& command, int argc, char** argv) {
    return runRedirectCommand(command, {removeRedirect, false}, argc, argv);
}

int setAutoresponderCommand(const CommandRow& command, int argc, char** argv) {
    return runAutoresponderCommand(command, AUTORESPONDER_HANDLERS_STORE, argc, argv);
}

int resetAutoresponderCommand(const CommandRow& command, int argc, char** argv) {
    return runAutoresponderCommand(command, AUTORESPONDER_HANDLERS_DELETE, argc, argv);
}

int addAliasCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addAliasOptions(options).parse(argc, argv);
    const std::string domain = checkedDomainName(text(options, domainOption));
    const std::string mailname = checkedMailname(text(options, mailnameOption));
    const std::string alias = checkedMailname(text(options, aliasOption));
    const std::string domainAliasName = domainAlias(options);

    addMailAlias(domain, mailname, alias);
    // The password and the handlers of the alias go under the domain alias
    // when one is named; the alias records above are under every one.
    const std::string target = domainAliasName.empty() ? domain : domainAliasName;
    if (auth_db_copy_user(mailname.c_str(), domain.c_str(), alias.c_str(), target.c_str()) == -1)
        return 1;
    return handlers_clone_address(nullptr, mailname.c_str(), domain.c_str(), alias.c_str(), target.c_str());
}

int removeAliasCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addAliasOptions(options).parse(argc, argv);
    const std::string domain = checkedDomainName(text(options, domainOption));
    const std::string mailname = checkedMailname(text(options, mailnameOption));
    const std::string alias = checkedMailname(text(options, aliasOption));
    // Accepted but not used: the handlers removed are those of the alias in
    // the domain.
    domainAlias(options);

    return removeMailAliasSteps(domain, mailname, alias);
}

int listAttachmentsCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addAttachmentListOptions(options, value<std::string>(), value<std::string>());
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(text(options, domainOption));
    return listAttachmentsOf(options, domain, listedMailname);
}

int addAttachmentCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(text(options, domainOption));
    const std::string mailname = checkedMailname(text(options, mailnameOption));
    const std::string name = text(options, attachmentNameOption);
    if (attachmentNameRefused(name))
        return 1;
    // add_attachment refuses an uploaded file that is not a regular file.
    const std::string source = text(options, "file-name");
    return add_attachment(mailname.c_str(), domain.c_str(), source.c_str(), name.c_str()) != 0 ? 1 : 0;
}

int removeAttachmentCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    const std::string domain = checkedDomainName(text(options, domainOption));
    const std::string mailname = checkedMailname(text(options, mailnameOption));
    const std::string name = text(options, attachmentNameOption);
    if (attachmentNameRefused(name))
        return 1;
    return remove_attachment(mailname.c_str(), domain.c_str(), name.c_str()) != 0 ? 1 : 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
