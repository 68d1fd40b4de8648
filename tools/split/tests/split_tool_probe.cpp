// The six split tools and a test tool, run as programs through the common
// main so that tests see their real stdout, stderr and exit status. argv[1]
// names the tool (domain, mailname, server, service, acl, responder or
// probe); the words after it are the tool's own argv[1] onwards.
//
// The probe tool's commands:
//   --names     domain-name (DomainNameTOpt, mandatory), mailname
//               (MailNameTOpt), domains (DomainNameListTOpt), mailnames
//               (MailNameListTOpt), domain-aliases, mail-addresses; prints
//               what it parsed, one "name=value" line per option
//   --refuse    throws halvo::HalvoUtilException
//   --fail      throws std::runtime_error
//   --missing   throws MissingMandatoryOption("ip-addr")
//   --throw     throws an int
//   --result N  returns N
//   --unbuilt   a row without a handler
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "mail/HalvoUtilException.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MissingMandatoryOption.h"
#include "tools/split/acl/AclTool.h"
#include "tools/split/domain/DomainTool.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/frame/SplitMain.h"
#include "tools/split/mailname/MailnameTool.h"
#include "tools/split/options/MailDbListTypes.h"
#include "tools/split/options/NameOptionTypes.h"
#include "tools/split/responder/ResponderTool.h"
#include "tools/split/server/ServerTool.h"
#include "tools/split/service/ServiceTool.h"

namespace po = boost::program_options;
using halvo::mail::postfix::mxadm_commands::CommandOptions;
using namespace halvo::mail::mxadm_commands;

namespace {

int namesCommand(const CommandRow& row, int argc, char** argv) {
    CommandOptions options(row);
    options.addOption("domain-name", po::value<DomainNameTOpt>(), "domain name", true)
        .addOption("mailname", po::value<MailNameTOpt>(), "mailname")
        .addOption("domains", po::value<DomainNameListTOpt>(), "domains")
        .addOption("mailnames", po::value<MailNameListTOpt>(), "mailnames")
        .addOption("domain-aliases", po::value<MailDbDomainAliasesList>(), "list of domain aliases")
        .addOption("mail-addresses", po::value<MailDbMailAddressesList>(),
                   "list of mailnames together with their aliases");
    options.parse(argc, argv);
    std::cout << "domain-name=" << options.get<DomainNameTOpt>("domain-name").value << '\n';
    if (options.has("mailname"))
        std::cout << "mailname=" << options.get<MailNameTOpt>("mailname").value << '\n';
    if (options.has("domains"))
        std::cout << "domains=" << options.get<DomainNameListTOpt>("domains").value << '\n';
    if (options.has("mailnames"))
        std::cout << "mailnames=" << options.get<MailNameListTOpt>("mailnames").value << '\n';
    if (options.has("domain-aliases")) {
        std::cout << "domain-aliases=";
        for (const std::string& alias : options.get<MailDbDomainAliasesList>("domain-aliases").value)
            std::cout << '[' << alias << ']';
        std::cout << '\n';
    }
    if (options.has("mail-addresses")) {
        std::cout << "mail-addresses=";
        for (const auto& mail : options.get<MailDbMailAddressesList>("mail-addresses").value) {
            std::cout << mail.first << ':';
            for (const std::string& alias : mail.second)
                std::cout << '[' << alias << ']';
            std::cout << ';';
        }
        std::cout << '\n';
    }
    return 0;
}

int refuseCommand(const CommandRow&, int, char**) {
    throw halvo::HalvoUtilException("the message size limit exceeds the mailbox size limit");
}

int failCommand(const CommandRow&, int, char**) {
    throw std::runtime_error("the step failed");
}

int missingCommand(const CommandRow&, int, char**) {
    throw MissingMandatoryOption("ip-addr");
}

int throwCommand(const CommandRow&, int, char**) {
    throw 42;
}

int resultCommand(const CommandRow&, int argc, char** argv) {
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

extern const CommandTable probeTable;

const CommandRow probeRows[] = {
    {"--names", "", "parses names", "parse names", "--names --domain-name=<domain_name>", namesCommand},
    {"--refuse", "", "refuses a setting", nullptr, nullptr, refuseCommand},
    {"--fail", "", "fails", nullptr, nullptr, failCommand},
    {"--missing", "", "misses an option", nullptr, nullptr, missingCommand},
    {"--throw", "", "throws no exception", nullptr, nullptr, throwCommand},
    {"-r, --result", "N", "returns N", nullptr, nullptr, resultCommand},
    {"--unbuilt", "", "has no handler", nullptr, nullptr, nullptr},
    helpCommandsRow<probeTable>(),
    helpLegacyRow<probeTable>(),
    helpRow(),
};

const CommandTable probeTable = {probeRows, sizeof probeRows / sizeof probeRows[0]};

int dispatchProbeCommand(int argc, char** argv) {
    return runSplitCommand(probeTable, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, SplitDispatcher> tools = {
        {"domain", dispatchDomainCommand},     {"mailname", dispatchMailnameCommand},
        {"server", dispatchServerCommand},     {"service", dispatchServiceCommand},
        {"acl", dispatchAclCommand},           {"responder", dispatchResponderCommand},
        {"probe", dispatchProbeCommand},
    };
    if (argc < 2 || tools.count(argv[1]) == 0)
        return 64;
    // Log lines would go to syslog and stderr; the cases compare stderr
    // whole, and none of them logs.
    return runSplitTool(tools.at(argv[1]), argc - 1, argv + 1);
}
