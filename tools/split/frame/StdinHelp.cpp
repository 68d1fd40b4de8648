/*
 * Writes the fixed help on mail data passed through stdin, then gives the status and the same
 * stream to finishHelp, which ends the program.
 */
#include "tools/split/frame/StdinHelp.h"

#include "tools/common/options/HelpPrinters.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

void printStdinHelp(int status, std::ostream& out) {
    // Adjacent literals join into one text. The JSON outline describes types rather than giving a
    // document to copy: "int64 default=-1" stands where a number belongs, and 'B|KB|MB|GB|TB'
    // lists the units allowed. The text is separate from the code that reads the data, so a change
    // to the accepted fields has to be repeated here.
    out << "Usage: mxadm <COMMAND> <COMMAND OPTIONS...>[--wait-stdin]\n"
           "\t [--domain-aliases=<alias1,alias2,...>]\n"
           "\t [--mail-addresses=<mail_name1,alias11,alias12,...;mail_name2,alias21,...;...>]\n"
           "\t [--default-domain-quota=<quota>]\n"
           "\n"
           "Some commands will accept additional mail data passed via STDIN. Such commands\n"
           "usually have --wait-stdin option, as well as one or more additional\n"
           "options for passing similar data via command line, such as --domain-aliases, \n"
           "--mail-addresses and --default-domain-quota.\n"
           "\n"
           "Data passed via STDIN should be a valid JSON document with following structure:\n"
           "{\n"
           "\t\"domain\": {\n"
           "\t\t\"name\": \"string\",\n"
           "\t\t\"mbox_quota\": \"int64 default=-1\",\n"
           "\t\t\"mbox_quota_unit\": \"string default='B' enum='B|KB|MB|GB|TB'\",\n"
           "\t\t\"dom_aliases\": [ \"string\" ],\n"
           "\t\t\"mails\": [\n"
           "\t\t\t{\n"
           "\t\t\t\t\"name\": \"string\",\n"
           "\t\t\t\t\"mbox_quota\": \"int64 default=-1\",\n"
           "\t\t\t\t\"mbox_quota_unit\": \"string default='B' enum='B|KB|MB|GB|TB'\",\n"
           "\t\t\t\t\"aliases\": [ \"string\" ]\n"
           "\t\t\t}\n"
           "\t\t]\n"
           "\t}\n"
           "}\n";
    // Nothing may follow this call, since printStdinHelp is declared as not returning.
    postfix::mxadm_commands::finishHelp(status, out);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
