#include "tools/mxadm/Dispatcher.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/syslib/stdin_data.h"
#include "mail/authdb/auth_db.h"
#include "tools/mxadm/CommandHelpTable.h"
#include "tools/common/options/HelpPrinters.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

const char* const useStdinFlag = "--use-stdin-instead-db";

namespace {

[[noreturn]] void refuseRun(const std::string& reason) {
    std::cerr << "Error: " << reason << '\n';
    printUsageSummary(1, std::cerr);
}

// Drops the stdin domain data when the handler is done, also when it throws.
class StdinDomainDataHold {
public:
    StdinDomainDataHold() { read_stdin_domain_data(); }
    ~StdinDomainDataHold() { free_stdin_domain_data(); }
    StdinDomainDataHold(const StdinDomainDataHold&) = delete;
    StdinDomainDataHold& operator=(const StdinDomainDataHold&) = delete;
};

}  // namespace

int dispatchCommand(int argc, char** argv) {
    return runTableCommand(commandHelpTable, argc, argv);
}

int runTableCommand(const CommandTable& table, int argc, char** argv) {
    // The words after the program name, without the first flag; a second
    // flag stays an ordinary word of the command.
    std::vector<char*> words;
    bool useStdin = false;
    for (int i = 1; i < argc; ++i) {
        if (!useStdin && std::strcmp(argv[i], useStdinFlag) == 0)
            useStdin = true;
        else
            words.push_back(argv[i]);
    }
    if (words.empty())
        refuseRun("no command specified");
    const CommandRow* const row = table.find(words.front());
    if (row == nullptr)
        refuseRun(std::string("invalid command ") + words.front());

    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    const int wordCount = static_cast<int>(words.size());
    words.push_back(nullptr);
    if (!useStdin)
        return row->handler(*row, wordCount, words.data());
    StdinDomainDataHold stdinData;
    return row->handler(*row, wordCount, words.data());
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
