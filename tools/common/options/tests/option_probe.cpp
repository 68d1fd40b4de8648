// A command with options of each kind, run as a program so that tests see
// the parser's real stdout, stderr and exit status. argv[1] is the command
// word; it selects the options declared:
//   --two-mandatory   domain-name and mailname (both mandatory), disk-quota
//   --account-format  account-format (ShortnameFormat, mandatory)
//   --netmask         netmask (IPMask, mandatory), switch D / mail-domain-disabled
//   --components      mail-component (addMailComponentOption)
//   --unread          size (optional), read even when not given
//   --row-options     domain-name (mandatory) named by the command's row,
//                     then disk-quota declared by the handler
// On success it prints what it parsed, one "name=value" line per option.
#include <cstdint>
#include <iostream>
#include <string>

#include "foundation/errors/FatalReport.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MailComponentOption.h"
#include "tools/common/options/OptionTypes.h"

namespace po = boost::program_options;
using namespace halvo::mail::postfix::mxadm_commands;

namespace {

CommandOptions& declareDomain(CommandOptions& options) {
    return options.addOption("domain-name", po::value<std::string>(), "domain name", true);
}

const CommandRow rowWithOptions = {"--row-options", "", "", "set a quota",
                                   "--row-options --domain-name=<domain_name>", nullptr, declareDomain};

int probe(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    if (command == "--two-mandatory") {
        CommandOptions options("add a mailname",
                               "--two-mandatory --domain-name=<domain_name> --mailname=<mail_name>");
        options.addOption("domain-name", po::value<std::string>(), "domain name", true)
            .addOption("mailname", po::value<std::string>(), "mailname", true)
            .addOption("disk-quota", po::value<std::int64_t>(), "disk quota");
        options.parse(argc - 1, argv + 1);
        std::cout << "domain-name=" << options.get<std::string>("domain-name") << '\n'
                  << "mailname=" << options.get<std::string>("mailname") << '\n';
        if (options.has("disk-quota"))
            std::cout << "disk-quota=" << options.get<std::int64_t>("disk-quota") << '\n';
        return 0;
    }
    if (command == "--account-format") {
        CommandOptions options("set accounts format", "--account-format --account-format=both");
        options.addOption("account-format", po::value<ShortnameFormat>(), "Accounts format", true);
        options.parse(argc - 1, argv + 1);
        std::cout << "account-format=" << int(options.get<ShortnameFormat>("account-format").value)
                  << '\n';
        return 0;
    }
    if (command == "--netmask") {
        CommandOptions options("add a network", "--netmask --netmask=<netmask>");
        options.addOption("netmask", po::value<IPMask>(), "netmask", true)
            .addSwitch("mail-domain-disabled,D", "the domain is disabled");
        options.parse(argc - 1, argv + 1);
        std::cout << "netmask=" << options.get<IPMask>("netmask").value << '\n';
        if (options.has("mail-domain-disabled"))
            std::cout << "mail-domain-disabled\n";
        return 0;
    }
    if (command == "--components") {
        CommandOptions options("start a service", "--components [--mail-component=...]");
        const int selected = addMailComponentOption(options, argc - 1, argv + 1);
        std::cout << "mail-component=" << selected << '\n';
        return 0;
    }
    if (command == "--row-options") {
        CommandOptions options(rowWithOptions);
        options.addOption("disk-quota", po::value<std::int64_t>(), "disk quota");
        options.parse(argc - 1, argv + 1);
        std::cout << "domain-name=" << options.get<std::string>("domain-name") << '\n';
        if (options.has("disk-quota"))
            std::cout << "disk-quota=" << options.get<std::int64_t>("disk-quota") << '\n';
        return 0;
    }
    if (command == "--unread") {
        // Reads an option that was not given.
        CommandOptions options("read a value", "--unread [--size=<size>]");
        options.addOption("size", po::value<std::int64_t>(), "size");
        options.parse(argc - 1, argv + 1);
        std::cout << options.get<std::int64_t>("size") << '\n';
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    return halvo::runMain(probe, argc, argv);
}
