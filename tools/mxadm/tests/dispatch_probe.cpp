// mxadm's dispatcher over a table of probe commands, run as a program so
// that tests see what reaches a handler and how its end becomes the exit
// status.
#include <iostream>
#include <stdexcept>
#include <string>

#include "foundation/errors/FatalReport.h"
#include "foundation/syslib/stdin_data.h"
#include "tools/mxadm/Dispatcher.h"
#include "tools/common/options/CommandOptions.h"

using namespace halvo::mail::postfix::mxadm_commands;

namespace {

void printList(const char* label, char** items) {
    std::cout << label << ':';
    for (; items != nullptr && *items != nullptr; ++items)
        std::cout << ' ' << *items;
    std::cout << '\n';
}

// Prints its words, one a line, and the stdin domain data when there is any.
int showCommand(const CommandRow&, int argc, char** argv) {
    std::cout << "argc=" << argc << '\n';
    for (int i = 0; i < argc; ++i)
        std::cout << "argv[" << i << "]=" << argv[i] << '\n';
    if (argv[argc] != nullptr)
        std::cout << "argv not null-terminated\n";
    const StdinDomainData* data = get_stdin_domain_data();
    if (data == nullptr) {
        std::cout << "no stdin data\n";
        return 0;
    }
    std::cout << "domain: " << (data->domain ? data->domain : "(none)") << '\n';
    printList("mailbox_list", data->mailbox_list);
    printList("mail_aliases", data->mail_aliases);
    printList("dom_aliases", data->dom_aliases);
    return 0;
}

int minusOneCommand(const CommandRow&, int, char**) {
    return -1;
}

int throwCommand(const CommandRow&, int, char**) {
    throw std::runtime_error("probe failure");
}

int throwIntCommand(const CommandRow&, int, char**) {
    throw 42;
}

// Its help comes from its row.
int optionsCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("name", boost::program_options::value<std::string>(), "name");
    options.parse(argc, argv);
    std::cout << "parsed\n";
    return 0;
}

const CommandRow rows[] = {
    {"-w, --show", "", "shows its words", nullptr, nullptr, showCommand},
    {"--minus-one", "", "returns -1", nullptr, nullptr, minusOneCommand},
    {"--throw", "", "throws a standard exception", nullptr, nullptr, throwCommand},
    {"--throw-int", "", "throws an int", nullptr, nullptr, throwIntCommand},
    {"--options", "[--name=<name>]", "parses options", "probe options", "--options [--name=<name>]",
     optionsCommand},
};
const CommandTable table = {rows, sizeof rows / sizeof rows[0]};

int dispatch(int argc, char** argv) {
    return runTableCommand(table, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    return halvo::runMain(dispatch, argc, argv);
}
