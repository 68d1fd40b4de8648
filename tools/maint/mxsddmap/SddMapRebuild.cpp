#include "tools/maint/mxsddmap/SddMapRebuild.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors/Error.h"
#include "foundation/errors/ErrorStream.h"
#include "foundation/names/MailNames.h"
#include "foundation/net/NetworkAddress.h"
#include "foundation/syslib/installer_debug.h"
#include "foundation/syslib/service.h"
#include "postfix/MasterCfModule.h"
#include "postfix/MasterCfModules.h"
#include "postfix/Postmap.h"
#include "postfix/TableText.h"
#include "tools/maint/mxsddmap/SddInputLine.h"
#include "tools/common/sdd/SddService.h"
#include "tools/common/sdd/SddTransportEntry.h"

namespace halvo {
namespace maint {

using mail::postfix::MasterCfModule;
using mail::postfix::MasterCfModules;
using mail::postfix::mxadm_commands::kSddTransportMapsTable;

namespace {

void reportSkippedLine(unsigned long number, const std::string& reason)
{
    utilityErrorStream << "WARNING: line " << number << " skipped: " << reason << std::endl;
}

// What one accepted line gives: its service and its map record.
struct SddLineResult {
    MasterCfModule service;
    mail::postfix::mxadm_commands::SddTransportEntry entry;
};

// Every check that a line's texts must pass before master.cf or the map is
// touched: the domain through the names unit, the addresses, the service
// through the service-line writer's check and the record through the
// table-text check. Throws the refusal.
SddLineResult checkedLine(const SddInputLine& line)
{
    names::checkedDomainName(line.domain);
    SddLineResult result{mail::postfix::mxadm_commands::buildSddService(line.ip4, line.ip6),
                         mail::postfix::mxadm_commands::SddTransportEntry(line.domain, line.ip4, line.ip6)};
    mail::postfix::masterCfServiceLine(result.service);
    mail::postfix::checkRecordForm(kSddTransportMapsTable, result.entry.key, result.entry.value);
    return result;
}

// Stores the services in master.cf in one load-change-save cycle, under the
// lock that load takes and save releases; read afresh, so that what another
// writer changed before stays.
void storeServices(const std::vector<MasterCfModule>& services)
{
    if (services.empty())
        return;
    MasterCfModules& modules = MasterCfModules::instance();
    modules.load(true);
    for (const MasterCfModule& service : services)
        modules.setModule(service, true);
    modules.save(false);
}

}  // namespace

void rebuildSddTransportMaps(std::istream& input)
{
    const bool debug = installer_debug_enabled() != 0;
    if (debug)
        std::clog << "Clean up SDD transport maps" << std::endl;
    if (debug)
        std::clog << "Add SDD transport maps" << std::endl;

    std::vector<MasterCfModule> services;
    std::vector<std::pair<std::string, std::string>> records;
    std::string text;
    for (unsigned long number = 1; std::getline(input, text); ++number) {
        SddInputLine line;
        if (!parseSddInputLine(text, line)) {
            reportSkippedLine(number, "fewer than three fields");
            continue;
        }
        if (debug)
            std::clog << line.domain << " -> " << line.ip4 << "," << line.ip6 << std::endl;
        // The service name and the record are made of the addresses' own
        // canonical texts (2001:DB8::5 is the service of 2001:db8::5).
        line.ip4 = canonicalAddress(line.ip4);
        line.ip6 = canonicalAddress(line.ip6);
        try {
            SddLineResult result = checkedLine(line);
            services.push_back(std::move(result.service));
            records.emplace_back(std::move(result.entry.key), std::move(result.entry.value));
        } catch (const std::exception& refusal) {
            reportSkippedLine(number, refusal.what());
        }
    }

    // master.cf first: a map record never names a service that is not there.
    storeServices(services);
    mail::postfix::rewriteTable(kSddTransportMapsTable, records.begin(), records.end());
    if (restartPostfix() != 0)
        throw halvo::Error("unable to restart Postfix");
}

}  // namespace maint
}  // namespace halvo
