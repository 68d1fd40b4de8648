/*
 * Carries out the part of the attachment commands that does not depend on the tool: judging a file
 * name, declaring the options of the listing and running the listing they select.
 * listAttachmentsOf looks its options up by the same words that addAttachmentListOptions declares,
 * so a word changed in one has to change in the other. Messages go to utilityErrorStream, and a
 * wrong combination of options ends the process instead of returning a status.
 */
#include "tools/common/AttachmentSteps.h"

#include <iostream>

#include "foundation/errors/ErrorStream.h"
#include "mail/files/attachments.h"
#include "tools/common/options/HelpPrinters.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// The message, a newline and the command's help on the error stream, then
// the end of the run.
[[noreturn]] void refuseListing(const CommandOptions& options, const char* message) {
    utilityErrorStream << message << std::endl;
    options.writeHelp(utilityErrorStream);
    // refuseListing is declared [[noreturn]], so finishHelp must end the process here;
    // listAttachmentsOf relies on it and has no return after its two refusals.
    finishHelp(1, utilityErrorStream);
}

}  // namespace

bool attachmentNameRefused(const std::string& name) {
    if (is_attachment_name(name.c_str()))
        return false;
    utilityErrorStream << "invalid attachment file name '" << name << "'" << std::endl;
    return true;
}

CommandOptions& addAttachmentListOptions(CommandOptions& options,
                                         const boost::program_options::value_semantic* domain,
                                         const boost::program_options::value_semantic* mailname) {
    return options.addSwitch("in-blocks", "report in blocks rather than bytes (false by default)")
        .addSwitch("fullname", "report full attachment paths (false by default)")
        .addOption("domain-name", domain, "domain name", true)
        .addSwitch("mail-all", "report attachments for all mailnames (false by default)")
        .addOption("mailname", mailname, "mailname");
}

int listAttachmentsOf(const CommandOptions& options, const std::string& domain,
                      std::string (*mailname)(const CommandOptions& options)) {
    const int inBlocks = options.has("in-blocks") ? 1 : 0;
    const int fullName = options.has("fullname") ? 1 : 0;
    // Needs no initial value: each branch either assigns it or leaves through refuseListing.
    int result;
    if (!options.has("mail-all")) {
        if (!options.has("mailname"))
            refuseListing(options, "neither --mailname nor --mail-all are specified");
        // The string that mailname() returns lives until this whole call is over, so its c_str()
        // stays valid inside list_attachments.
        result = list_attachments(mailname(options).c_str(), domain.c_str(), inBlocks, fullName);
    } else {
        if (options.has("mailname"))
            refuseListing(options, "you should not use --mailname and --mail-all together");
        result = list_domain_attachments(domain.c_str(), inBlocks, fullName);
    }
    // Folds every failure into one exit status: -1 and 2 both become 1.
    return result != 0 ? 1 : 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
