#ifndef HALVO_FOUNDATION_SYSLIB_ERROR_LOG_H
#define HALVO_FOUNDATION_SYSLIB_ERROR_LOG_H

// The two reporting channels of the procedural library: the error routine,
// which prints to stderr and then stdout and may end the process, and the
// process-wide log hooks, which take a syslog priority (LOG_CRIT, LOG_ERR,
// LOG_WARNING, LOG_INFO from <syslog.h>) and a printf format.
//
// Every format below is a literal of the caller: outside text is passed as an
// argument ("%s"), never as the format.

#include <stdarg.h>
#include <stddef.h>
#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

// The invocation name of the running program, or null. Only a program that
// wants its name before every error message sets it; the error routine then
// prints the last path component of it and ": " first.
extern const char *prog_name;

// Prints the formatted message on stderr, then on stdout, each followed by a
// newline unless the message ends with one. When errno was non-zero on entry
// the message gets "\nSystem error %d: %s" (errno and its text) appended.
// With status 0 it returns 0 and leaves errno as it was; with any other
// status, once both streams are flushed, it ends the program with that
// status through emit_fatal_message's end. The flag has no effect (callers
// pass 0 or 1).
int emit_error_message(int status, int flag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int emit_error_messagev(int status, int flag, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The fatal form: prints the message as emit_error_message does, then ends
// the program with status (halvo::endProgram, foundation/errors/FatalExit.h:
// it throws halvo::FatalExit, which the program's entry turns into its exit
// status). It never returns.
void emit_fatal_message(int status, const char *format, ...)
    __attribute__((noreturn, format(printf, 2, 3)));
void emit_fatal_messagev(int status, const char *format, va_list args)
    __attribute__((noreturn, format(printf, 2, 0)));
// The argument-list form under its second name.
static inline __attribute__((format(printf, 3, 0))) int
emit_error_message_v(int status, int flag, const char *format, va_list args)
{
    return emit_error_messagev(status, flag, format, args);
}

// The log hooks. They start as the console printer; halvo_log_init points
// both at syslog or back at the console printer. Call them as functions:
//     halvo_log(LOG_ERR, "cannot open %s: %s", path, strerror(errno));
typedef void (*halvo_log_function)(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
typedef void (*halvo_logv_function)(int priority, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
extern halvo_log_function halvo_log;
extern halvo_logv_function halvo_logv;

// The console printer: when priority (compared as a plain number, so a
// priority that carries a facility, such as LOG_USER|LOG_WARNING = 12, counts
// as that number) is not above the console threshold, writes the message and
// a newline to stderr and flushes it, then the same to stdout; otherwise
// prints nothing.
void halvo_log_console(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void halvo_logv_console(int priority, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

// The console threshold (initially LOG_INFO) and the syslog facility
// (initially LOG_MAIL).
typedef struct halvo_log_settings {
    int console_threshold;
    int facility;
} halvo_log_settings;
extern halvo_log_settings log_settings;

// Configures the hooks. The facility is stored; a threshold above 0 becomes
// the console threshold, 0 or less makes it 0. A non-null target (such as
// "console") selects the console printer; a null target closes any open
// syslog connection, opens it with ident, options | LOG_PID and the facility,
// and points the hooks at syslog and vsyslog (every priority is then sent).
// As with openlog, ident must stay valid while syslog is in use.
void halvo_log_init(const char *target, int threshold, int facility, int options,
                    const char *ident);

// Allocation that ends the program with status 1 and "alloc(<size>)" through
// the error routine when the memory cannot be had. A size of 0 asks for one
// byte, so a valid pointer always comes back.
void *checked_malloc(size_t size);
void *checked_realloc(void *block, size_t size);

// Parameter checks of command strings. check_all_params_used ends the program
// with status 1 and "Some parameters in command string are left unprocessed.
// Check parameters please." when processed and given differ.
void check_all_params_used(int processed, int given);
// When a previous parameter was given (previous not null) but value is null
// or empty, ends the program with status 1 and "Missing parameter '<name>' or
// previous parameter is empty."; otherwise returns value. Both end the program
// through the fatal form.
const char *require_param(const char *previous, const char *value, const char *name);

#ifdef __cplusplus
}
#endif

#endif
