// The module configuration of a program before its first successful load: a
// test program of its own, since the configuration of a process stays loaded
// once it is.

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "tests/support/files_test_support.h"
#include "postfix/MasterCfModules.h"
#include "postfix/ServiceEntries.h"
#include "tests/support/postmap_test_support.h"

namespace {

using namespace halvo::mail::postfix;

// Drives the single MasterCfModules instance through three states in one process: never loaded,
// after a load that failed, and after one that succeeded. Nine operations are kept as a table of
// callables and replayed by one lambda, which turns their outcomes into a single text. Comparing
// that text before and after the failed load shows that the failure leaves the instance unloaded.
// The steps build on each other, so the successful load has to stay last. The test rewrites the
// system's master.cf, which is why it stops outside the sandbox.
TEST(MasterCfModulesUnloadedTest, OperationsWaitForTheFirstSuccessfulLoad)
{
    ASSERT_TRUE(postmap_test::inSandbox()) << "run this test inside tests/sandbox/run";
    MasterCfModules& modules = MasterCfModules::instance();
    EXPECT_EQ(&modules, &MasterCfModules::instance());
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"save", [&] { modules.save(false); }},
        {"forced save", [&] { modules.save(true); }},
        {"hasModule", [&] { modules.hasModule("smtp", MODULE_INET, boost::logic::indeterminate); }},
        {"getModule", [&] { modules.getModule("smtp", MODULE_INET, true); }},
        {"enableModule", [&] { modules.enableModule("smtp", MODULE_INET); }},
        {"disableModule", [&] { modules.disableModule("smtp", MODULE_INET); }},
        {"setModule", [&] { modules.setModule(smtpServiceEntry(), true); }},
        {"removeModule", [&] { modules.removeModule("smtp", MODULE_INET); }},
        {"enabledModules", [&] { modules.enabledModules(); }},
    };
    // Goes on after an operation throws, so one comparison covers the whole table. An operation
    // that wrongly succeeds leaves "(none)" in the text, and an exception that is not a
    // logic_error ends the test.
    auto failures = [&] {
        std::string texts;
        for (const auto& operation : operations) {
            try {
                operation.second();
                texts += operation.first + ": (none)\n";
            } catch (const std::logic_error& e) {
                texts += operation.first + ": " + e.what() + "\n";
            }
        }
        return texts;
    };
    std::string expected;
    for (const auto& operation : operations)
        expected += operation.first + ": modules configuration isn't loaded yet\n";
    EXPECT_EQ(expected, failures());

    // A master.cf that cannot be read loads nothing.
    const std::string debian = files_test::read_file("/etc/postfix/master.cf");
    // The appended entry has seven fields and ends before the command, so the grammar cannot match
    // it.
    files_test::write_file("/etc/postfix/master.cf", debian + "smtps inet n - n - -\n");
    const std::string badLine = std::to_string(std::count(debian.begin(), debian.end(), '\n') + 1);
    try {
        modules.load(false);
        ADD_FAILURE() << "loaded";
    } catch (const PostfixConfigurationError& e) {
        EXPECT_EQ("unable to parse /etc/postfix/master.cf: line " + badLine, e.what());
    }
    EXPECT_EQ(expected, failures());

    // The original text has to be back before this load, since the same instance is expected to
    // recover.
    files_test::write_file("/etc/postfix/master.cf", debian);
    modules.load(false);
    EXPECT_TRUE(modules.hasModule("smtp", MODULE_INET, true));
    EXPECT_EQ(31u, modules.enabledModules().modules.size());
}

}  // namespace
