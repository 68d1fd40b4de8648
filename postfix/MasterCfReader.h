#ifndef HALVO_POSTFIX_MASTERCFREADER_H
#define HALVO_POSTFIX_MASTERCFREADER_H

// Reads a file in the master.cf format (master.cf, or the file of switched-off
// services) into a MasterCfContent with the grammar of MasterCfParser.h. The
// file is mapped into memory and read without a lock: writers replace it by
// one rename, so the reading sees the old file or the new one.
//
// Failures raise PostfixConfigurationError: "unable to open <path>" when the
// file is missing, unreadable, not a regular file, empty or cannot be mapped;
// "unable to parse <path>: line <number>" when a line fits none of the forms,
// with the number (from 1) of the first such line, or of the first line of
// the entry that does not read. After
// "unable to parse" the content holds a partial reading that the caller
// throws away.

#include <string>

#include "postfix/MasterCfContent.h"

namespace halvo {
namespace mail {
namespace postfix {

// content must be empty.
void parseMasterCf(const std::string& path, MasterCfContent& content);

// The same for a file the caller has open (and checked) as fd, which stays
// open; path names it in the messages.
void parseMasterCf(int fd, const std::string& path, MasterCfContent& content);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
