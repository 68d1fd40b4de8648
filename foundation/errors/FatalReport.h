#ifndef HALVO_FOUNDATION_ERRORS_FATALREPORT_H
#define HALVO_FOUNDATION_ERRORS_FATALREPORT_H

#include <exception>
#include <functional>
#include <string>

namespace halvo {

// "Fatal error: <type>(<what()>)", <type> being the demangled name of the
// exception's dynamic type (e.g. "halvo::ExSystemError<2>"); no line feed.
std::string fatalErrorText(const std::exception& exception);

// Writes fatalErrorText and std::endl to halvo::utilityErrorStream, then the
// traceback when the object also is a halvo::Traceback.
void reportFatalError(const std::exception& exception);

// The main routine of every program that ends a failed run with the fatal
// report:
//     int main(int argc, char** argv) { return halvo::runMain(realMain, argc, argv); }
// Returns body's result; for a halvo::FatalExit (FatalExit.h) escaping
// body, its status and nothing more printed; for a standard exception,
// reportFatalError and 1; for anything else, "UNSPECIFIED ERROR OCCURED" and
// std::endl to the error stream and 2.
int runMain(const std::function<int(int, char**)>& body, int argc, char** argv);

// The demangled form of a mangled type or symbol name, or the name itself
// when it cannot be demangled.
std::string demangledName(const char* mangled);

// The type name reports give an exception: its demangled dynamic type, and
// "std::runtime_error" for the family's plain halvo::Error (Error.h), which
// stands for it.
std::string reportedTypeName(const std::exception& exception);

}  // namespace halvo

#endif
