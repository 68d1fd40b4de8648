#ifndef HALVO_TOOLS_COMMON_OPTIONS_COMMANDTABLE_H
#define HALVO_TOOLS_COMMON_OPTIONS_COMMANDTABLE_H

#include <cstddef>
#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

struct CommandRow;
class CommandOptions;

// A command of a tool: called with its own row, the command word as argv[0]
// and the words after it; the result is the exit status of the process (-1
// becomes 255). A handler that takes options declares them on a
// CommandOptions made from its row, so the texts of its help come from the
// row and nowhere else.
typedef int (*CommandHandler)(const CommandRow& command, int argc, char** argv);

// Declares a command's options on the parser made from its row and returns
// the parser, so that a row can name its options where it names the
// command: the command's help and its parse then come from that one list.
typedef CommandOptions& (*OptionsDeclaration)(CommandOptions& options);

// One command of a tool's table, in display order: everything the tool says
// about the command is written here once. `name` is the command word, with
// its short alias in front where it has one ("-p, --start-smtpd");
// `syntax` (possibly empty) and `description` are its row in the command
// lists ("--help-commands", "--help-legacy"). `optionsCaption` and `usage`
// are the command's own help ("--help" after the command word): the
// description that heads it and follows "Allowed options to ", and the text
// after "Usage: ". Both are null for a command that parses no options.
// `options`, where a row has it, declares the options on every
// CommandOptions made from the row, before those its handler adds.
struct CommandRow {
    const char* name;
    const char* syntax;
    const char* description;
    const char* optionsCaption;
    const char* usage;
    CommandHandler handler;
    OptionsDeclaration options = nullptr;
};

// A tool's whole command table; the dispatcher and every help printer read
// it, so each command is listed once.
struct CommandTable {
    const CommandRow* rows;
    std::size_t size;

    const CommandRow* begin() const { return rows; }
    const CommandRow* end() const { return rows + size; }

    // The row whose name, or one of whose ", "-separated words, is `word`
    // exactly (case-sensitive, whole words); null when there is none.
    const CommandRow* find(const std::string& word) const;
};

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
