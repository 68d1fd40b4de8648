#ifndef HALVO_POSTFIX_MASTERCFPARSER_H
#define HALVO_POSTFIX_MASTERCFPARSER_H

// The grammar of a file in the master.cf format, on Boost Spirit classic,
// bound to the MasterCfContent it fills while it matches.
//
// A file is lines separated by line feeds (a final line feed makes one more,
// empty line). A line is a service entry, else a comment line (blanks, then
// "#" and the rest of the line), else a blank line. An entry starts in the
// first column: name, type, three flags, wakeup, maxproc and one or more
// command words, separated by blanks; any separator may run on over a line
// feed, blank or comment lines and an indented continuation line. A name or
// a word is any run of characters other than blanks, line feeds and NUL
// (MasterCfCharacters.h), as Postfix's own reader takes them; "#" inside a
// line is part of a word, and a name does not start with it. After the last
// word only blanks may follow. A line that fits none of the forms stops the
// match where it starts (the caller names it by its number and treats the
// file as unreadable).
//
// Each entry's text goes into the content with appendModule (a later entry
// of the same key replaces an earlier one in its place); comment and blank
// lines are appended as raw elements. Actions are not undone when the file
// fails later: the content then holds a partial reading to throw away.

#include <boost/spirit/include/classic_assign_actor.hpp>
#include <boost/spirit/include/classic_core.hpp>

#include "postfix/LineParsers.h"
#include "postfix/MasterCfCharacters.h"
#include "postfix/MasterCfContent.h"

namespace halvo {
namespace mail {
namespace postfix {

// Stores the current record and the matched entry text, then starts the
// record again from the defaults.
class MasterCfModuleAppender {
public:
    MasterCfModuleAppender(MasterCfModule& record, MasterCfContent& content)
        : record_(record), content_(content)
    {
    }

    template <class IteratorT>
    void operator()(IteratorT first, IteratorT last) const
    {
        content_.appendModule(record_, std::string(first, last));
        record_ = MasterCfModule();
    }

private:
    MasterCfModule& record_;
    MasterCfContent& content_;
};

// Appends a matched comment or blank line, possibly empty, as a raw element.
class MasterCfRawAppender {
public:
    explicit MasterCfRawAppender(MasterCfContent& content) : content_(content) {}

    template <class IteratorT>
    void operator()(IteratorT first, IteratorT last) const
    {
        content_.lines.emplace_back(first, last);
    }

private:
    MasterCfContent& content_;
};

class MasterCfParser : public boost::spirit::classic::grammar<MasterCfParser> {
public:
    explicit MasterCfParser(MasterCfContent& content) : content_(content) {}

    MasterCfContent& content() const { return content_; }

    template <class ScannerT>
    struct definition {
        explicit definition(const MasterCfParser& self)
        {
            using namespace boost::spirit::classic;
            using halvo::parser::ConstAssigner;
            using halvo::parser::WordAppender;
            using halvo::parser::comments_line_parser;
            using halvo::parser::continuous_spaces_parser;
            using halvo::parser::empty_line_parser;
            using FlagAssigner = ConstAssigner<boost::logic::tribool, bool>;
            using TypeAssigner = ConstAssigner<ModuleType, ModuleType>;
            using MarkAssigner = ConstAssigner<bool, bool>;

            MasterCfContent& content = self.content();
            // A number above 4294967295 does not match; the value keeps its
            // bits in the signed field.
            const uint_parser<uint32_t, 10, 1, -1> number;

            file = line >> *(ch_p('\n') >> line) >> !ch_p('\n');
            line = serviceEntry[MasterCfModuleAppender(record, content)] |
                   comments_line_parser[MasterCfRawAppender(content)] |
                   empty_line_parser[MasterCfRawAppender(content)];
            serviceEntry = name >> continuous_spaces_parser >> type >> continuous_spaces_parser >>
                           privateFlag >> continuous_spaces_parser >> unprivFlag >>
                           continuous_spaces_parser >> chrootFlag >> continuous_spaces_parser >>
                           wakeup >> continuous_spaces_parser >> maxproc >>
                           continuous_spaces_parser >> command >>
                           *chset<char>(halvo::parser::blankChars());
            name = (chset<char>(masterCfNameStartChars()) >> *chset<char>(masterCfWordChars()))[assign_a(record.name)];
            // Each type is the next characters, whatever follows; unix-dgram
            // is tried before its prefix unix.
            type = str_p("inet")[TypeAssigner(record.type, MODULE_INET)] |
                   str_p("unix-dgram")[TypeAssigner(record.type, MODULE_UNIX_DGRAM)] |
                   str_p("unix")[TypeAssigner(record.type, MODULE_UNIX)] |
                   str_p("fifo")[TypeAssigner(record.type, MODULE_FIFO)];
            privateFlag = ch_p('n')[FlagAssigner(record.privateFlag, false)] |
                          ch_p('y')[FlagAssigner(record.privateFlag, true)] | ch_p('-');
            unprivFlag = ch_p('n')[FlagAssigner(record.unprivFlag, false)] |
                         ch_p('y')[FlagAssigner(record.unprivFlag, true)] | ch_p('-');
            chrootFlag = ch_p('n')[FlagAssigner(record.chrootFlag, false)] |
                         ch_p('y')[FlagAssigner(record.chrootFlag, true)] | ch_p('-');
            wakeup = ch_p('-') | (number[assign_a(record.wakeup)] >>
                                  !ch_p('?')[MarkAssigner(record.wakeupMark, true)]);
            maxproc = ch_p('-') | number[assign_a(record.maxproc)];
            command = word[WordAppender(record.command)] >>
                      *(continuous_spaces_parser >> word[WordAppender(record.command)]);
            word = +chset<char>(masterCfWordChars());
        }

        const boost::spirit::classic::rule<ScannerT>& start() const { return file; }

        MasterCfModule record;
        boost::spirit::classic::rule<ScannerT> file, line, serviceEntry, name, type, privateFlag,
            unprivFlag, chrootFlag, wakeup, maxproc, command, word;
    };

private:
    MasterCfContent& content_;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
