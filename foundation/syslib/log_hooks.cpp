/*
 * Prints log messages to stderr and stdout until halvo_log_init, called without a target, points
 * both hooks at syslog.
 */
#include "foundation/syslib/error_log.h"

// The log hooks and the console printer (error_log.h).

#include <stdio.h>

extern "C" {

halvo_log_settings log_settings = {LOG_INFO, LOG_MAIL};

halvo_log_function halvo_log = halvo_log_console;
halvo_logv_function halvo_logv = halvo_logv_console;

}  // extern "C"

namespace {

void console_print(int priority, const char *format, va_list args)
{
    // Higher numbers are less urgent: with the threshold at LOG_INFO (6), LOG_DEBUG (7) is
    // dropped.
    if (priority > log_settings.console_threshold)
        return;
    // The first vfprintf uses up args, so the second needs a copy made beforehand.
    va_list again;
    va_copy(again, args);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
    vfprintf(stdout, format, again);
    fputc('\n', stdout);
    fflush(stdout);
    va_end(again);
}

}  // namespace

extern "C" {

void halvo_logv_console(int priority, const char *format, va_list args)
{
    console_print(priority, format, args);
}

void halvo_log_console(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    console_print(priority, format, args);
    va_end(args);
}

void halvo_log_init(const char *target, int threshold, int facility, int options,
                    const char *ident)
{
    log_settings.facility = facility;
    log_settings.console_threshold = threshold > 0 ? threshold : 0;
    // Only whether target is null counts here; its text is not read.
    if (target != nullptr) {
        halvo_log = halvo_log_console;
        halvo_logv = halvo_logv_console;
        return;
    }
    closelog();
    // openlog may keep the ident pointer itself, so the string must outlive the logging.
    openlog(ident, options | LOG_PID, log_settings.facility);
    halvo_log = syslog;
    halvo_logv = vsyslog;
}

}  // extern "C"
