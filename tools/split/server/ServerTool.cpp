/*
 * Carries out the server-wide mail commands: it reads size limits, prints the feature report, sets
 * RBL zones and sets relay parameters. A run enters through dispatchServerCommand, which gives the
 * arguments to runSplitCommand with the table built here, and the chosen row leads to a handler.
 * The handlers defined here parse their words before they read or change a setting, then leave the
 * work to shared Postfix helpers and return the exit status. The table only points into the
 * constant rows array, which must therefore live as long as the program.
 */
#include "tools/split/server/ServerTool.h"

#include <iostream>
#include <string>
#include <vector>

#include "foundation/names/MailNames.h"
#include "foundation/syslib/service.h"
#include "tools/common/CommandTexts.h"
#include "tools/common/ServerSettings.h"
#include "tools/common/features/FeaturesReport.h"
#include "tools/common/features/NumericParameter.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/features/MapsZones.h"
#include "tools/split/frame/HelpCommands.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

using postfix::mxadm_commands::CommandOptions;

namespace {

// The commands without options of their own still parse: "--help" gives
// the command's help, any other word is an option error.
void parseNoOptions(const CommandRow& command, int argc, char** argv)
{
    CommandOptions options(command);
    // Callers act as soon as this returns, so help and option errors have to end the run inside
    // parse().
    options.parse(argc, argv);
}

// Takes 64 bits so that a limit such as 99999999999 is printed in full; a negative limit keeps its
// sign.
int printNumber(std::int64_t value)
{
    std::cout << value << std::endl;
    return 0;
}

}  // namespace

int getMailboxSizeLimitCommand(const CommandRow& command, int argc, char** argv) {
    parseNoOptions(command, argc, argv);
    return printNumber(postfix::mxadm_commands::readMailboxSizeLimit());
}

int getMaxLetterSizeCommand(const CommandRow& command, int argc, char** argv) {
    parseNoOptions(command, argc, argv);
    return printNumber(postfix::mxadm_commands::readMessageSizeLimit());
}

int featuresCommand(const CommandRow& command, int argc, char** argv) {
    parseNoOptions(command, argc, argv);
    return postfix::mxadm_commands::printFeaturesReport(argc, argv);
}

// Every zone is a DNS name: it passes the domain check of the names unit in
// its ASCII, folded form before smtpd_client_restrictions is touched. The
// empty pieces between adjacent separators name nothing and add nothing.
int setMapsProtectionCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    postfix::mxadm_commands::addMapsZonesOption(options);
    options.parse(argc, argv);
    std::vector<std::string> zones = postfix::mxadm_commands::givenMapsZones(options);
    // The whole list is checked before the first write, so "good.example,bad_zone.example" changes
    // nothing. The reference matters: the folded form replaces the given one in place.
    for (std::string& zone : zones)
        if (!zone.empty())
            zone = names::checkedDomainName(zone);
    postfix::applyMapsZones(zones.begin(), zones.end());
    // Runs after the write, so that Postfix reads the new restrictions; an exception from the
    // lines above skips it.
    reloadPostfix();
    return 0;
}

// mxadm's twin without its "--shortnames" switch.
int setMailParamsCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    // Options must be declared before parse(), which refuses words it does not know.
    postfix::mxadm_commands::addMailParamsOptions(options);
    options.parse(argc, argv);
    return postfix::mxadm_commands::applyMailParams(options);
}

namespace {

// The order here is the display order. serverHelpTable can be a template argument before its
// definition below because the header declares it.
constexpr auto rows = withHelpRows<serverHelpTable>({
    commandRow(command_texts::setMapsProtection, setMapsProtectionCommand),
    commandRow(command_texts::updateSpf, postfix::mxadm_commands::updateSpfCommand),
    commandRow(command_texts::features,
     "return PHP code which reflects state of several features support in mxadm",
     "--features",
     featuresCommand),
    commandRow(command_texts::setMaxLetterSize, postfix::mxadm_commands::setMaxLetterSizeCommand),
    commandRow(command_texts::getMaxLetterSize,
     "get maximum letter size",
     "--get-max-letter-size",
     getMaxLetterSizeCommand),
    {"--set-mail-params",
     "[--relayclient] [--smtpauth] [--popauth] [--poplock-time=<time_in_seconds>]",
     "sets relaying & mailnames parameters",
     "set mail server parameters",
     "--set-mail-params [--relayclient] [--smtpauth] [--popauth] [--poplock-time=<time_in_seconds>]",
     setMailParamsCommand},
    commandRow(command_texts::getMailboxSizeLimit,
     "get size limit of mailbox",
     "--get-mailbox-size-limit",
     getMailboxSizeLimitCommand),
});

}  // namespace

const CommandTable serverHelpTable = {rows.data(), rows.size()};

int dispatchServerCommand(int argc, char** argv) {
    return runSplitCommand(serverHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
