#ifndef HALVO_POSTFIX_POSTFIXOUTPUT_H
#define HALVO_POSTFIX_POSTFIXOUTPUT_H

#include <string>

namespace halvo {
namespace mail {
namespace postfix {

// Whether the collected standard error of a Postfix tool holds no diagnostic
// that counts as an error. Postfix writes "program: severity: text"; the word
// after the first colon decides: "panic:", "fatal:" and "error:" are errors,
// and with `strict` set so is any word other than one beginning "warning:".
// A line is judged only when a further colon follows that word, so a line
// that itself starts with "fatal:" is not. Comparisons are byte for byte.
bool postfixOutputIsClean(const std::string& output, bool strict);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
