// A split tool with one command, "--show", that takes session mail data as
// the commands of mxadm-domain and mxadm-mailname do, run through the
// common main so that tests see its real stdout, stderr and exit status.
//
//   --show --domain-name=<domain> [--domain-aliases=...] [--mail-addresses=...]
//          [--default-domain-quota=N] [--wait-stdin] [--not-needed]
//
// It obtains the data (needed unless --not-needed), then prints what the
// library's panel-data lookups answer for the domain ("aliases:", one
// "mailname <name>:" line with its aliases for each mailname, "domain of
// <alias>:" for each alias) and the domain's quota; after the data are
// freed, how many bytes of stdin were left unread.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/str_util.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/frame/SplitDispatcher.h"
#include "tools/split/frame/SplitMain.h"
#include "tools/split/options/NameOptionTypes.h"
#include "tools/split/session/SessionMailData.h"
#include "tools/split/session/SessionMailDb.h"

namespace po = boost::program_options;
using namespace halvo::mail::mxadm_commands;

namespace {

// The words of a looked-up list after a blank each; "-1" when it failed.
std::string words(int result, char** list) {
    if (result != 0)
        return " -1";
    std::string text;
    for (char** item = list; item != nullptr && *item != nullptr; item++)
        text += " " + std::string(*item);
    strarray_free(list);
    return text;
}

void showLookups(const std::string& domain) {
    char** aliases = nullptr;
    const int aliasResult = get_domain_aliases(nullptr, &aliases, domain.c_str());
    std::string aliasWords = words(aliasResult, aliases);
    std::cout << "aliases:" << aliasWords << '\n';
    char** mailnames = nullptr;
    const int mailnameResult = get_domain_mailnames(nullptr, &mailnames, domain.c_str());
    for (char** name = mailnames; mailnameResult == 0 && name != nullptr && *name != nullptr; name++) {
        char** mailAliases = nullptr;
        const int result = get_mailname_aliases(nullptr, &mailAliases, *name, domain.c_str());
        std::cout << "mailname " << *name << ":" << words(result, mailAliases) << '\n';
    }
    strarray_free(mailnames);
    if (mailnameResult != 0)
        std::cout << "mailnames: -1\n";
    const std::string alias = aliasResult != 0 || aliasWords.empty()
                                  ? "none.example"
                                  : aliasWords.substr(1, aliasWords.find(' ', 1) - 1);
    char* owner = nullptr;
    const int ownerResult = get_domain_by_alias(nullptr, &owner, alias.c_str());
    std::cout << "domain of " << alias << ": " << (ownerResult != 0 ? "-1" : owner != nullptr ? owner : "none")
              << '\n';
    free(owner);
    if (aliasResult == 0)
        std::cout << "quota: " << session_mail_db_instance()->quota << '\n';
}

size_t unreadStdin() {
    size_t count = 0;
    char buffer[4096];
    ssize_t got;
    while ((got = read(0, buffer, sizeof buffer)) > 0)
        count += size_t(got);
    return count;
}

int showCommand(const CommandRow& row, int argc, char** argv) {
    CommandOptions options(row);
    options.addOption("domain-name", po::value<DomainNameTOpt>(), "domain name", true);
    addSessionMailOptions(options,
                          kDomainAliasesOption | kMailAddressesOption | kDefaultDomainQuotaOption | kWaitStdinOption);
    options.addSwitch("not-needed", "the command run needs no session data");
    options.parse(argc, argv);
    SessionMailData data(options);
    const std::string domain = options.get<DomainNameTOpt>("domain-name").value;
    data.withDomain(domain);
    {
        SessionMailDbScope scope(data, !options.has("not-needed"));
        showLookups(domain);
    }
    std::cout << "stdin left: " << unreadStdin() << " bytes\n";
    return 0;
}

extern const CommandTable probeTable;

const CommandRow probeRows[] = {
    {"--show", "", "shows the session mail data", "show session mail data", "--show --domain-name=<domain_name>",
     showCommand},
    helpCommandsRow<probeTable>(),
    helpLegacyRow<probeTable>(),
    helpStdinRow(),
    helpRow(),
};

const CommandTable probeTable = {probeRows, sizeof probeRows / sizeof probeRows[0]};

int dispatchProbeCommand(int argc, char** argv) {
    return runSplitCommand(probeTable, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    return runSplitTool(dispatchProbeCommand, argc, argv);
}
