/*
 * Applies server-wide mail settings: trusted networks, SPF texts, the message size limit, and the
 * relaying and authentication parameters. Each command handler parses its options, calls the
 * library to change the configuration and, except for SPF, then reloads Postfix. An exception from
 * the library skips the reload. The relaying parameters reach several services, so applyMailParams
 * changes them in a fixed order under one hold, and the restart and reload come last.
 */
#include "tools/common/ServerSettings.h"

#include <cstdint>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "foundation/syslib/service.h"
#include "mail/PopBeforeSmtpMilter.h"
#include "mail/PopLockCron.h"
#include "mail/SmtpAccessPolicy.h"
#include "mail/files/courier.h"
#include "mail/files/spf.h"
#include "tools/common/options/OptionTypes.h"

namespace po = boost::program_options;

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// The text of an SPF option: none when it is not given (its file stays as
// it is), and "-" for the empty text.
const char* spfValue(const CommandOptions& options, const char* name)
{
    if (!options.has(name))
        return nullptr;
    const std::string& value = options.get<std::string>(name);
    // The result may point into the text of the option, so it must not be kept longer than
    // options.
    return value == "-" ? "" : value.c_str();
}

}  // namespace

CommandOptions& addWhitelistOptions(CommandOptions& options)
{
    return options.addOption("ip-address", po::value<std::string>(), "IPv4 address", true)
        .addOption("netmask", po::value<IPMask>(), "netmask", true);
}

int addWhitelistCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    // The reload follows the change so that the running Postfix takes up the new network list.
    addMynetwork(options.get<std::string>("ip-address"), options.get<IPMask>("netmask").value);
    reloadPostfix();
    return 0;
}

int removeWhitelistCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.parse(argc, argv);
    removeMynetwork(options.get<std::string>("ip-address"), options.get<IPMask>("netmask").value);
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
    // With only --spf-rules=- given, the call receives null, "", null, null: the rules are emptied
    // and the other three stay as they are.
    return update_spf_files(spfValue(options, "spf-behavior"), spfValue(options, "spf-rules"),
                            spfValue(options, "spf-guess"), spfValue(options, "spf-exp")) == 0
               ? 0
               : 1;
}

int setMaxLetterSizeCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("size", po::value<std::int64_t>(), "letter size", true);
    options.parse(argc, argv);
    // A size that is refused raises here, so the reload below is not reached.
    setMessageSizeLimit(options.get<std::int64_t>("size"));
    reloadPostfix();
    return 0;
}

CommandOptions& addMapsZonesOption(CommandOptions& options)
{
    return options.addOption("maps-zones", po::value<std::vector<std::string>>(), "MAPS zones");
}

std::vector<std::string> givenMapsZones(const CommandOptions& options)
{
    std::vector<std::string> zones;
    if (!options.has("maps-zones"))
        return zones;
    for (const std::string& value : options.get<std::vector<std::string>>("maps-zones")) {
        std::vector<std::string> pieces;
        // Token compression is off by default, so "a.example, b.example" gives "a.example", "" and
        // "b.example", and an empty value gives one empty piece. Callers must be ready for empty
        // zones.
        boost::split(pieces, value, boost::is_any_of(" \t,"));
        zones.insert(zones.end(), pieces.begin(), pieces.end());
    }
    return zones;
}

CommandOptions& addMailParamsOptions(CommandOptions& options)
{
    // The default of -1 means poplock-time has a value after every parse, so applyMailParams can
    // read it without asking has() first.
    return options.addSwitch("relayclient", "whether to enable mail relaying (disabled by default)")
        .addSwitch("smtpauth", "whether to enable SMTP authorization (disabled by default)")
        .addSwitch("popauth", "whether to enable POP3 before SMTP authorization (disabled by default)")
        .addOption("poplock-time", po::value<short>()->default_value(-1), "POP3 authorization validity time");
}

int applyMailParams(bool relayclient, bool smtpauth, bool popauth, short popLockTime)
{
    // The hold needs a name: an unnamed temporary would end on this line, while this one lasts
    // through every return and exception below.
    const RelaySettingsHold hold;
    // The cron line and the courier variables can get different times: with a time of 20 and no
    // popauth, 0 goes here and 20 goes to courier_set_relay_vars.
    if (setPopLockCleanupCron(popauth ? popLockTime : 0) != 0)
        return 1;
    if (courier_set_relay_vars(relayclient, popauth, popLockTime, 0) != 0)
        return 1;
    if ((popauth ? setPopBeforeSmtpMilter() : clearPopBeforeSmtpMilter()) != 0)
        return 1;
    // Open relaying takes precedence, and smtpauth is then not looked at. popauth has already
    // taken effect in the three steps above in either case.
    if (relayclient)
        setOpenRelay();
    else
        setSmtpAuthAndPopAuth(smtpauth, popauth);
    // Reached only when all the steps above succeeded; after a failed one the services are neither
    // restarted nor reloaded, though earlier changes remain.
    restartKxRemote();
    reloadPostfix();
    return 0;
}

// For the switches, being given is the value: one left out of the command line turns its feature
// off rather than keeping the current setting.
int applyMailParams(const CommandOptions& options)
{
    return applyMailParams(options.has("relayclient"), options.has("smtpauth"), options.has("popauth"),
                           options.get<short>("poplock-time"));
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
