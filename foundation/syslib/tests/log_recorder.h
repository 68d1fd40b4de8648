// A log hook for tests: records every message with its priority, so that a
// test can compare the whole log of a call.
#ifndef HALVO_SYSLIB_TESTS_LOG_RECORDER_H
#define HALVO_SYSLIB_TESTS_LOG_RECORDER_H

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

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

}  // namespace

#endif
