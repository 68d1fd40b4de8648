#ifndef HALVO_MAIL_DOMAINMANAGER_FS_H
#define HALVO_MAIL_DOMAINMANAGER_FS_H

// Renames of domain aliases, with the guard that keeps the host's own
// alias-domain records (its marker and standard names in virtual) intact.

#include <string>

#include "mail/UndoGuard.h"

namespace halvo {
namespace mail {
namespace postfix {

// Holds the host's fully qualified name (empty when host_fqdn fails, and the
// guard then never acts) and whether the guarded operation added or removed
// the host's records. When the operation fails, the guard takes back what
// it did: records it added are deleted, records it removed are written
// again. A failure of that restore writes the restore message for "Postfix
// Virtual Domains Database" and leaves the operation's exception as it was.
struct DomainRestoreGuard {
    DomainRestoreGuard();

    std::string host;
    bool added = false;
    bool removed = false;

private:
    void restore() const;
    UndoGuard undo_;
};

// When the guard's host name equals name (without regard to case): marks the
// guard added, writes the host's marker and its standard names.
void reinstateHostAlias(DomainRestoreGuard& guard, const std::string& name);

// Moves every virtual key and value in the alias oldAlias to newAlias
// (subdomains stay). The host's records are taken out first when newAlias is
// the host's name, and written again afterwards when oldAlias was. The
// rewrite itself is not undone when a later step fails.
void renameDomainAlias(const std::string& oldAlias, const std::string& newAlias);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
