/*
 * Makes the record that sends a domain's mail to its per-address service and writes it through a
 * RecordCache. The service name comes from sddServiceName, as in buildSddService, so both must be
 * given the same address texts for the record to name an existing service.
 */
#include "tools/common/sdd/SddTransportEntry.h"

#include <vector>

#include "postfix/RecordCache.h"
#include "tools/common/sdd/SddService.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

SddTransportEntry::SddTransportEntry(const std::string& domain, const std::string& ip4,
                                     const std::string& ip6)
{
    checkSddAddresses(ip4, ip6);
    key = "@" + domain;
    value = sddServiceName(ip4, ip6) + ":";
}

void addSddTransportEntry(const std::string& domain, const std::string& ip4, const std::string& ip6)
{
    // Built first, so that a refused address throws before the table is touched.
    const SddTransportEntry entry(domain, ip4, ip6);
    std::vector<RecordCache::Record> records = {RecordCache::Record(entry.key, entry.value)};
    RecordCache cache = {true, true};
    cache.addRecordsFromVector(kSddTransportMapsTable, records.begin(), records.end());
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
