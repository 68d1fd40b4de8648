/*
 * Turns an exception that ends a program into a report on the error stream and an exit status.
 * runMain wraps the program's body and picks the status; reportFatalError writes the line built by
 * fatalErrorText, whose type name comes from reportedTypeName.
 */
#include "foundation/errors/FatalReport.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

#include "foundation/errors/Error.h"
#include "foundation/errors/ErrorStream.h"
#include "foundation/errors/FatalExit.h"

namespace halvo {

std::string demangledName(const char* mangled) {
    int status = 0;
    // The demangler allocates the result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled)
        return mangled;
    return demangled.get();
}

std::string reportedTypeName(const std::exception& exception) {
    // The family's plain error is reported under the standard type it
    // stands for (see Error.h).
    if (typeid(exception) == typeid(Error))
        return "std::runtime_error";
    return demangledName(typeid(exception).name());
}

std::string fatalErrorText(const std::exception& exception) {
    return "Fatal error: " + reportedTypeName(exception) + "(" + exception.what() + ")";
}

void reportFatalError(const std::exception& exception) {
    utilityErrorStream << fatalErrorText(exception) << std::endl;
    // A cross-cast: it succeeds only when the thrown class derives from both std::exception and
    // Traceback, which are otherwise unrelated.
    if (const Traceback* traceback = dynamic_cast<const Traceback*>(&exception))
        printTraceback(utilityErrorStream, *traceback);
}

// FatalExit needs its own handler ahead of the catch-all, which would otherwise report it again
// and return 2.
int runMain(const std::function<int(int, char**)>& body, int argc, char** argv) {
    try {
        return body(argc, argv);
    } catch (const FatalExit& fatal) {
        // Reported where it arose.
        return fatal.status();
    } catch (const std::exception& exception) {
        reportFatalError(exception);
        return 1;
    } catch (...) {
        utilityErrorStream << "UNSPECIFIED ERROR OCCURED" << std::endl;
        return 2;
    }
}

}  // namespace halvo
