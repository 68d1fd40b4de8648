#ifndef HALVO_TOOLS_MXADM_OPTIONS_COMMANDTABLE_H
#define HALVO_TOOLS_MXADM_OPTIONS_COMMANDTABLE_H

#include <cstddef>
#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// A command of a tool: called with the command word as argv[0] and the words
// after it; the result is the exit status of the process (-1 becomes 255).
// Each handler declares and parses its own options with CommandOptions.
typedef int (*CommandHandler)(int argc, char** argv);

// One command of a tool's table, in display order. `name` is the command
// word, with its short alias in front where it has one ("-p, --start-smtpd");
// `syntax` (possibly empty) and `description` are its help row.
struct CommandRow {
    const char* name;
    const char* syntax;
    const char* description;
    CommandHandler handler;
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
