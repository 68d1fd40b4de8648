#ifndef HALVO_MAIL_MAILTABLES_H
#define HALVO_MAIL_MAILTABLES_H

// The lookup tables that carry the panel's mail entities, as the table specs
// handed to the postmap layer.

namespace halvo {
namespace mail {

inline constexpr char kVirtualDomainsTable[] = "hash:/var/spool/postfix/halvo/virtual_domains";
inline constexpr char kVirtualTable[] = "hash:/var/spool/postfix/halvo/virtual";
inline constexpr char kVmailboxTable[] = "hash:/var/spool/postfix/halvo/vmailbox";
inline constexpr char kAliasesTable[] = "hash:/var/spool/postfix/halvo/aliases";
// Per-address transports (mailing-list addresses to the mailman service).
inline constexpr char kTransportTable[] = "hash:/var/spool/postfix/halvo/transport";
// Rejected senders: a domain or an address, valued "REJECT".
inline constexpr char kBlacklistsTable[] = "hash:/var/spool/postfix/halvo/blacklists";

}  // namespace mail
}  // namespace halvo

#endif
