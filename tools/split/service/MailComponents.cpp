#include "tools/split/service/MailComponents.h"

#include <boost/program_options/value_semantic.hpp>

#include "tools/mxadm/options/OptionTypes.h"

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

void validate(boost::any& held, const std::vector<std::string>& words, SelectedMailComponents*, int) {
    if (held.empty())
        held = SelectedMailComponents();
    postfix::mxadm_commands::addComponentBits(boost::any_cast<SelectedMailComponents&>(held).value,
                                              words, mailComponentNames());
}

int addMailComponentOption(CommandOptions& options, int argc, char** argv) {
    SelectedMailComponents selected;
    options.addOption(
        "mail-component", boost::program_options::value<SelectedMailComponents>(&selected),
        "mail component name (mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all) "
        "(default all)");
    options.parse(argc, argv);
    return selected.value != 0 ? selected.value : allMailComponents;
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
