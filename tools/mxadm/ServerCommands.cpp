// Server-wide commands and the feature report: relaying and authentication,
// SPF, the message size limit, the accounts format, RBL zones and the sender
// blacklist (the relay whitelist is tools/common/ServerSettings.h's).
#include "tools/mxadm/MxadmCommands.h"

#include <cstdint>
#include <iostream>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/idn/Idn.h"
#include "foundation/syslib/service.h"
#include "mail/SmtpAccessPolicy.h"
#include "mail/files/courier.h"
#include "postfix/Postconf.h"
#include "tools/common/ServerSettings.h"
#include "tools/common/features/FeaturesReport.h"
#include "tools/common/features/MapsZones.h"
#include "tools/common/features/NotSupportedError.h"
#include "tools/common/features/NumericParameter.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/OptionTypes.h"

namespace po = boost::program_options;

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

const char kShortNamesRefused[] = "short account-format is not supported for Postfix";

// Prints the number and a line end.
int printNumber(std::int64_t value)
{
    std::cout << value << std::endl;
    return 0;
}

}  // namespace

int featuresCommand(const CommandRow&, int argc, char** argv) {
    return printFeaturesReport(argc, argv);
}

int getMaxLetterSizeCommand(const CommandRow&, int, char**) {
    return printNumber(readMessageSizeLimit());
}

int getMailboxSizeLimitCommand(const CommandRow&, int, char**) {
    return printNumber(readMailboxSizeLimit());
}

// The steps are those of applyMailParams; short names are refused before
// anything is changed.
int setMailParamsCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addMailParamsOptions(options).addSwitch("shortnames", "whether to enable short names (legacy, not supported)");
    options.parse(argc, argv);
    if (options.has("shortnames"))
        throw NotSupportedError(kShortNamesRefused);
    return applyMailParams(options);
}

// courier_set_shortnames's -1 becomes exit status 255.
int setAccountsFormatCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("account-format", po::value<ShortnameFormat>(),
                      "Accounts format (currently only compound supported)", true);
    options.parse(argc, argv);
    if (options.get<ShortnameFormat>("account-format").value != 0)
        throw NotSupportedError(kShortNamesRefused);
    return courier_set_shortnames(0);
}

int setMapsProtectionCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addMapsZonesOption(options);
    options.parse(argc, argv);
    setMapsZones(givenMapsZones(options));
    reloadPostfix();
    return 0;
}

// The blacklists table is changed through postmap: Postfix needs no reload.
int removeBadmailfromCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    removeBadmailfrom(idn::toAscii(options.get<std::string>("domain-name")));
    return 0;
}

int addBadmailfromCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    addBadmailfrom(idn::toAscii(options.get<std::string>("domain-name")));
    return 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
