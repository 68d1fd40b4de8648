#ifndef HALVO_POSTFIX_MASTERCFCONTENT_H
#define HALVO_POSTFIX_MASTERCFCONTENT_H

// One file in the master.cf format held in memory: the ordered list of its
// items and an index of its service entries by key (name, type).
//
// Every item is one element of `lines`: a comment or blank line exactly as
// read (without its line feed), or the whole text of a service entry (its
// continuation lines, inner comment and blank lines and the line feeds
// between them included, the final line feed not). What the system does not
// change is therefore written back byte for byte. `modules` and `positions`
// hold the same keys; each position designates the element that holds the
// entry's text and stays valid while other elements come and go.
//
// Failures: findModule raises std::out_of_range "no such module <name>". The
// content can be moved, not copied (positions point into its own list).

#include <list>
#include <map>
#include <string>
#include <utility>

#include "postfix/MasterCfModule.h"

namespace halvo {
namespace mail {
namespace postfix {

struct MasterCfContent {
    using Lines = std::list<std::string>;

    Lines lines;
    std::map<MasterCfKey, MasterCfModule> modules;
    std::map<MasterCfKey, Lines::iterator> positions;

    MasterCfContent() = default;
    MasterCfContent(MasterCfContent&&) = default;
    MasterCfContent& operator=(MasterCfContent&&) = default;
    MasterCfContent(const MasterCfContent&) = delete;
    MasterCfContent& operator=(const MasterCfContent&) = delete;

    // The record and the entry text of a service, valid until the content
    // changes. A name present only with another type is not found.
    std::pair<const MasterCfModule&, const std::string&> findModule(const std::string& name,
                                                                    ModuleType type) const;

    // Removes the service's record, text and position: true when it was
    // there, false (nothing changed) when it was not. Comment and blank lines
    // around the entry stay.
    bool removeModule(const std::string& name, ModuleType type);

    // Stores the service under the record's key with text as its element:
    // in the place of the entry of that key when there is one (its whole text
    // replaced), else after the last element that is not empty. The caller passes a text that
    // reads back as the record (an entry as read, or its service line).
    void insertModule(const MasterCfModule& record, const std::string& text);

    // The same, but a new service goes at the very end, after any blank
    // lines before it: the reader's form, so the file's order is kept, and
    // the form of an entry moved from the other file, which so arrives after
    // a blank line when the file it joins ended with a line feed (the empty
    // element that a final line feed reads as).
    void appendModule(const MasterCfModule& record, const std::string& text);

private:
    void storeModule(const MasterCfModule& record, const std::string& text, bool beforeFinalEmpty);
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
