/*
 * Writes the tool's help texts, either from fixed strings or by walking a CommandTable in row
 * order, and then ends the program. Each printer hands its caller's status and stream to
 * finishHelp as its last step, so control does not come back to the command that asked for help.
 */
#include "tools/common/options/HelpPrinters.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "foundation/errors/FatalExit.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

void finishHelp(int status, std::ostream& out) {
    out.flush();
    std::cout.flush();
    endProgram(status);
}

void printUsageSummary(int status, std::ostream& out) {
    out << "Usage: mxadm <COMMAND> <COMMAND OPTIONS...>\n"
        << "\t for a complete list of commands use ``mxadm --help-commands''\n"
        << "\t for help on syntax for a particular command use ``mxadm <COMMAND> --help''\n"
        << "\t for legacy complete help use ``mxadm --help-legacy''\n";
    finishHelp(status, out);
}

void printCommandList(const CommandTable& table, int status, std::ostream& out) {
    std::size_t longest = 0;
    for (const CommandRow& row : table)
        longest = std::max(longest, std::strlen(row.name));
    // The two extra blanks separate the longest name from its description and keep the unsigned
    // subtraction below from wrapping. Names of 10 and 17 characters give a width of 19, so they
    // are followed by 9 and 2 blanks.
    const std::size_t width = longest + 2;
    out << "Mxadm commands:\n";
    for (const CommandRow& row : table) {
        const std::string name = row.name;
        out << name << std::string(width - name.size(), ' ') << row.description << '\n';
    }
    finishHelp(status, out);
}

void printLegacyUsage(const CommandTable& table, int status, std::ostream& out) {
    out << "Usage: mxadm [OPTIONS]... \n";
    for (const CommandRow& row : table)
        out << "  " << row.name << ' ' << row.syntax << '\n'
            << "        " << row.description << '\n';
    finishHelp(status, out);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
