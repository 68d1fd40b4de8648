#ifndef HALVO_FOUNDATION_ERRORS_ERROR_H
#define HALVO_FOUNDATION_ERRORS_ERROR_H

// The one family of the system's exceptions. Every exception type of the
// system derives from halvo::ErrorFamily, so that
//     catch (const halvo::ErrorFamily&)
// takes every failure the system raises, and nothing of the standard
// library's or another library's own.
//
// ErrorFamily has no std::exception base of its own: a type that already
// has one (boost's filesystem_error, the option library's error, a plain
// std::exception) joins the family by adding ErrorFamily beside that base,
// and so keeps exactly one std::exception base. Two would make
// catch (const std::exception&) miss the object (the base is ambiguous) and
// end the program in std::terminate.
//
// halvo::Error is the family's std::runtime_error: what the system throws
// where no type of its own fits, and the base of its runtime errors.
// The fatal-error report (reportedTypeName, FatalReport.h) names a plain
// halvo::Error "std::runtime_error", the name such failures have always been
// reported under.
//
// Header-only, so that the procedural library, which links nothing else of
// foundation/errors, throws it too.

#include <exception>
#include <stdexcept>
#include <string>

namespace halvo {

class ErrorFamily {
public:
    virtual ~ErrorFamily() = default;

    // The what() text of the exception this is part of.
    const char* message() const noexcept
    {
        const std::exception* exception = dynamic_cast<const std::exception*>(this);
        return exception != nullptr ? exception->what() : "";
    }

protected:
    ErrorFamily() noexcept = default;
    ErrorFamily(const ErrorFamily&) noexcept = default;
    ErrorFamily& operator=(const ErrorFamily&) noexcept = default;
};

class Error : public std::runtime_error, public ErrorFamily {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const char* message) : std::runtime_error(message) {}
};

}  // namespace halvo

#endif
