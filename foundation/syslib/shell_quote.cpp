/*
 * Sorts bytes by how the shell treats them, through one table that both the quoting and the check
 * read, so the two agree on what is plain.
 */
#include "foundation/syslib/shell_quote.h"

#include "foundation/errors/Error.h"

namespace {

// One entry per byte value; built once at compile time from the escape set.
struct ShellClassTable {
    shell_char_class entries[256];

    constexpr ShellClassTable() : entries() {
        for (int i = 0; i < 256; ++i)
            entries[i] = SHELL_CHAR_PLAIN;
        const char escaped[] = "\t \"#$&'()*;<>?[\\`|~";
        // Stops at the terminating NUL, so byte 0 stays plain.
        for (int i = 0; escaped[i] != '\0'; ++i)
            entries[static_cast<unsigned char>(escaped[i])] = SHELL_CHAR_ESCAPE;
        entries[static_cast<unsigned char>('\n')] = SHELL_CHAR_NEWLINE;
    }
};

constexpr ShellClassTable shellClasses;

}  // namespace

extern "C" shell_char_class shell_quoting_class(unsigned char c) {
    return shellClasses.entries[c];
}

namespace halvo {

std::string shellQuote(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (const char c : text) {
        // The cast matters where char is signed: byte 0xE9 would be -23 there, but has to select
        // entry 233.
        switch (shell_quoting_class(static_cast<unsigned char>(c))) {
        case SHELL_CHAR_ESCAPE:
            quoted += '\\';
            quoted += c;
            break;
        case SHELL_CHAR_NEWLINE:
            // A backslash before a line feed would make the shell drop both as a line
            // continuation; between apostrophes the line feed is kept.
            quoted += "'\n'";
            break;
        case SHELL_CHAR_PLAIN:
            quoted += c;
            break;
        }
    }
    return quoted;
}

void requireShellSafe(const std::string& text) {
    for (const char c : text)
        if (shell_quoting_class(static_cast<unsigned char>(c)) != SHELL_CHAR_PLAIN)
            throw halvo::Error("Internal error: bad escape_chars value");
}

}  // namespace halvo
