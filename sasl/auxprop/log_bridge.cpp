#include "sasl/auxprop/log_bridge.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <sasl/sasl.h>
#include <sasl/saslplug.h>

#include "foundation/syslib/error_log.h"

extern "C" {
// The SASL library's utilities for code without a connection; null before
// sasl_server_init and after the library is done.
extern const sasl_utils_t *sasl_global_utils;
}

namespace {

constexpr size_t kMessageSize = 1024;
constexpr size_t kKeptCharacters = 1020;

int sasl_level(int priority)
{
    switch (priority) {
    case LOG_EMERG:
    case LOG_ALERT:
    case LOG_CRIT:
    case LOG_ERR:
        return SASL_LOG_ERR;
    case LOG_WARNING:
        return SASL_LOG_WARN;
    case LOG_NOTICE:
        return SASL_LOG_NOTE;
    case LOG_INFO:
        return SASL_LOG_DEBUG;
    case LOG_DEBUG:
        return SASL_LOG_TRACE;
    default:
        return SASL_LOG_NONE;
    }
}

// Loading the plug-in points the hooks of the library code it carries at the
// bridge, before the SASL library calls any entry of it.
__attribute__((constructor)) void point_log_hooks_at_bridge()
{
    halvo_log = halvo_sasl_log;
    halvo_logv = halvo_sasl_logv;
}

}  // namespace

extern "C" {

void halvo_sasl_logv(int priority, const char *format, va_list args)
{
    char text[kMessageSize];
    const int length = vsnprintf(text, sizeof text, format, args);
    if (length <= 0)
        return;
    if (static_cast<size_t>(length) >= sizeof text)
        memcpy(text + kKeptCharacters, "...", sizeof "...");

    const int level = sasl_level(priority);
    const sasl_utils_t *utils = sasl_global_utils;
    if (utils != nullptr) {
        if (level <= SASL_LOG_NOTE && utils->log != nullptr)
            utils->log(nullptr, level, "%s", text);
        return;
    }
    syslog(priority | LOG_AUTH, "%s", text);
}

void halvo_sasl_log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    halvo_logv(priority, format, args);
    va_end(args);
}

}  // extern "C"
