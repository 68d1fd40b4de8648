#ifndef HALVO_TESTS_SUPPORT_USAGE_SUMMARY_H
#define HALVO_TESTS_SUPPORT_USAGE_SUMMARY_H

// The usage summary that mxadm and the six split tools print comes from one
// printer, printUsageSummary of tools/common/options, and so has one golden
// file, in the options framework's golden folder (HALVO_OPTIONS_GOLDEN, which
// every test has).

#include <string>

#include "tests/support/golden.h"

namespace halvo::testing {

inline std::string usageSummary()
{
    return readGolden(HALVO_OPTIONS_GOLDEN, "usage-summary.txt");
}

}  // namespace halvo::testing

#endif
