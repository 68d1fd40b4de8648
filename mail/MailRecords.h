#ifndef HALVO_MAIL_MAILRECORDS_H
#define HALVO_MAIL_MAILRECORDS_H

// The keys and values of the lookup-table records that carry the mail
// entities (the tables of MailTables.h). Keys and values are built from the
// names exactly as the callers pass them; only the directory part of a
// vmailbox value is lower-cased.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "postfix/RecordBatch.h"

namespace halvo {
namespace mail {

typedef std::pair<std::string, std::string> MailRecord;

// The local parts every domain, domain alias and the host's own name hand on
// to "@localhost.localdomain", in the order the batches list them.
extern const char* const kStandardNames[6];

// virtual: <name>@<domain> -> <name>@localhost.localdomain, for the six
// standard names in order; and the six keys alone.
std::vector<MailRecord> standardNameRecords(const std::string& domain);
// The same six records composed into the batch, after what it holds.
void addStandardNameRecords(postfix::RecordBatch& batch, const std::string& domain);
std::vector<std::string> standardNameKeys(const std::string& domain);

// virtual_domains: <domain> -> <domain>/.
MailRecord virtualDomainsRecord(const std::string& domain);

// virtual: the bare alias domain, valued "1" (the alias-domain marker).
MailRecord aliasMarkerRecord(const std::string& alias);

// <local>@<domain>.
std::string mailAddress(const std::string& local, const std::string& domain);
// The same address in place of what address held, in its room: a batch of
// many addresses composes each in one reused string.
void composeMailAddress(std::string& address, std::string_view local, std::string_view domain);

// virtual: "@<domain>", the key of the policy for unknown names.
std::string catchAllKey(const std::string& domain);

// virtual: the bounce key's value "_halvo_bounce_<domain>@localhost.localdomain";
// aliases: the bounce alias key "_halvo_bounce_<domain>".
std::string bounceVirtualValue(const std::string& domain);
std::string bounceAliasKey(const std::string& domain);

// The aliases value of a bounce: a double quote, "|", the mxreturn path,
// then (for a text that is not empty) a blank and the text with its line
// feeds turned into blanks and shell-quoted twice, and a closing double
// quote. The table's quoted string takes off one quoting level and the shell
// of the pipe the other, so mxreturn gets the text as one argument.
std::string bounceCommand(const std::string& text);

// vmailbox: the value "lower(<domain>)/lower(<mailname>)/Maildir/".
std::string vmailboxValue(const std::string& domain, const std::string& mailname);

// blacklists: the value of a rejected sender.
extern const char kRejectValue[];

}  // namespace mail
}  // namespace halvo

#endif
