// Every exception type of the library and of tools/common belongs to the
// one family: thrown, each is caught once as std::exception and as
// halvo::ErrorFamily, as std::runtime_error exactly when it always was one,
// with its own text and its fatal report line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/Error.h"
#include "foundation/errors/FSError.h"
#include "foundation/errors/PostfixErrors.h"
#include "foundation/errors/SystemError.h"
#include "foundation/errors/Traceable.h"
#include "foundation/idn/IdnaError.h"
#include "mail/HalvoUtilException.h"
#include "tests/support/ErrorFamily.h"
#include "tools/common/features/NotSupportedError.h"
#include "tools/common/options/MissingMandatoryOption.h"

namespace halvo {
namespace family_probe {
// Only the address matters here: as the template argument it makes this Exc a type of its own, and
// the value is not read. Its qualified name is part of the expected report line below, so renaming
// it or moving it to another namespace means changing that text too.
bool Failed;
}  // namespace family_probe
}  // namespace halvo

namespace {

using error_family::familyCase;
namespace postfix = halvo::mail::postfix;

// Shared by the two MissingMandatoryOption classes, which live in different namespaces but give
// the same text. It is a std::string rather than a literal so that the expected report lines can
// be joined with +.
const std::string missingDomain = "mandatory option \"--domain-name\" is not specified";

// Builds the table the test runs through. Each row names the exception type, whether it is also a
// std::runtime_error, a label, a function making the object, the expected what() text and the
// expected fatal report line. The flag is true for FSError, for example, because its Boost base
// derives from std::runtime_error.
std::vector<error_family::FamilyCase> cases()
{
    // The report line repeats the what() text inside the type's demangled name: errno 13 gives
    // "lock() failed: Permission denied", which is then wrapped as "Fatal error:
    // halvo::SystemError(...)". The plain halvo::Error row is the one whose reported name differs
    // from its C++ name. The system messages are compared word for word, so the rows with errno
    // values depend on the platform's English texts for 13 and 2.
    return {
        familyCase<halvo::Error, true>(
            "Error", [] { return halvo::Error("boom"); }, "boom",
            "Fatal error: std::runtime_error(boom)"),
        familyCase<halvo::SystemError, true>(
            "SystemError", [] { return halvo::SystemError("lock() failed", 13); },
            "lock() failed: Permission denied",
            "Fatal error: halvo::SystemError(lock() failed: Permission denied)"),
        familyCase<halvo::ExSystemError<2>, true>(
            "ExSystemError", [] { return halvo::ExSystemError<2>("open"); },
            "open: No such file or directory",
            "Fatal error: halvo::ExSystemError<2>(open: No such file or directory)"),
        familyCase<halvo::Exc<&halvo::family_probe::Failed>, true>(
            "Exc",
            [] {
                // The operator groups from the left, so "postconf" fills %1% and 1 fills %2%. It
                // yields a reference to the temporary, but the lambda's deduced return type is the
                // plain Exc, so the object is copied out before the temporary ends. The function,
                // file and line given here go to visitors only and appear in neither expected
                // text.
                return halvo::Exc<&halvo::family_probe::Failed>("ExecCmd::ExFailed", "%1% exited with %2%", 0,
                                                               "f", "file.cpp", 1) %
                       "postconf" % 1;
            },
            "postconf exited with 1",
            "Fatal error: halvo::Exc<&halvo::family_probe::Failed>(postconf exited with 1)"),
        familyCase<postfix::PostfixConfigurationError, true>(
            "PostfixConfigurationError", [] { return postfix::PostfixConfigurationError("postmap failed"); },
            "postmap failed",
            "Fatal error: halvo::mail::postfix::PostfixConfigurationError(postmap failed)"),
        familyCase<postfix::PostfixDatabaseError, true>(
            "PostfixDatabaseError", [] { return postfix::PostfixDatabaseError("no cache"); }, "no cache",
            "Fatal error: halvo::mail::postfix::PostfixDatabaseError(no cache)"),
        familyCase<postfix::PostfixAuthenticationDBError, true>(
            "PostfixAuthenticationDBError", [] { return postfix::PostfixAuthenticationDBError("no rename"); },
            "no rename", "Fatal error: halvo::mail::postfix::PostfixAuthenticationDBError(no rename)"),
        familyCase<halvo::mail::FSError, true>(
            "FSError", [] { return halvo::mail::FSError("rename", "/a", "/b", 2); },
            "rename: No such file or directory: \"/a\", \"/b\"",
            "Fatal error: halvo::mail::FSError(rename: No such file or directory: \"/a\", \"/b\")"),
        familyCase<halvo::idn::IdnaError, false>(
            "IdnaError", [] { return halvo::idn::IdnaError(5); }, "Invalid length",
            "Fatal error: halvo::idn::IdnaError(Invalid length)"),
        familyCase<halvo::HalvoUtilException, true>(
            "HalvoUtilException", [] { return halvo::HalvoUtilException("too big"); }, "too big",
            "Fatal error: halvo::HalvoUtilException(too big)"),
        familyCase<halvo::NotSupportedError, true>(
            "NotSupportedError", [] { return halvo::NotSupportedError("short names"); },
            "short names isn't supported", "Fatal error: halvo::NotSupportedError(short names isn't supported)"),
        familyCase<postfix::mxadm_commands::MissingMandatoryOption, false>(
            "mxadm MissingMandatoryOption",
            [] { return postfix::mxadm_commands::MissingMandatoryOption("domain-name"); }, missingDomain,
            "Fatal error: halvo::mail::postfix::mxadm_commands::MissingMandatoryOption(" + missingDomain + ")"),
        familyCase<halvo::mail::mxadm_commands::MissingMandatoryOption, false>(
            "split MissingMandatoryOption",
            [] { return halvo::mail::mxadm_commands::MissingMandatoryOption("domain-name"); }, missingDomain,
            "Fatal error: halvo::mail::mxadm_commands::MissingMandatoryOption(" + missingDomain + ")"),
    };
}

// A new exception type is covered only once it has a row in cases(), since nothing here finds
// types by itself.
TEST(ErrorFamily, EveryTypeIsCaughtOnceAsStandardAndAsFamily)
{
    // The vector returned by cases() lives until the loop ends, so the reference to each row stays
    // valid.
    for (const error_family::FamilyCase& c : cases())
        error_family::expectCaughtAlike(c);
}

// The mixin itself takes no part in catches of standard exceptions.
static_assert(!std::is_base_of<std::exception, halvo::ErrorFamily>::value, "ErrorFamily is no std::exception");

}  // namespace
