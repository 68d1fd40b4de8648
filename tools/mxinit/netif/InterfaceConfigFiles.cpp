#include "tools/mxinit/netif/InterfaceConfigFiles.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "foundation/net/numbers.h"
#include "foundation/syslib/error_log.h"
#include "tools/mxinit/netif/rewrite_file.h"

namespace halvo {

namespace {

const char kConfigDirectory[] = "/etc/sysconfig/network-scripts";
const char kSuseRelease[] = "/etc/SuSE-release";
const char kMainKey[] = "IPV6ADDR=";
const char kSecondariesKey[] = "IPV6ADDR_SECONDARIES";
const char kSecondariesAssignment[] = "IPV6ADDR_SECONDARIES=";
// A line is read in pieces of at most this many characters.
const int kLineBuffer = 8096;

bool beginsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

std::string trimmed(const std::string& text, const char* characters)
{
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::vector<std::string> readLines(FILE* file)
{
    std::vector<std::string> lines;
    char piece[kLineBuffer];
    while (fgets(piece, sizeof piece, file) != nullptr)
        lines.push_back(piece);
    return lines;
}

std::string secondariesLine(const std::vector<IpNetwork>& networks)
{
    std::string line = std::string(kSecondariesAssignment) + "\"";
    for (std::size_t i = 0; i < networks.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += networks[i].toString();
    }
    return line + "\"\n";
}

bool sameIPv6Address(const std::string& text, const unsigned char (&address)[16])
{
    unsigned char bytes[16];
    return inet_pton(AF_INET6, text.c_str(), bytes) == 1 && memcmp(bytes, address, sizeof bytes) == 0;
}

// The filters report a failure they do not leave to errno in `problem` and
// give 1; the caller reports it.
struct AliasFile {
    std::string label;
    IpNetwork network;
};

int writeAliasFilter(FILE*, FILE* out, void* data)
{
    const AliasFile& alias = *static_cast<const AliasFile*>(data);
    fprintf(out, "DEVICE=\"%s\"\nIPADDR=\"%s\"\nNETMASK=\"%s\"\n", alias.label.c_str(),
            alias.network.address.c_str(), prefixToNetmask(alias.network).c_str());
    struct stat status;
    if (stat(kSuseRelease, &status) == 0)
        fputs("STARTMODE='onboot'\n", out);
    return 0;
}

struct IPv6Edit {
    IpNetwork network{std::string(), 0};
    std::string address;
    std::string problem;
};

int addIPv6Filter(FILE* in, FILE* out, void* data)
{
    IPv6Edit& edit = *static_cast<IPv6Edit*>(data);
    std::vector<std::string> output;
    bool replaced = false;
    try {
        for (const std::string& line : readLines(in)) {
            std::vector<IpNetwork> entries;
            if (beginsWith(line, kSecondariesKey))
                parseIPv6List(line, entries);
            if (entries.empty()) {
                output.push_back(line);
                continue;
            }
            entries.insert(entries.begin(), edit.network);
            output.push_back(secondariesLine(entries));
            replaced = true;
        }
    } catch (const std::runtime_error& error) {
        edit.problem = error.what();
        return 1;
    }
    if (!replaced)
        output.push_back(secondariesLine(std::vector<IpNetwork>(1, edit.network)));
    for (const std::string& line : output)
        fputs(line.c_str(), out);
    return 0;
}

int removeIPv6Filter(FILE* in, FILE* out, void* data)
{
    IPv6Edit& edit = *static_cast<IPv6Edit*>(data);
    unsigned char address[16] = {};
    const bool addressParses = inet_pton(AF_INET6, edit.address.c_str(), address) == 1;

    const std::vector<std::string> lines = readLines(in);
    std::string main;
    std::vector<IpNetwork> secondaries;
    try {
        for (const std::string& line : lines) {
            if (beginsWith(line, kMainKey)) {
                main = trimmed(line.substr(strlen(kMainKey)), "'\" \n\t\r");
                main = main.substr(0, main.find('/'));
            } else if (beginsWith(line, kSecondariesAssignment)) {
                parseIPv6List(line, secondaries);
            }
        }
    } catch (const std::runtime_error& error) {
        edit.problem = error.what();
        return 1;
    }

    bool mainChanged = false;
    IpNetwork newMain(std::string(), 0);
    if (addressParses && sameIPv6Address(main, address)) {
        if (secondaries.empty()) {
            edit.problem = "Cannot remove last IPv6 address " + edit.address;
            return 1;
        }
        newMain = secondaries.front();
        secondaries.erase(secondaries.begin());
        mainChanged = true;
    }
    if (addressParses) {
        std::vector<IpNetwork> kept;
        for (const IpNetwork& secondary : secondaries)
            if (!sameIPv6Address(secondary.address, address))
                kept.push_back(secondary);
        secondaries.swap(kept);
    }

    // The remaining secondaries are written once, where the first
    // secondaries line stood; further such lines would repeat them.
    bool secondariesWritten = false;
    for (const std::string& line : lines) {
        if (beginsWith(line, kMainKey)) {
            if (mainChanged)
                fprintf(out, "IPV6ADDR=%s\n", newMain.toString().c_str());
            else
                fputs(line.c_str(), out);
        } else if (beginsWith(line, kSecondariesAssignment)) {
            if (!secondaries.empty() && !secondariesWritten)
                fputs(secondariesLine(secondaries).c_str(), out);
            secondariesWritten = true;
        } else {
            fputs(line.c_str(), out);
        }
    }
    return 0;
}

// The file must exist; a failed rewrite is not looked at, only the
// filter's own problem is reported.
void editIPv6Lines(const std::string& interface, rewrite_filter filter, IPv6Edit& edit)
{
    rewrite_file(interfaceConfigPath(interface).c_str(), filter, &edit, 1);
    if (!edit.problem.empty()) {
        // No system call failed: no "System error" line.
        errno = 0;
        emit_error_message(0, 0, "%s", edit.problem.c_str());
    }
}

}  // namespace

std::string interfaceConfigPath(const std::string& name)
{
    return std::string(kConfigDirectory) + "/ifcfg-" + name;
}

void writeAliasIfcfg(const std::string& label, const IpNetwork& network)
{
    const std::string path = interfaceConfigPath(label);
    AliasFile alias{label, network};
    if (rewrite_file(path.c_str(), writeAliasFilter, &alias, 0) != 0)
        throw std::runtime_error(path + ": " + strerror(errno));
}

void removeAliasIfcfg(const std::string& label)
{
    unlink(interfaceConfigPath(label).c_str());
}

void addIPv6ToIfcfg(const std::string& interface, const IpNetwork& network)
{
    IPv6Edit edit;
    edit.network = network;
    editIPv6Lines(interface, addIPv6Filter, edit);
}

void removeIPv6FromIfcfg(const std::string& interface, const std::string& address)
{
    IPv6Edit edit;
    edit.address = address;
    editIPv6Lines(interface, removeIPv6Filter, edit);
}

void parseIPv6List(const std::string& line, std::vector<IpNetwork>& networks)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    const std::string value = trimmed(line.substr(equals + 1), "'\" \t\r\n");
    const char* const blanks = " \t\r\n\v\f";
    std::size_t start = value.find_first_not_of(blanks);
    while (start != std::string::npos) {
        const std::size_t end = value.find_first_of(blanks, start);
        const std::string word = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t slash = word.find('/');
        if (slash == std::string::npos || word.find('/', slash + 1) != std::string::npos)
            throw std::runtime_error(word + ": cannot parse IPv6 address");
        std::uint16_t prefix = 0;
        if (!parseUShort(word.substr(slash + 1), prefix))
            prefix = 0;
        networks.push_back(IpNetwork(word.substr(0, slash), prefix));
        start = end == std::string::npos ? std::string::npos : value.find_first_not_of(blanks, end);
    }
}

}  // namespace halvo
