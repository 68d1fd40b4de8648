#ifndef HALVO_TOOLS_COMMON_ATTACHMENTSTEPS_H
#define HALVO_TOOLS_COMMON_ATTACHMENTSTEPS_H

// The attachment commands' steps that mxadm and mxadm-responder share: the
// check of an attachment file name and the choice between one mailname's
// listing and the whole domain's. The two tools differ only in how the
// domain and mailname words become names, so those come in as arguments.

#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "tools/common/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The attachment name must name one file of the store: "../x" or ".."
// would reach outside it, a TAB or a line end would forge listing lines.
// A refused name is reported as "invalid attachment file name '<name>'" on
// the error stream; true then.
bool attachmentNameRefused(const std::string& name);

// Declares the options of "--list-attachments" in their order: the switches
// "in-blocks" and "fullname", the mandatory "domain-name" of `domain`, the
// switch "mail-all" and "mailname" of `mailname`. The options take ownership
// of the two values.
CommandOptions& addAttachmentListOptions(CommandOptions& options,
                                         const boost::program_options::value_semantic* domain,
                                         const boost::program_options::value_semantic* mailname);

// The listing after a parse: with "--mailname" and without "--mail-all"
// list_attachments of mailname(options), with "--mail-all" and without
// "--mailname" list_domain_attachments; otherwise "neither --mailname nor
// --mail-all are specified" or "you should not use --mailname and --mail-all
// together", the command's help after it on the error stream, and the
// process ends with status 1. `mailname` is asked only when the mailname's
// listing is the one made. The result is 1 when the listing failed, else 0.
int listAttachmentsOf(const CommandOptions& options, const std::string& domain,
                      std::string (*mailname)(const CommandOptions& options));

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
