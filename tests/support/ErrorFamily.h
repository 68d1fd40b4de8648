#ifndef HALVO_TESTS_SUPPORT_ERRORFAMILY_H
#define HALVO_TESTS_SUPPORT_ERRORFAMILY_H

// The check that an exception type belongs to the system's family
// (foundation/errors/Error.h), for the tests of every folder that declares
// one. familyCase<T, RuntimeError>(...) fails to compile unless T has
// exactly one std::exception base and one ErrorFamily base, and is a
// std::runtime_error exactly when RuntimeError says so (the catch sites of
// std::runtime_error take what they always took, and nothing more);
// expectCaughtAlike then throws the object and catches it as
// std::exception, as ErrorFamily and as std::runtime_error.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include <gtest/gtest.h>

#include "foundation/errors/Error.h"
#include "foundation/errors/FatalReport.h"

namespace error_family {

struct FamilyCase {
    std::string name;
    std::function<void()> raise;
    std::type_index type;
    std::string text;      // what()
    bool runtimeError;     // caught as std::runtime_error
    std::string report;    // the fatal report's line
};

template <class T, bool RuntimeError, class Raise>
FamilyCase familyCase(const char* name, Raise raise, const std::string& text,
                      const std::string& report)
{
    static_assert(std::is_base_of<halvo::ErrorFamily, T>::value &&
                      std::is_convertible<const T*, const halvo::ErrorFamily*>::value,
                  "one ErrorFamily base");
    static_assert(std::is_base_of<std::exception, T>::value &&
                      std::is_convertible<const T*, const std::exception*>::value,
                  "one std::exception base");
    static_assert(std::is_base_of<std::runtime_error, T>::value == RuntimeError,
                  "a std::runtime_error exactly when it always was one");
    return FamilyCase{name, [raise] { throw raise(); }, typeid(T), text, RuntimeError, report};
}

inline void expectCaughtAlike(const FamilyCase& c)
{
    SCOPED_TRACE(c.name);
    try {
        c.raise();
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_EQ(c.type, std::type_index(typeid(e)));
        EXPECT_EQ(c.text, e.what());
        EXPECT_EQ(c.report, halvo::fatalErrorText(e));
    } catch (...) {
        ADD_FAILURE() << "not caught as std::exception";
    }
    try {
        c.raise();
    } catch (const halvo::ErrorFamily& e) {
        EXPECT_EQ(c.text, e.message());
    } catch (...) {
        ADD_FAILURE() << "not caught as halvo::ErrorFamily";
    }
    bool runtimeError = false;
    try {
        c.raise();
    } catch (const std::runtime_error&) {
        runtimeError = true;
    } catch (...) {
    }
    EXPECT_EQ(c.runtimeError, runtimeError);
}

}  // namespace error_family

#endif
