#ifndef HALVO_POSTFIX_MASTERCFCHARACTERS_H
#define HALVO_POSTFIX_MASTERCFCHARACTERS_H

// The character classes of master.cf, defined once for the reader's grammar
// and for the check of the service-line writer.

#include <boost/spirit/include/classic_chset.hpp>

namespace halvo {
namespace mail {
namespace postfix {

// The characters of a service name.
inline const boost::spirit::classic::chset<char>& masterCfNameChars()
{
    static const boost::spirit::classic::chset<char> chars("-a-z0-9_:.");
    return chars;
}

// The characters of a command word: printable ASCII from "!" to "~" but "#",
// which starts a comment.
inline const boost::spirit::classic::chset<char>& masterCfWordChars()
{
    static const boost::spirit::classic::chset<char> chars("!\"$-~");
    return chars;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
