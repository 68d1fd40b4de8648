#ifndef HALVO_TOOLS_SPLIT_FRAME_HELPCOMMANDS_H
#define HALVO_TOOLS_SPLIT_FRAME_HELPCOMMANDS_H

// The help words of the split tools. A tool's help table lists its own
// commands and ends with the help rows made here, in this order:
//     helpCommandsRow<table>(), helpLegacyRow<table>(), [helpStdinRow(),] helpRow()
// (the "--help-stdin" row only in the tools that take session mail data).
// withHelpRows appends them to the tool's own rows. The table is a template
// argument because the handlers of "--help-commands" and "--help-legacy"
// print the table they stand in:
//     extern const CommandTable domainHelpTable;                // the header
//     constexpr auto rows = withHelpRows<domainHelpTable, kWithStdinHelp>({...});
//     const CommandTable domainHelpTable = {rows.data(), rows.size()};
// Every handler here ignores its arguments, writes to stdout and ends the
// program with status 0 (halvo::endProgram).

#include <array>
#include <cstddef>
#include <iostream>

#include "tools/common/CommandTexts.h"
#include "tools/common/options/CommandTable.h"
#include "tools/common/options/HelpPrinters.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// "-h" and "--help": the usage summary.
[[noreturn]] int helpCommand(const postfix::mxadm_commands::CommandRow&, int, char**);

// "--help-stdin" of mxadm-domain and mxadm-mailname: printStdinHelp.
[[noreturn]] int helpStdinCommand(const postfix::mxadm_commands::CommandRow&, int, char**);

// "--help-stdin" of the other tools: nothing printed.
[[noreturn]] int quietHelpStdinCommand(const postfix::mxadm_commands::CommandRow&, int, char**);

// "--help-commands": the command list of `table`.
template <const postfix::mxadm_commands::CommandTable& table>
[[noreturn]] int helpCommandsCommand(const postfix::mxadm_commands::CommandRow&, int, char**) {
    postfix::mxadm_commands::printCommandList(table, 0, std::cout);
}

// "--help-legacy": the legacy usage over `table`.
template <const postfix::mxadm_commands::CommandTable& table>
[[noreturn]] int helpLegacyCommand(const postfix::mxadm_commands::CommandRow&, int, char**) {
    postfix::mxadm_commands::printLegacyUsage(table, 0, std::cout);
}

template <const postfix::mxadm_commands::CommandTable& table>
constexpr postfix::mxadm_commands::CommandRow helpCommandsRow() {
    return commandRow(command_texts::helpCommands, helpCommandsCommand<table>);
}

template <const postfix::mxadm_commands::CommandTable& table>
constexpr postfix::mxadm_commands::CommandRow helpLegacyRow() {
    return commandRow(command_texts::helpLegacy, helpLegacyCommand<table>);
}

constexpr postfix::mxadm_commands::CommandRow helpStdinRow() {
    return {"--help-stdin",
            "",
            "displays information about passing data to mxadm via standard input and exit",
            nullptr,
            nullptr,
            helpStdinCommand};
}

constexpr postfix::mxadm_commands::CommandRow helpRow() {
    return commandRow(command_texts::help, helpCommand);
}

// Whether a tool's help rows include "--help-stdin".
constexpr bool kWithStdinHelp = true;

// The tool's own rows followed by its help rows, in the order above.
template <const postfix::mxadm_commands::CommandTable& table, bool stdinHelp = false, std::size_t N>
constexpr std::array<postfix::mxadm_commands::CommandRow, N + (stdinHelp ? 4 : 3)> withHelpRows(
    const postfix::mxadm_commands::CommandRow (&own)[N]) {
    std::array<postfix::mxadm_commands::CommandRow, N + (stdinHelp ? 4 : 3)> rows{};
    std::size_t next = 0;
    for (; next < N; ++next)
        rows[next] = own[next];
    rows[next++] = helpCommandsRow<table>();
    rows[next++] = helpLegacyRow<table>();
    if (stdinHelp)
        rows[next++] = helpStdinRow();
    rows[next] = helpRow();
    return rows;
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
