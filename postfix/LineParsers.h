#ifndef HALVO_POSTFIX_LINEPARSERS_H
#define HALVO_POSTFIX_LINEPARSERS_H

// Generic line grammars for line-based configuration files, on Boost Spirit
// classic, and two generic actions. They know nothing of any file format:
// blanks, "#" comment lines, and the separator of a field that may run on
// over indented continuation lines.
//
// Matching is Spirit classic's: no implicit skipping, alternatives take the
// first choice that matches, repetitions are greedy and never give back.
// The grammars are process-wide objects, shared by every parse.

#include <string>
#include <vector>

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>

namespace halvo {
namespace parser {

// Tab, space and carriage return; never a line feed. Carriage returns count
// as blanks so that files with CR LF line ends read like LF files.
inline const boost::spirit::classic::chset<char>& blankChars()
{
    static const boost::spirit::classic::chset<char> blanks(" \t\r");
    return blanks;
}

// Zero or more blanks; always matches.
struct EmptyLineGrammar : boost::spirit::classic::grammar<EmptyLineGrammar> {
    template <class ScannerT>
    struct definition {
        explicit definition(const EmptyLineGrammar&)
        {
            using namespace boost::spirit::classic;
            blanks = *chset<char>(blankChars());
        }
        boost::spirit::classic::rule<ScannerT> blanks;
        const boost::spirit::classic::rule<ScannerT>& start() const { return blanks; }
    };
};

// "#" and everything up to the next line feed, which it leaves.
struct CommentsGrammar : boost::spirit::classic::grammar<CommentsGrammar> {
    template <class ScannerT>
    struct definition {
        explicit definition(const CommentsGrammar&)
        {
            using namespace boost::spirit::classic;
            comment = ch_p('#') >> *(anychar_p - ch_p('\n'));
        }
        boost::spirit::classic::rule<ScannerT> comment;
        const boost::spirit::classic::rule<ScannerT>& start() const { return comment; }
    };
};

extern const EmptyLineGrammar empty_line_parser;
extern const CommentsGrammar comments_parser;

// Blanks, then a comment.
struct CommentsLineGrammar : boost::spirit::classic::grammar<CommentsLineGrammar> {
    template <class ScannerT>
    struct definition {
        explicit definition(const CommentsLineGrammar&)
        {
            line = empty_line_parser >> comments_parser;
        }
        boost::spirit::classic::rule<ScannerT> line;
        const boost::spirit::classic::rule<ScannerT>& start() const { return line; }
    };
};

// The separator between two fields, possibly empty: blanks, then, only as
// a whole, a continuation: a line feed, any number of blank or comment
// lines, and the indentation (one or more blanks) of the continuation line,
// which must not go on with "#" (a line whose first character after its
// blanks is "#" is a comment line). Without such a continuation the
// separator ends before the line feed. "#" elsewhere on a line starts no
// comment: it is a character like any other.
struct ContinuousSpacesGrammar : boost::spirit::classic::grammar<ContinuousSpacesGrammar> {
    template <class ScannerT>
    struct definition {
        explicit definition(const ContinuousSpacesGrammar&)
        {
            using namespace boost::spirit::classic;
            separator = empty_line_parser >>
                        !(ch_p('\n') >>
                          *(empty_line_parser >> !comments_parser >> ch_p('\n')) >>
                          +chset<char>(blankChars()) >> ~eps_p(ch_p('#')));
        }
        boost::spirit::classic::rule<ScannerT> separator;
        const boost::spirit::classic::rule<ScannerT>& start() const { return separator; }
    };
};

extern const CommentsLineGrammar comments_line_parser;
extern const ContinuousSpacesGrammar continuous_spaces_parser;

// Sets a field to a constant when its part matches.
template <class FieldT, class ConstantT>
class ConstAssigner {
public:
    ConstAssigner(FieldT& field, const ConstantT& constant) : field_(field), constant_(constant) {}

    template <class IteratorT>
    void operator()(IteratorT, IteratorT) const { field_ = constant_; }
    template <class CharT>
    void operator()(CharT) const { field_ = constant_; }

private:
    FieldT& field_;
    ConstantT constant_;
};

// Appends the matched text to a list of strings.
class WordAppender {
public:
    explicit WordAppender(std::vector<std::string>& words) : words_(words) {}

    template <class IteratorT>
    void operator()(IteratorT first, IteratorT last) const { words_.emplace_back(first, last); }

private:
    std::vector<std::string>& words_;
};

}  // namespace parser
}  // namespace halvo

#endif
