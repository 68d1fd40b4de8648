// A log hook for tests: records every message with its priority, so that a
// test can compare the whole log of a call.
#ifndef HALVO_TESTS_SUPPORT_LOG_RECORDER_H
#define HALVO_TESTS_SUPPORT_LOG_RECORDER_H

#include <stdarg.h>
#include <stdio.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"

namespace {

using Log = std::vector<std::pair<int, std::string>>;

Log logged;

void record_log(int priority, const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logged.emplace_back(priority, text);
}

// A test with a scratch directory of its own (made from `pattern`, removed
// afterwards) and the log recorded in `logged`.
class ScratchAndLogTest : public ::testing::Test {
protected:
    explicit ScratchAndLogTest(const char *pattern) : pattern_(pattern) {}
    void SetUp() override
    {
        std::string pattern = pattern_;
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        root_ = pattern;
        saved_log_ = halvo_log;
        halvo_log = record_log;
        logged.clear();
    }
    void TearDown() override
    {
        halvo_log = saved_log_;
        remove_tree(root_.c_str(), 1);
    }

    std::string root_;
    halvo_log_function saved_log_ = nullptr;

private:
    const char *pattern_;
};

}  // namespace

#endif
