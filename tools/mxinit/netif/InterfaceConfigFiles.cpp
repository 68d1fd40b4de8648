/*
 * Rewrites interface configuration files so that they match address changes already made on the
 * running system. An alias file is written afresh from its label and network, while an IPv6 change
 * goes through one shared editor: it reads the old lines, lets a filter function build the new
 * ones and replaces the file only if the filter agrees. The filters do no file work and hand a
 * refusal back as text in the edit record, which the editor reports once the file is closed. Lines
 * that a filter does not deal with pass through unchanged.
 */
#include "tools/mxinit/netif/InterfaceConfigFiles.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ios>
#include <memory>
#include <ostream>
#include <stdexcept>

#include <boost/filesystem/exception.hpp>

#include "foundation/errors/Error.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/ReplacementFile.h"
#include "foundation/net/ip_proc.h"
#include "foundation/net/numbers.h"
#include "foundation/syslib/error_log.h"

namespace halvo {

namespace {

const char kConfigDirectory[] = "/etc/sysconfig/network-scripts";
const char kSuseRelease[] = "/etc/SuSE-release";
// The "=" belongs to the key: without it the test for the main address would also match the
// IPV6ADDR_SECONDARIES lines.
const char kMainKey[] = "IPV6ADDR=";
const char kSecondariesKey[] = "IPV6ADDR_SECONDARIES";
const char kSecondariesAssignment[] = "IPV6ADDR_SECONDARIES=";
// A line is read in pieces of at most this many characters.
const int kLineBuffer = 8096;

bool beginsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares as unequal, so short and empty lines need no test of
    // their own.
    return text.compare(0, strlen(prefix), prefix) == 0;
}

std::string trimmed(const std::string& text, const char* characters)
{
    // A text made up only of the given characters has no first position to cut from and gives an
    // empty string. Characters inside the text stay: "a b" in quotation marks becomes a b.
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// The lines of the old file, read from a copy of its descriptor; false when
// it could not be read.
bool readLines(int original, std::vector<std::string>& lines)
{
    // fclose closes the descriptor under its stream, so the stream gets a duplicate and the one
    // owned by the replacement file stays open. Both share one file position, so reading here
    // moves the original's position too.
    const int copy = dup(original);
    if (copy < 0)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(copy, "r"), fclose);
    if (file == nullptr) {
        // When fdopen fails no stream has taken over the duplicate, so it must be closed by hand.
        close(copy);
        return false;
    }
    char piece[kLineBuffer];
    // fgets keeps the line end in each piece. Writing the pieces one after another therefore gives
    // back the old text, even where a long line was split in two.
    while (fgets(piece, sizeof piece, file.get()) != nullptr)
        lines.push_back(piece);
    return true;
}

std::string secondariesLine(const std::vector<IpNetwork>& networks)
{
    // Two networks give IPV6ADDR_SECONDARIES="2001:db8::2/64 2001:db8::3/64" and a line end. An
    // empty list would give a pair of quotation marks with nothing between them; the callers pass
    // at least one network.
    std::string line = std::string(kSecondariesAssignment) + "\"";
    for (std::size_t i = 0; i < networks.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += networks[i].toString();
    }
    return line + "\"\n";
}

// The system's error number behind a failed replacement.
int errorNumberOf(const std::exception& failure)
{
    // The exception types that carry their own error number are asked first, because errno may
    // have been changed by the cleanup that ran while the exception was on its way.
    if (const auto* system = dynamic_cast<const SystemError*>(&failure))
        return system->errorNumber();
    if (const auto* filesystem = dynamic_cast<const boost::filesystem::filesystem_error*>(&failure))
        return filesystem->code().value();
    // A failed write of the stream leaves the write's errno.
    return errno;
}

void writeAlias(std::ostream& out, const std::string& label, const IpNetwork& network)
{
    out << "DEVICE=\"" << label << "\"\nIPADDR=\"" << network.address << "\"\nNETMASK=\""
        << prefixToNetmask(network) << "\"\n";
    // Whether stat succeeds is all that matters; the content of the release file is not read.
    struct stat status;
    if (stat(kSuseRelease, &status) == 0)
        out << "STARTMODE='onboot'\n";
}

// An edit of the IPv6 lines: the old lines in, the new lines out, or false
// with the reason in `problem`, for the caller to report.
struct IPv6Edit {
    // Each filter reads only its own input: adding uses the network, removing uses the address. An
    // empty problem means that there is nothing to report.
    IpNetwork network{std::string(), 0};
    std::string address;
    std::string problem;
};

using IPv6Filter = bool (*)(const std::vector<std::string>& lines, std::vector<std::string>& output,
                            IPv6Edit& edit);

bool addIPv6Lines(const std::vector<std::string>& lines, std::vector<std::string>& output, IPv6Edit& edit)
{
    bool replaced = false;
    try {
        for (const std::string& line : lines) {
            std::vector<IpNetwork> entries;
            // The entries are collected anew for each line, so several secondaries lines are
            // extended separately and not merged. A line with no entries, such as one with an
            // empty value, is kept as it stands and does not count as replaced.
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
        // The output may be half filled at this point. That does no harm, since the editor drops
        // it when the filter returns false.
        edit.problem = error.what();
        return false;
    }
    if (!replaced)
        output.push_back(secondariesLine(std::vector<IpNetwork>(1, edit.network)));
    return true;
}

bool removeIPv6Lines(const std::vector<std::string>& lines, std::vector<std::string>& output,
                     IPv6Edit& edit)
{
    // Only an IPv6 address is looked for.
    unsigned char parsed[16];
    const bool addressParses = inet_pton(AF_INET6, edit.address.c_str(), parsed) == 1;
    const char* const address = edit.address.c_str();

    std::string main;
    std::vector<IpNetwork> secondaries;
    try {
        // The first pass only collects, because a new main address may have to come from a
        // secondaries line further down. Entries of several secondaries lines end up in one list,
        // and of several main lines the last one counts.
        for (const std::string& line : lines) {
            if (beginsWith(line, kMainKey)) {
                // The quotation marks and the prefix length are cut off, as the comparison below
                // takes a bare address: "2001:db8::1/64" leaves 2001:db8::1. Without a slash, find
                // gives npos and substr keeps the whole text.
                main = trimmed(line.substr(strlen(kMainKey)), "'\" \n\t\r");
                main = main.substr(0, main.find('/'));
            } else if (beginsWith(line, kSecondariesAssignment)) {
                parseIPv6List(line, secondaries);
            }
        }
    } catch (const std::runtime_error& error) {
        edit.problem = error.what();
        return false;
    }

    bool mainChanged = false;
    IpNetwork newMain(std::string(), 0);
    if (addressParses && ip_equal(main.c_str(), address)) {
        if (secondaries.empty()) {
            edit.problem = "Cannot remove last IPv6 address " + edit.address;
            return false;
        }
        // The first secondary moves up with its own prefix length. With main A and secondaries
        // B/64 and C/64, removing A leaves B/64 as main and C/64 as the only secondary.
        newMain = secondaries.front();
        secondaries.erase(secondaries.begin());
        mainChanged = true;
    }
    // This also runs when the main address was not the one removed, and it drops each secondary
    // that equals the address, not just the first.
    if (addressParses) {
        std::vector<IpNetwork> kept;
        for (const IpNetwork& secondary : secondaries)
            if (!ip_equal(secondary.address.c_str(), address))
                kept.push_back(secondary);
        secondaries.swap(kept);
    }

    // The remaining secondaries are written once, where the first
    // secondaries line stood; further such lines would repeat them.
    bool secondariesWritten = false;
    // The second pass writes the lines in their old order, with changed ones in the place of those
    // they replace.
    for (const std::string& line : lines) {
        if (beginsWith(line, kMainKey)) {
            if (mainChanged)
                output.push_back("IPV6ADDR=" + newMain.toString() + "\n");
            else
                output.push_back(line);
        } else if (beginsWith(line, kSecondariesAssignment)) {
            if (!secondaries.empty() && !secondariesWritten)
                output.push_back(secondariesLine(secondaries));
            secondariesWritten = true;
        } else {
            output.push_back(line);
        }
    }
    return true;
}

// The file must exist; a failed replacement is not looked at, only the
// filter's own problem is reported.
void editIPv6Lines(const std::string& interface, IPv6Filter filter, IPv6Edit& edit)
{
    try {
        ReplacementFile file(interfaceConfigPath(interface), ReplacementFile::kKeepOwnerAndMode);
        std::vector<std::string> lines;
        std::vector<std::string> output;
        // The steps depend on each other from left to right: a negative descriptor means there is
        // no old file to edit, and replace is reached only if reading and filtering both
        // succeeded. Otherwise the replacement is dropped with the object.
        if (file.original() >= 0 && readLines(file.original(), lines) && filter(lines, output, edit)) {
            for (const std::string& line : output)
                file.stream() << line;
            file.replace(0644);
        }
    } catch (const std::exception&) {
    }
    if (!edit.problem.empty()) {
        // No system call failed: no "System error" line.
        errno = 0;
        // The text goes in as an argument and not as the format, because it can hold words from
        // the configuration file and a percent sign in them would be read as a directive.
        emit_error_message(0, 0, "%s", edit.problem.c_str());
    }
}

}  // namespace

std::string interfaceConfigPath(const std::string& name)
{
    // An alias label is used as it is, so eth0:1 has the file ifcfg-eth0:1.
    return std::string(kConfigDirectory) + "/ifcfg-" + name;
}

void writeAliasIfcfg(const std::string& label, const IpNetwork& network)
{
    const std::string path = interfaceConfigPath(label);
    try {
        ReplacementFile file(path, ReplacementFile::kKeepOwnerAndMode);
        writeAlias(file.stream(), label, network);
        // The new content takes the file's place only here; an exception before this point leaves
        // an existing alias file as it was.
        file.replace(0644);
    } catch (const std::exception& failure) {
        throw halvo::Error(path + ": " + strerror(errorNumberOf(failure)));
    }
}

void removeAliasIfcfg(const std::string& label)
{
    unlink(interfaceConfigPath(label).c_str());
}

void addIPv6ToIfcfg(const std::string& interface, const IpNetwork& network)
{
    IPv6Edit edit;
    edit.network = network;
    editIPv6Lines(interface, addIPv6Lines, edit);
}

void removeIPv6FromIfcfg(const std::string& interface, const std::string& address)
{
    IPv6Edit edit;
    edit.address = address;
    editIPv6Lines(interface, removeIPv6Lines, edit);
}

void parseIPv6List(const std::string& line, std::vector<IpNetwork>& networks)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    // The quotation marks around the whole value go first, so they do not stick to the first and
    // last word.
    const std::string value = trimmed(line.substr(equals + 1), "'\" \t\r\n");
    const char* const blanks = " \t\r\n\v\f";
    std::size_t start = value.find_first_not_of(blanks);
    while (start != std::string::npos) {
        const std::size_t end = value.find_first_of(blanks, start);
        const std::string word = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t slash = word.find('/');
        // Exactly one slash is required: both "2001:db8::2" and "2001:db8::2/64/1" throw. Entries
        // read before the bad word are already in the caller's vector.
        if (slash == std::string::npos || word.find('/', slash + 1) != std::string::npos)
            throw halvo::Error(word + ": cannot parse IPv6 address");
        std::uint16_t prefix = 0;
        // The prefix is set back to 0 so that the result does not depend on what a failed parse
        // left in it.
        if (!parseUShort(word.substr(slash + 1), prefix))
            prefix = 0;
        networks.push_back(IpNetwork(word.substr(0, slash), prefix));
        // The search goes on from the blank that ended the word, so runs of blanks make no empty
        // words. A word that reaches the end of the value ends the loop.
        start = end == std::string::npos ? std::string::npos : value.find_first_not_of(blanks, end);
    }
}

}  // namespace halvo
