#ifndef HALVO_POSTFIX_MASTERCFMODULE_H
#define HALVO_POSTFIX_MASTERCFMODULE_H

// One service of the Postfix master (an entry of master.cf) as a record, its
// key, and its written form, the service line.
//
// The service line is the one form in which this system writes a record into
// master.cf; masterCfServiceLine refuses every record whose line would not
// read back as one entry of that record (a line feed in a word, a name the
// reader does not take, a record without a command), so that no
// record can add lines to the file or leave it unreadable.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/logic/tribool.hpp>

namespace halvo {
namespace mail {
namespace postfix {

// The transport type of a service (second column). unix-dgram is the type of
// Postfix's own postlog service, which every stock master.cf declares. The
// type is an int, so that a value outside the list can be held (and is
// refused by the service-line writer) without undefined behaviour.
enum ModuleType : int {
    MODULE_INET = 0,
    MODULE_UNIX = 1,
    MODULE_FIFO = 2,
    MODULE_UNIX_DGRAM = 3
};

// "inet", "unix", "fifo" or "unix-dgram"; PostfixConfigurationError for any
// other value.
std::string moduleTypeText(ModuleType type);

struct MasterCfModule {
    std::string name;
    ModuleType type = MODULE_INET;
    // true "y", false "n", indeterminate "-".
    boost::logic::tribool privateFlag = boost::logic::indeterminate;
    boost::logic::tribool unprivFlag = boost::logic::indeterminate;
    boost::logic::tribool chrootFlag = false;
    // -1 is "-". The reader stores the number's 32 bits, so 4294967295 reads
    // as -1 and 3000000000 as a negative value.
    int32_t wakeup = -1;
    // The wakeup column carries "?" after its number.
    bool wakeupMark = false;
    int32_t maxproc = -1;
    // The command and its arguments; one element may hold several words
    // separated by blanks ("-o smtpd_tls_wrappermode=yes").
    std::vector<std::string> command;
};

// The key of a service: name (ordered byte by byte), then type.
using MasterCfKey = std::pair<std::string, ModuleType>;

inline MasterCfKey moduleKey(const MasterCfModule& record)
{
    return MasterCfKey(record.name, record.type);
}

// The service line of record, without a line feed: name, type, the three
// flags ("y", "n", "-"), wakeup ("-" for -1, else the number with "?" when
// marked), maxproc ("-" for -1, else the number) and the command elements,
// all joined by single spaces. Numbers are written as the unsigned 32-bit
// value of their bits, the form the reader takes back (and Postfix accepts).
//
// Refused with PostfixConfigurationError: a name that is empty, starts with
// "#" or holds a blank, a line feed or NUL; no command element; an element
// that holds no word, or holds a carriage return, a line feed or NUL; a type
// outside ModuleType.
std::string masterCfServiceLine(const MasterCfModule& record);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
