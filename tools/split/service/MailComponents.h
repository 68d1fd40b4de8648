#ifndef HALVO_TOOLS_SPLIT_SERVICE_MAILCOMPONENTS_H
#define HALVO_TOOLS_SPLIT_SERVICE_MAILCOMPONENTS_H

// The mail components of mxadm-service, as the repeatable "--mail-component"
// option names them. Unlike the legacy tool's set, authdaemon has a bit of
// its own and milter comes after it.

#include <map>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/OptionTypes.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

using postfix::mxadm_commands::CommandOptions;

// The bit set of the components named by the option; every occurrence adds
// its bits.
struct SelectedMailComponents {
    int value = 0;
};

// The component bits.
enum MailComponent {
    mtaComponent = 1,
    smtpComponent = 2,
    smtpsComponent = 4,
    submissionComponent = 8,
    pop3Component = 16,
    imapComponent = 32,
    pop3sComponent = 64,
    imapsComponent = 128,
    authdaemonComponent = 256,
    milterComponent = 512,
    allMailComponents = postfix::mxadm_commands::allMailComponents,
};

// Component name to bit: "mta", "smtp", "smtps", "submission", "pop3",
// "imap", "pop3s", "imaps", "authdaemon", "milter" and "all", with the bits
// above. Built on first use, kept to the end of the process.
const std::map<std::string, int>& mailComponentNames();

// The option library's validator, found by argument-dependent lookup: no
// single-occurrence check; the bits of each word are ORed into the held
// value (0 at first). An unknown or empty name, matched exactly, is the
// invalid value "unknown component <name>", an option error of
// CommandOptions::parse.
void validate(boost::any& held, const std::vector<std::string>& words, SelectedMailComponents*, int);

// Declares the option "mail-component" on `options`, parses the command's
// words with it and returns the bits of the named components, or
// allMailComponents when none was named. Option errors and "--help" end the
// process as CommandOptions::parse does.
int addMailComponentOption(CommandOptions& options, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
