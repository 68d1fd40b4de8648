/*
 * Turns component names into bits and the words of the repeatable option into one ORed set: the
 * name table feeds the validator, and the parse hands the accumulated bits back to the calling
 * command.
 */
#include "tools/split/service/MailComponents.h"

#include "tools/common/options/MailComponentOption.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

const std::map<std::string, int>& mailComponentNames() {
    static const std::map<std::string, int> names = {
        {"mta", mtaComponent},
        {"smtp", smtpComponent},
        {"smtps", smtpsComponent},
        {"submission", submissionComponent},
        {"pop3", pop3Component},
        {"imap", imapComponent},
        {"pop3s", pop3sComponent},
        {"imaps", imapsComponent},
        {"authdaemon", authdaemonComponent},
        {"milter", milterComponent},
        {"all", allMailComponents},
    };
    return names;
}

// The unnamed pointer only selects this overload by its type, and the int takes part in boost's
// overload ranking; neither carries data. Naming imap and then pop3 gives 32 | 16 = 48.
void validate(boost::any& held, const std::vector<std::string>& words, SelectedMailComponents*, int) {
    postfix::mxadm_commands::validateComponents<SelectedMailComponents>(held, words, mailComponentNames());
}

int addMailComponentOption(CommandOptions& options, int argc, char** argv) {
    return postfix::mxadm_commands::parseMailComponentOption<SelectedMailComponents>(
        options, argc, argv,
        "mail component name (mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all) "
        "(default all)");
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
