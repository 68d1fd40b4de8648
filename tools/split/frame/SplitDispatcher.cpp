/*
 * Resolves the command word to a table row and hands control to that row's handler. Refusals leave
 * through refuseRun, which does not return, so the code after each check can rely on the word and
 * the row being there.
 */
#include "tools/split/frame/SplitDispatcher.h"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "mail/authdb/auth_db.h"
#include "tools/common/options/HelpPrinters.h"
#include "tools/split/frame/HelpCommands.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

[[noreturn]] void refuseRun(const std::string& reason) {
    std::cerr << "Error: " << reason << '\n';
    postfix::mxadm_commands::printUsageSummary(1, std::cerr);
}

// The answer to "--help-stdin" of a tool that takes no session mail data.
const CommandRow quietStdinHelpRow = {"--help-stdin", "", "", nullptr, nullptr,
                                      quietHelpStdinCommand};

}  // namespace

int runSplitCommand(const CommandTable& table, int argc, char** argv) {
    if (argc < 2)
        refuseRun("no command specified");
    const std::string word = argv[1];
    const CommandRow* row = table.find(word);
    // The table is searched first, so a tool's own "--help-stdin" row wins over the quiet one.
    if (row == nullptr && word == quietStdinHelpRow.name)
        row = &quietStdinHelpRow;
    if (row == nullptr)
        refuseRun("invalid command " + word);

    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    if (row->handler == nullptr)
        throw std::logic_error("command " + word + " has no handler in this tool");
    // The tool's name is dropped: for "tool --help" argc is 2 and the handler gets 1, with the
    // command word as its first argument.
    return row->handler(*row, argc - 1, argv + 1);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
