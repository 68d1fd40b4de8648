// The component validator of mxadm-service on arbitrary words. The input is
// split at NUL bytes into the words of one occurrence each. Every word is
// accepted exactly when it is a name of the component table, with an option
// error of the option library otherwise (any other exception is a fault),
// and the held set is the OR of the bits of the words accepted so far.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/program_options/errors.hpp>

#include "tools/split/service/MailComponents.h"

namespace po = boost::program_options;
using namespace halvo::mail::mxadm_commands;

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mxadm_service_components: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    boost::any held;
    int expected = 0;
    std::string::size_type start = 0;
    for (int words = 0; words < 64; ++words) {
        const std::string::size_type end = input.find('\0', start);
        const std::string word = input.substr(start, end == std::string::npos ? end : end - start);
        const auto found = mailComponentNames().find(word);
        bool accepted = true;
        try {
            validate(held, std::vector<std::string>{word}, static_cast<SelectedMailComponents*>(nullptr), 0);
        } catch (const po::invalid_option_value&) {
            accepted = false;
        }
        require(accepted == (found != mailComponentNames().end()), "name accepted against the table");
        if (accepted)
            expected |= found->second;
        require(!held.empty() && boost::any_cast<SelectedMailComponents>(held).value == expected,
                "held bits");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return 0;
}
