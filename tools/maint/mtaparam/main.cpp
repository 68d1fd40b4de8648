// mtaparam: sets one main.cf parameter, appending the value to a list
// parameter unless it is there already, or with --replace setting it.
#include <getopt.h>

#include <iostream>
#include <string>

#include "foundation/errors/FatalExit.h"
#include "foundation/errors/FatalReport.h"
#include "postfix/Postconf.h"

namespace {

[[noreturn]] void printUsage(std::ostream& stream, int status)
{
    stream << "Appends a given value to the specified Postfix configuration parameter\n"
              "if the given value is already set nothing is done\n"
              "usage: mtaparam [--replace] <key> <value>\n"
              "If used with --replace completely override current value instead of append\n";
    stream.flush();
    halvo::endProgram(status);
}

[[noreturn]] void usageError(const std::string& message)
{
    std::cerr << message << "\n";
    printUsage(std::cerr, 1);
}

// A main.cf parameter name: letters, digits and "_". postconf would take
// anything else for another setting ("relayhost=x #" sets relayhost) or
// for one of its options.
bool isParameterName(const std::string& key)
{
    if (key.empty())
        return false;
    for (const char c : key)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_')
            return false;
    return true;
}

int setParameter(int argc, char** argv)
{
    static const struct option longOptions[] = {
        {"replace", no_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool replace = false;
    for (int option; (option = getopt_long(argc, argv, "rh", longOptions, nullptr)) != -1;) {
        if (option == 'r')
            replace = true;
        else if (option == 'h')
            printUsage(std::cout, 0);
        else
            printUsage(std::cerr, 1);
    }
    if (argc - optind != 2)
        usageError("you should specify key and value to set");

    const std::string key = argv[optind];
    const std::string value = argv[optind + 1];
    if (!isParameterName(key))
        usageError("the key must be a main.cf parameter name (letters, digits and \"_\"): " + key);
    const std::string& mainCf = halvo::mail::postfix::mainCfPath();
    if (replace)
        halvo::mail::postfix::postconfSet(mainCf, key, value);
    else
        halvo::mail::postfix::postconfAddListValue(mainCf, key, value);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return halvo::runMain(setParameter, argc, argv);
}
