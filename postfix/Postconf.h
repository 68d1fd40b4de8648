#ifndef HALVO_POSTFIX_POSTCONF_H
#define HALVO_POSTFIX_POSTCONF_H

// main.cf parameters through "/usr/sbin/postconf": one parameter read
// ("postconf -h", with "-d" for Postfix's built-in default) or set
// ("postconf -e name=value"), and the list parameters built on these. main.cf
// itself is never opened; its path (mainCfPath) only names the exclusive lock
// (under /var/lock/files) that every change holds from its first read to its
// last write (changeMainCf), so that two programs never change main.cf at
// once and none overwrites what another wrote meanwhile. Nothing is cached
// but that path: a read after a write sees the written value.
//
// Failures: a run that ends by a signal or with a non-zero exit raises
// PostfixConfigurationError with postconf's standard error, or "unknown
// error" when it wrote nothing. A read that prints nothing raises the same
// with the standard error when that holds a "panic:", "fatal:" or "error:"
// diagnostic, and gives the empty value when it holds warnings at most (an
// unknown parameter). A name or value holding a carriage return or a line
// feed is refused with PostfixConfigurationError before anything is run:
// postconf would turn a carriage return into a blank and refuse a line feed
// without naming the parameter. A name that begins with a dash, which
// postconf would take for an option, is refused likewise, by reads too:
// PostfixConfigurationError "main.cf parameter name <name> begins with a
// dash". Failures to start postconf are those of
// process::Pipe; failures to take the lock are those of halvo::lock, and
// postconf is then not run.
//
// The list operations read, change and write back under one hold of the
// lock (changeMainCf). When the read fails nothing is written.
//
// Lists: the element list of a value is what lies between its separators
// (blanks, tabs and commas, a run of them counting as one), so an empty value
// has one empty element and a value that begins or ends with a separator an
// empty first or last element. The entry list of a value is its pieces
// between commas (a run counting as one), each stripped of white space, empty
// ones dropped; an entry may hold blanks ("check_client_access pcre:/path").
// Written lists are joined by ", ".
//
// While a DeferredMainCf exists, reads and writes of configured values go
// through it instead (see below).

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files/ScopedFileLock.h"

namespace halvo {
namespace mail {
namespace postfix {

// Runs change, a read-change-write of main.cf parameters made through
// postconfGet and postconfSet, under one hold of the exclusive lock of
// mainCf (the path every caller takes from mainCfPath()): no other program's
// change of main.cf comes between its reads and its writes. Every operation
// below that reads before it writes runs through it, and so must a caller's
// own read-change-write. A change started while another runs is part of it
// (the lock is not taken again), and so is a change made while this process
// holds the lock through a MainCfHold. What a change sets is kept until it is done
// (its reads see it) and then written in one "postconf -e" run, which puts
// main.cf in place by one rename: a change that raises writes nothing, and a
// kill at any point leaves main.cf wholly old or wholly new. Raises what change raises, and the failures
// of halvo::lock, with change then not run. While a DeferredMainCf exists,
// change runs at once on the kept values and again at the commit, on values
// read afresh under the lock: so change captures what it needs by value,
// does nothing but read and set parameters, and gives the same result when
// it runs again on the same values.
void changeMainCf(const std::string& mainCf, const std::function<void()>& change);

// The parameter's configured value, or with useDefault Postfix's built-in
// default, without white space at its ends.
std::string postconfGet(const std::string& name, bool useDefault);

// Sets the parameter in main.cf under the lock of mainCf, the path every
// caller takes from mainCfPath(); within a changeMainCf, as part of it.
void postconfSet(const std::string& mainCf, const std::string& name, const std::string& value);

// Replaces elements by the element list of the parameter's value.
void postconfGetList(const std::string& name, std::vector<std::string>& elements);

// Writes the elements joined by ", " (an empty list sets the empty value).
void postconfSetList(const std::string& mainCf, const std::string& name, const std::vector<std::string>& elements);

// Appends ", " and the value to the current text unless the value's
// elements are elements of it, in the same order one after the other; an
// empty parameter gets the value alone. A value already listed
// writes nothing, except in "mynetworks", whose current value is then written
// back unchanged (which makes it an explicit main.cf setting).
void postconfAddListValue(const std::string& mainCf, const std::string& name, const std::string& value);

// Removes every element equal to the value, writing the remaining non-empty
// elements; nothing is written when no element was equal.
void postconfRemoveListValue(const std::string& mainCf, const std::string& name, const std::string& value);

// Appends the entry word, one blank, argument to the entry list unless an
// entry equals it (both stripped of white space); the entries are written
// back joined by ", ".
void postconfAddListPair(const std::string& mainCf, const std::string& name, const std::string& word,
                         const std::string& argument);

// Rewrites a list parameter: its entry list without every entry that holds
// marker anywhere, followed by marker, one blank and the item for every
// non-empty item in order, joined by ", ". The parameter is written every
// time, also unchanged or empty.
void mergeListParameter(const std::string& mainCf, const std::string& name, const std::string& marker,
                        const std::vector<std::string>& items);

template <class Iterator>
void mergeListParameter(const std::string& mainCf, const std::string& name, const std::string& marker,
                        Iterator first, Iterator last)
{
    mergeListParameter(mainCf, name, marker, std::vector<std::string>(first, last));
}

// One read of main.cf before a run of changes and one write after it.
// Every Postfix tool started within a second of a change of main.cf waits
// until the file is a second old, so a run that reads and writes parameters
// one by one, or runs postmap after a write, waits a second for each.
//
// While the object exists (one at a time per process), postconfGet of a
// configured value answers from the values read at construction (one
// postconf run for the names given; any other name is read once on its first
// use; mainCfPath() too, when config_directory is among the names), and
// every change (changeMainCf; a postconfSet alone is one) runs at once on
// the kept values and is kept too: postconfSet checks its value as always
// but only keeps it, so that later reads see it. A change that raises keeps
// nothing. commit() takes the lock of mainCfPath() (or runs under the
// MainCfHold of this process that holds it), reads every parameter
// used so far afresh, makes every kept change again on those values, in
// order, writes what they set in one "postconf -e" run, in the order in
// which each was first set, and lets the lock go. So what other programs
// changed in main.cf since the first read stays, also in a parameter that a
// change here extends. commit() raises what the changes and postconfSet
// raise, and then writes nothing. An object destroyed without commit()
// discards what it kept. Built-in defaults (postconfGet with useDefault) are
// always read from Postfix.
//
// A failed first read is not reported: the names are then read one by one
// on their first use, with the failures of postconfGet; the same holds for
// the read of the commit.
class DeferredMainCf {
public:
    explicit DeferredMainCf(const std::vector<std::string>& names);
    ~DeferredMainCf();

    DeferredMainCf(const DeferredMainCf&) = delete;
    DeferredMainCf& operator=(const DeferredMainCf&) = delete;

    void commit();

    // For changeMainCf, postconfGet and postconfSet.
    void apply(const std::function<void()>& change);
    std::string get(const std::string& name);
    void set(const std::string& name, const std::string& value);

private:
    struct Parameter {
        std::string name;
        std::string value;
        bool changed;
    };
    Parameter* find(const std::string& name);
    // Replaces the kept values by those of the names, read in one run (none
    // when that fails: each is then read on its first use).
    void readAll(const std::vector<std::string>& names);

    std::vector<Parameter> parameters_;
    // Names in the order of their first change.
    std::vector<std::string> changedOrder_;
    // Every change kept, in order, to be made again at the commit.
    std::vector<std::function<void()>> changes_;
};

// The exclusive lock of main.cf (the path every caller takes from
// mainCfPath()) held for the life of the object, from before a run reads
// what decides its changes until they are written: another program's change
// of main.cf waits for the run and comes after it, instead of being
// overwritten by values read before it. The changes this process makes
// meanwhile (changeMainCf, DeferredMainCf::commit) run under this hold
// instead of taking the lock again. One at a time per process; a forked
// child does not share it. Raises what halvo::lock raises.
class MainCfHold {
public:
    explicit MainCfHold(const std::string& mainCf);
    ~MainCfHold();

    MainCfHold(const MainCfHold&) = delete;
    MainCfHold& operator=(const MainCfHold&) = delete;

    // Whether this process holds the lock of mainCf through a MainCfHold.
    static bool holds(const std::string& mainCf);

private:
    const std::string path_;
    const pid_t owner_;
    ScopedFileLock lock_;
};

// config_directory followed by "/main.cf" (Postfix's built-in
// config_directory when reading the configured one fails), computed once per
// process; a failed computation is tried again on the next call. Raises
// PostfixConfigurationError "unable to determine Postfix config_directory
// parameter" when the directory is empty.
const std::string& mainCfPath();

// The element list and the entry list of a value.
std::vector<std::string> listElements(const std::string& value);
std::vector<std::string> listEntries(const std::string& value);

// The texts joined by ", ".
std::string joinList(const std::vector<std::string>& texts);

// The (name, value) pairs of the lines "name = value" (or "name =") that
// postconf prints when asked for names, in their order: the name is the text
// before the first " =" of a line, the value the rest after it without white
// space at its ends. Lines without " =" are skipped.
std::vector<std::pair<std::string, std::string>> parameterLines(const std::string& output);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
