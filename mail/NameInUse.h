#ifndef HALVO_MAIL_NAMEINUSE_H
#define HALVO_MAIL_NAMEINUSE_H

// Whether a name that an operation is about to give out is already taken,
// so that renames and aliases are refused before they change anything: a
// change onto a taken name would merge two mailboxes' records, and its undo
// could not tell them apart again.
//
// Each check answers with the first use it finds (in the order listed
// below; of several keys of a table, the least), as the tail of a refusal
// ("the vmailbox record sales@example.com already exists"), or with an
// empty text when the name is free. Keys are looked up as the names are
// passed (names reach the library folded). The domain aliases come from
// panel_db.h's domainAliasList.
//
// Failures: those of the table lookups (TableLookup.h), of the domain alias
// lookup (std::runtime_error, see domainAliasList) and std::runtime_error
// "unable to read passwd.db for <name>" when passwd.db cannot be read (its
// reason is logged through halvo_log).

#include <string>

namespace halvo {
namespace mail {
namespace postfix {

// How far a rename has come, as the stores show it. A rename moves its
// stores in a fixed order, and a kill stops it between two of them; the
// same rename run again is to finish it. A store counts as moved when the
// old name holds no use of that kind any more and (for the vmailbox or
// virtual_domains record and the directory) the new name holds it, and
// only when every store before it is moved as well; a store that both
// names hold is not moved.
struct RenameProgress {
    bool recordMoved = false;     // vmailbox (a mailname's) or virtual_domains (a domain's)
    bool virtualMoved = false;    // no virtual key of the old name is left
    bool vmailboxMoved = false;   // a domain's: no vmailbox key in the old name is left
    bool directoryMoved = false;
};

// The uses of mailname@domain that a rename of the mailname `from` to it
// would take over: the vmailbox record, the virtual records of the address
// under the domain and under every domain alias, the mailname's directory
// (any entry of that name, a link too), and the passwd.db users under the
// domain and every domain alias. The uses that the stores the rename has
// moved explain (in `progress`: vmailbox, virtual, the directory) are none,
// nor, once the directory is moved, a passwd.db user under a domain where
// `from` has none (passwd.db moves one domain after the other).
std::string mailnameUse(const std::string& domain, const std::string& from, const std::string& mailname,
                        RenameProgress& progress);

// The uses of a domain name that a rename of the domain `from` to it would
// take over: its virtual_domains record, a virtual or vmailbox key equal to
// it or ending in "@" and the name (subdomains are other names), its mail
// directory and its passwd.db domain row. The records of the host's own
// alias domain (its marker and standard names, which a rename onto the
// host's name takes out first, and one from it writes again) are no use of
// either name when `host` is that name, without regard to case. As
// mailnameUse, the uses that the moved stores explain (virtual_domains,
// virtual, vmailbox, the directory) are none, nor, once the directory is
// moved, the passwd.db row when `from` has none.
std::string domainUse(const std::string& from, const std::string& domain, const std::string& host,
                      RenameProgress& progress);

// Why alias@domain cannot become an alias of mailname@domain, empty when it
// can: "an alias cannot be the mailname itself"; "<address> is a mailname"
// when the vmailbox holds alias@domain or the virtual record of the alias
// under the domain or a domain alias delivers to alias@domain; "<key> is an
// alias of <value>" when such a record delivers elsewhere in the domain. A
// record that already delivers to mailname@domain is no conflict (the alias
// is being added again); neither is one that delivers outside the domain
// (the standard names, for one).
std::string aliasConflict(const std::string& domain, const std::string& mailname, const std::string& alias);

// Why mailname@domain cannot be added as a mailname: "<key> is an alias of
// <value>" when the virtual record of the address under the domain or a
// domain alias delivers to another address of the domain; empty otherwise
// (a mailname added again delivers to itself).
std::string mailnameConflict(const std::string& domain, const std::string& mailname);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
