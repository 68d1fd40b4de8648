// The command option parser and its option types on arbitrary words. The
// input is split at NUL bytes into the words after the command word. A parse
// either returns a value of the declared types within their ranges, or fails
// with an error of the option library (any other exception is a fault). Each
// option type's validator is also given the whole input as one word and must
// accept exactly what its rule accepts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/program_options/errors.hpp>

#include "foundation/net/numbers.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/OptionTypes.h"

namespace po = boost::program_options;
using namespace halvo::mail::postfix::mxadm_commands;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mxadm_options: %s\n", what);
        std::abort();
    }
}

template <typename T>
bool validates(const std::string& word, boost::any& held) {
    try {
        validate(held, std::vector<std::string>{word}, static_cast<T*>(nullptr), 0);
        return true;
    } catch (const po::error&) {
        return false;
    }
}

void checkValidators(const std::string& word) {
    boost::any mask;
    std::uint16_t number = 0;
    // parseUShort's grammar (a sign and blanks around the digits), with at
    // least one digit, up to 128.
    const bool maskRule = word.find_first_of("0123456789") != std::string::npos &&
                          halvo::parseUShort(word, number) && number <= 128;
    require(validates<IPMask>(word, mask) == maskRule, "netmask accepted against its rule");
    if (maskRule)
        require(boost::any_cast<IPMask>(mask).value == number, "netmask value");

    boost::any format;
    const bool formatRule = word == "compound" || word == "both";
    require(validates<ShortnameFormat>(word, format) == formatRule,
            "account format accepted against its rule");
    if (formatRule)
        require(boost::any_cast<ShortnameFormat>(format).value == (word == "both" ? 1 : 0),
                "account format value");

    // A second occurrence adds its bits to those of the first.
    boost::any components;
    require(validates<SelectedMailComponents>("smtp", components), "smtp refused");
    const auto found = mailComponentNames().find(word);
    const bool known = found != mailComponentNames().end();
    require(validates<SelectedMailComponents>(word, components) == known,
            "component accepted against the name table");
    if (known)
        require(boost::any_cast<SelectedMailComponents>(components).value == (2 | found->second),
                "component bits");
}

void checkParse(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    std::string command = "--probe";
    argv.push_back(&command[0]);
    std::vector<std::string> copies = words;
    for (std::string& word : copies)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    CommandOptions options("probe", "--probe --domain-name=<domain>");
    options.addOption("domain-name", po::value<std::string>(), "domain name", true)
        .addOption("netmask", po::value<IPMask>(), "netmask")
        .addOption("account-format", po::value<ShortnameFormat>(), "accounts format")
        .addOption("mail-component", po::value<SelectedMailComponents>(), "mail component")
        .addOption("disk-quota", po::value<std::int64_t>(), "disk quota")
        .addOption("maps-zones", po::value<std::vector<std::string>>(), "zones")
        .addSwitch("mail-domain-disabled,D", "disabled");
    bool inOrder = false;
    try {
        inOrder = options.parseWords(static_cast<int>(argv.size() - 1), argv.data());
    } catch (const po::error&) {
        return;
    }
    if (!inOrder) {
        require(options.has("help"), "help refused without help");
        return;
    }
    require(options.has("domain-name"), "mandatory option missing after a parse");
    options.get<std::string>("domain-name");
    if (options.has("netmask"))
        require(options.get<IPMask>("netmask").value <= 128, "netmask above 128");
    if (options.has("account-format"))
        require(options.get<ShortnameFormat>("account-format").value <= 1, "account format");
    if (options.has("mail-component")) {
        const int bits = options.get<SelectedMailComponents>("mail-component").value;
        require(bits != 0 && (bits == allMailComponents || (bits & ~0x1FF) == 0),
                "component bits outside the table");
    }
    if (options.has("disk-quota"))
        options.get<std::int64_t>("disk-quota");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkValidators(input);
    std::vector<std::string> words;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = input.find('\0', start);
        words.push_back(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (words.size() <= 64)
        checkParse(words);
    return 0;
}
