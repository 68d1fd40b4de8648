#ifndef HALVO_POSTFIX_MASTERCFCHARACTERS_H
#define HALVO_POSTFIX_MASTERCFCHARACTERS_H

// The character classes of master.cf, defined once for the reader's grammar
// and for the check of the service-line writer. They follow Postfix's own
// reader, which splits a logical line into words at blanks and takes every
// other byte into a word: capitals, brackets, "#" and 8-bit bytes too. "#"
// starts a comment only as the first character of a line after its blanks,
// so a service name (which starts its line) never starts with it.

#include <boost/spirit/include/classic_chset.hpp>

namespace halvo {
namespace mail {
namespace postfix {

// The characters of a command word and of a service name: every byte but
// the blanks (tab, space, carriage return), the line feed and NUL.
inline const boost::spirit::classic::chset<char>& masterCfWordChars()
{
    static const boost::spirit::classic::chset<char> chars = [] {
        boost::spirit::classic::chset<char> set(boost::spirit::classic::anychar_p);
        set -= boost::spirit::classic::chset<char>(" \t\r\n");
        set -= boost::spirit::classic::chset<char>('\0');
        return set;
    }();
    return chars;
}

// The first character of a service name: a word character but "#".
inline const boost::spirit::classic::chset<char>& masterCfNameStartChars()
{
    static const boost::spirit::classic::chset<char> chars = [] {
        boost::spirit::classic::chset<char> set(masterCfWordChars());
        set -= boost::spirit::classic::chset<char>('#');
        return set;
    }();
    return chars;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
