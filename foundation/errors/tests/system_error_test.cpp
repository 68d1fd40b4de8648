/*
 * Checks how throwSystemError picks an exception type from a code, and how the exceptions compose,
 * keep and copy their text. A table drives the selection test: codes 1, 2, 4, 10 and 11 give a
 * type of their own, and the other codes listed give the plain SystemError. The later tests cover
 * the stored text, copying, and catching by exact type or base.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/errors/SystemError.h"

namespace {

struct ThrowCase {
    const char* description;
    int code;
    int errnoBefore;        // errno at the time of the throw
    const char* typeName;   // demangled dynamic type
    int errorNumber;
    std::string text;
};

class ThrowSystemError : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ThrowSystemError, SelectsTypeByCodeAndComposesText) {
    const ThrowCase& c = GetParam();
    try {
        // Set directly before the call, because code 0 makes the function read errno and any
        // library call in between could change it.
        errno = c.errnoBefore;
        halvo::throwSystemError(c.description, c.code);
    } catch (const halvo::SystemError& e) {
        EXPECT_EQ(c.typeName, halvo::demangledName(typeid(e).name()));
        EXPECT_EQ(c.errorNumber, e.errorNumber());
        EXPECT_EQ(c.text, e.what());
        // Leaving here is the one way to pass; falling out of the try block reaches the failure at
        // the end.
        return;
    } catch (...) {
        FAIL() << "not a SystemError";
    }
    FAIL() << "nothing thrown";
}

// The separator is added without looking at the description, so "mkstemp() failed: " yields a
// doubled colon. An empty description drops the separator as well. In the case with code 0 and
// errno 2 the number becomes 2, yet the type is not ExSystemError<2>, so the type follows the code
// passed in and not the number found.
INSTANTIATE_TEST_SUITE_P(
    Codes, ThrowSystemError,
    ::testing::Values(
        ThrowCase{"dup2Custom failed", 2, 0, "halvo::ExSystemError<2>", 2,
                  "dup2Custom failed: No such file or directory"},
        ThrowCase{"lock() failed", 1, 0, "halvo::ExSystemError<1>", 1,
                  "lock() failed: Operation not permitted"},
        ThrowCase{"select", 4, 0, "halvo::ExSystemError<4>", 4,
                  "select: Interrupted system call"},
        ThrowCase{"waitpid", 10, 0, "halvo::ExSystemError<10>", 10,
                  "waitpid: No child processes"},
        ThrowCase{"flock", 11, 0, "halvo::ExSystemError<11>", 11,
                  "flock: Resource temporarily unavailable"},
        ThrowCase{"", 2, 0, "halvo::ExSystemError<2>", 2, "No such file or directory"},
        ThrowCase{"mkstemp() failed: ", 2, 0, "halvo::ExSystemError<2>", 2,
                  "mkstemp() failed: : No such file or directory"},
        ThrowCase{"malloc", 12, 0, "halvo::SystemError", 12, "malloc: Cannot allocate memory"},
        ThrowCase{"open", 13, 0, "halvo::SystemError", 13, "open: Permission denied"},
        ThrowCase{"open", 9999, 0, "halvo::SystemError", 9999, "open: Unknown error 9999"},
        // Code 0 takes errno, but the type stays the plain one.
        ThrowCase{"stat", 0, ENOENT, "halvo::SystemError", 2,
                  "stat: No such file or directory"},
        // Code 0 with errno 0: the system's text for 0 like any other.
        ThrowCase{"stat", 0, 0, "halvo::SystemError", 0, "stat: Success"},
        ThrowCase{"", 0, 0, "halvo::SystemError", 0, "Success"}));

TEST(SystemError, WhatIsComposedOnceAndKeptAtTheSameAddress) {
    const halvo::SystemError e("pipe() failed", EMFILE);
    const char* first = e.what();
    const char* second = e.what();
    // Both arguments are pointers, so this compares addresses and not characters.
    EXPECT_EQ(first, second);
    EXPECT_STREQ("pipe() failed: Too many open files", second);
}

TEST(SystemError, CopyKeepsDescriptionNumberAndText) {
    const halvo::ExSystemError<11> original("flock");
    // Composes the text before the copy is made, so the copy is taken from an object that already
    // holds its cached text.
    original.what();
    const halvo::ExSystemError<11> copy(original);
    EXPECT_EQ(11, copy.errorNumber());
    EXPECT_STREQ("flock: Resource temporarily unavailable", copy.what());
}

TEST(SystemError, InstanceIsCaughtByItsOwnTypeAndAsRuntimeError) {
    bool caughtOwn = false;
    try {
        halvo::throwSystemError("kill", 1);
    } catch (const halvo::ExSystemError<1>&) {
        caughtOwn = true;
    }
    // Without the flag, a call that returned normally would skip the handler and go unnoticed.
    EXPECT_TRUE(caughtOwn);
    try {
        halvo::throwSystemError("kill", 1);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("kill: Operation not permitted", e.what());
    }
}

}  // namespace
