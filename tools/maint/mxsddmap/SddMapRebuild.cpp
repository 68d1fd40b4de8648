#include "tools/maint/mxsddmap/SddMapRebuild.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors/ErrorStream.h"
#include "foundation/names/MailNames.h"
#include "foundation/syslib/installer_debug.h"
#include "foundation/syslib/service.h"
#include "postfix/MasterCfModules.h"
#include "postfix/Postmap.h"
#include "postfix/TableText.h"
#include "tools/maint/mxsddmap/SddInputLine.h"
#include "tools/mxadm/sdd/SddService.h"
#include "tools/mxadm/sdd/SddTransportEntry.h"

namespace halvo {
namespace maint {

using mail::postfix::MasterCfModules;
using mail::postfix::mxadm_commands::kSddTransportMapsTable;

namespace {

void reportSkippedLine(unsigned long number, const std::string& reason)
{
    utilityErrorStream << "WARNING: line " << number << " skipped: " << reason << std::endl;
}

// Every check that a line's texts must pass before master.cf or the map is
// touched: the domain through the names unit, the addresses and the record
// through the sdd and table-text checks. The reason of a refusal, or empty.
std::string refusalOf(const SddInputLine& line)
{
    try {
        names::checkedDomainName(line.domain);
        const mail::postfix::mxadm_commands::SddTransportEntry entry(line.domain, line.ip4, line.ip6);
        mail::postfix::checkRecordForm(kSddTransportMapsTable, entry.key, entry.value);
    } catch (const std::exception& refusal) {
        return refusal.what();
    }
    return std::string();
}

}  // namespace

void rebuildSddTransportMaps(std::istream& input)
{
    const bool debug = installer_debug_enabled() != 0;
    if (debug)
        std::clog << "Clean up SDD transport maps" << std::endl;
    const std::vector<std::pair<std::string, std::string>> none;
    mail::postfix::rewriteTable(kSddTransportMapsTable, none.begin(), none.end());

    if (debug)
        std::clog << "Add SDD transport maps" << std::endl;
    std::string text;
    for (unsigned long number = 1; std::getline(input, text); ++number) {
        SddInputLine line;
        if (!parseSddInputLine(text, line)) {
            reportSkippedLine(number, "fewer than three fields");
            continue;
        }
        if (debug)
            std::clog << line.domain << " -> " << line.ip4 << "," << line.ip6 << std::endl;
        const std::string refusal = refusalOf(line);
        if (!refusal.empty()) {
            reportSkippedLine(number, refusal);
            continue;
        }
        MasterCfModules& modules = MasterCfModules::instance();
        modules.load(false);
        modules.setModule(mail::postfix::mxadm_commands::buildSddService(line.ip4, line.ip6), true);
        modules.save(false);
        mail::postfix::mxadm_commands::addSddTransportEntry(line.domain, line.ip4, line.ip6);
    }
    restartPostfix();
}

}  // namespace maint
}  // namespace halvo
