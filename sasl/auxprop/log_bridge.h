#ifndef HALVO_SASL_AUXPROP_LOG_BRIDGE_H
#define HALVO_SASL_AUXPROP_LOG_BRIDGE_H

// The plug-in's log printer behind the log hooks halvo_log and halvo_logv
// (foundation/syslib/error_log.h), which point at it from the moment the
// plug-in is loaded: the library code it carries (the cipher, the passwd.db
// lookup) then logs through the SASL library.
//
// A message is formatted into 1024 bytes; a longer one keeps its first 1020
// characters followed by "...", an empty one is dropped. The syslog priority
// becomes a SASL level: LOG_EMERG to LOG_ERR SASL_LOG_ERR, LOG_WARNING
// SASL_LOG_WARN, LOG_NOTICE SASL_LOG_NOTE, LOG_INFO SASL_LOG_DEBUG, LOG_DEBUG
// SASL_LOG_TRACE, any other number SASL_LOG_NONE. While the SASL library's
// global utilities are set, the text goes to their log function without a
// connection for the levels up to SASL_LOG_NOTE and is dropped for
// SASL_LOG_DEBUG and SASL_LOG_TRACE; otherwise it goes to syslog with the
// priority combined with LOG_AUTH.

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// The bridge; the first hands its arguments on to whatever halvo_logv points
// at.
void halvo_sasl_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void halvo_sasl_logv(int priority, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

#ifdef __cplusplus
}
#endif

#endif
