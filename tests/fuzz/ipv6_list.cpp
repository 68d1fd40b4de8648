// parseIPv6List on arbitrary lines of an interface configuration file (up
// to the first NUL, as the file readers pass them on).
//
// What must hold: the only failure is std::runtime_error "<word>: cannot
// parse IPv6 address" for a word of the line; every entry's address is a
// text without white space or "/" that stood in the line, and parsing the
// entries' own texts back gives the same entries (unless an address holds a
// quotation mark, which the trimming of the value may take).

#include "tools/mxinit/netif/InterfaceConfigFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void require(bool condition, const char* what, const std::string& line)
{
    if (!condition) {
        std::fprintf(stderr, "ipv6_list: %s (line \"%s\")\n", what, line.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file readers hand on lines as C texts: a line ends at a NUL.
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\0'));
    std::vector<halvo::IpNetwork> networks;
    try {
        halvo::parseIPv6List(line, networks);
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        const std::string suffix = ": cannot parse IPv6 address";
        require(message.size() >= suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0,
                "another error", line);
        require(line.find(message.substr(0, message.size() - suffix.size())) != std::string::npos,
                "the error names no word of the line", line);
        return 0;
    }
    std::string again = "X=";
    bool quoted = false;
    for (const halvo::IpNetwork& network : networks) {
        quoted = quoted || network.address.find_first_of("'\"") != std::string::npos;
        require(network.address.find_first_of(" \t\r\n\v\f/") == std::string::npos, "white space or / in an address",
                line);
        require(line.find(network.address) != std::string::npos, "an address that was not in the line", line);
        again += network.toString() + " ";
    }
    // Quotation marks at the ends of the value are trimmed: an address that
    // holds one may not come back the same.
    if (quoted)
        return 0;
    std::vector<halvo::IpNetwork> reparsed;
    halvo::parseIPv6List(again, reparsed);
    require(reparsed.size() == networks.size(), "entries lost when parsed again", line);
    for (size_t i = 0; i < networks.size(); ++i)
        require(reparsed[i].address == networks[i].address && reparsed[i].prefixLength == networks[i].prefixLength,
                "an entry changed when parsed again", line);
    return 0;
}
