#ifndef HALVO_FOUNDATION_SYSLIB_SHELL_QUOTE_H
#define HALVO_FOUNDATION_SYSLIB_SHELL_QUOTE_H

#ifdef __cplusplus
extern "C" {
#endif

// What the shell makes of one byte: plain bytes stand for themselves,
// escape bytes (TAB, blank and "#$&'()*;<>?[\`|~) need a backslash, and the
// line feed needs apostrophes around it.
typedef enum shell_char_class {
    SHELL_CHAR_PLAIN,
    SHELL_CHAR_ESCAPE,
    SHELL_CHAR_NEWLINE
} shell_char_class;

// The class of byte c in the one fixed table of 256 entries.
shell_char_class shell_quoting_class(unsigned char c);

#ifdef __cplusplus
}

#include <string>

namespace halvo {

// The text with a backslash before each escape byte and each line feed
// written as apostrophe, line feed, apostrophe. Quoting a quoted text again
// escapes the inserted backslashes once more.
std::string shellQuote(const std::string& text);

// Returns when every byte of text is plain (an empty text included);
// otherwise throws std::runtime_error("Internal error: bad escape_chars value").
void requireShellSafe(const std::string& text);

}  // namespace halvo
#endif

#endif
