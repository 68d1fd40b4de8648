// Server-wide commands and the feature report: relaying and authentication,
// SPF, the message size limit, the accounts format, RBL zones, the relay
// whitelist and the sender blacklist.
#include "tools/mxadm/MxadmCommands.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "foundation/idn/Idn.h"
#include "foundation/syslib/service.h"
#include "mail/PopBeforeSmtpMilter.h"
#include "mail/PopLockCron.h"
#include "mail/SmtpAccessPolicy.h"
#include "mail/files/courier.h"
#include "mail/files/spf.h"
#include "postfix/Postconf.h"
#include "tools/mxadm/features/FeaturesReport.h"
#include "tools/mxadm/features/MapsZones.h"
#include "tools/mxadm/features/NotSupportedError.h"
#include "tools/mxadm/features/NumericParameter.h"
#include "tools/mxadm/options/CommandOptions.h"
#include "tools/mxadm/options/OptionTypes.h"

namespace po = boost::program_options;

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

const char kShortNamesRefused[] = "short account-format is not supported for Postfix";

// Prints the parameter's value as a decimal number and a line end. The
// main.cf path is settled first, as for every main.cf access: a Postfix
// without a config_directory fails there.
int printNumericParameter(const std::string& name)
{
    mainCfPath();
    std::cout << readNumericParameter(name) << std::endl;
    return 0;
}

// The text of an SPF option: none when it is not given (its file stays as
// it is), and "-" for the empty text.
const char* spfValue(const CommandOptions& options, const char* name)
{
    if (!options.has(name))
        return nullptr;
    const std::string& value = options.get<std::string>(name);
    return value == "-" ? "" : value.c_str();
}

void addWhitelistOptions(CommandOptions& options)
{
    options.addOption("ip-address", po::value<std::string>(), "IPv4 address", true)
        .addOption("netmask", po::value<IPMask>(), "netmask", true);
}

void addBadmailfromOptions(CommandOptions& options)
{
    options.addOption("domain-name", po::value<std::string>(), "domain name", true);
}

}  // namespace

int featuresCommand(const CommandRow&, int argc, char** argv) {
    return printFeaturesReport(argc, argv);
}

int getMaxLetterSizeCommand(const CommandRow&, int, char**) {
    return printNumericParameter("message_size_limit");
}

int getMailboxSizeLimitCommand(const CommandRow&, int, char**) {
    return printNumericParameter("mailbox_size_limit");
}

// The steps run in this order and stop at the first that fails; what the
// earlier ones changed stays.
int setMailParamsCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addSwitch("relayclient", "whether to enable mail relaying (disabled by default)")
        .addSwitch("smtpauth", "whether to enable SMTP authorization (disabled by default)")
        .addSwitch("popauth", "whether to enable POP3 before SMTP authorization (disabled by default)")
        .addOption("poplock-time", po::value<short>()->default_value(-1), "POP3 authorization validity time")
        .addSwitch("shortnames", "whether to enable short names (legacy, not supported)");
    options.parse(argc, argv);
    if (options.has("shortnames"))
        throw NotSupportedError(kShortNamesRefused);

    const bool relayclient = options.has("relayclient");
    const bool smtpauth = options.has("smtpauth");
    const bool popauth = options.has("popauth");
    const short popLockTime = options.get<short>("poplock-time");

    if (setPopLockCleanupCron(popauth ? popLockTime : 0) != 0)
        return 1;
    if (courier_set_relay_vars(relayclient, popauth, popLockTime, 0) != 0)
        return 1;
    if ((popauth ? setPopBeforeSmtpMilter() : clearPopBeforeSmtpMilter()) != 0)
        return 1;
    if (relayclient)
        setOpenRelay();
    else
        setSmtpAuthAndPopAuth(smtpauth, popauth);
    restartKxRemote();
    reloadPostfix();
    return 0;
}

int updateSpfCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("spf-behavior", po::value<std::string>(), "SPF behavior")
        .addOption("spf-rules", po::value<std::string>(), "SPF rules")
        .addOption("spf-guess", po::value<std::string>(), "SPF guess")
        .addOption("spf-exp", po::value<std::string>(), "SPF exp");
    options.parse(argc, argv);
    return update_spf_files(spfValue(options, "spf-behavior"), spfValue(options, "spf-rules"),
                            spfValue(options, "spf-guess"), spfValue(options, "spf-exp")) == 0
               ? 0
               : 1;
}

int setMaxLetterSizeCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("size", po::value<std::int64_t>(), "letter size", true);
    options.parse(argc, argv);
    setMessageSizeLimit(options.get<std::int64_t>("size"));
    reloadPostfix();
    return 0;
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
    options.addOption("maps-zones", po::value<std::vector<std::string>>(), "MAPS zones");
    options.parse(argc, argv);
    std::vector<std::string> zones;
    if (options.has("maps-zones")) {
        for (const std::string& value : options.get<std::vector<std::string>>("maps-zones")) {
            std::vector<std::string> pieces;
            boost::split(pieces, value, boost::is_any_of(" \t,"));
            zones.insert(zones.end(), pieces.begin(), pieces.end());
        }
    }
    setMapsZones(zones);
    reloadPostfix();
    return 0;
}

// The netmask must be given and valid, but only the address is used.
int removeWhitelistCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addWhitelistOptions(options);
    options.parse(argc, argv);
    removeMynetwork(options.get<std::string>("ip-address"));
    reloadPostfix();
    return 0;
}

int addWhitelistCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addWhitelistOptions(options);
    options.parse(argc, argv);
    addMynetwork(options.get<std::string>("ip-address"), options.get<IPMask>("netmask").value);
    reloadPostfix();
    return 0;
}

// The blacklists table is changed through postmap: Postfix needs no reload.
int removeBadmailfromCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addBadmailfromOptions(options);
    options.parse(argc, argv);
    removeBadmailfrom(idn::toAscii(options.get<std::string>("domain-name")));
    return 0;
}

int addBadmailfromCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    addBadmailfromOptions(options);
    options.parse(argc, argv);
    addBadmailfrom(idn::toAscii(options.get<std::string>("domain-name")));
    return 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
