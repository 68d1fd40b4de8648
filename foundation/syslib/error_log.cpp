#include "foundation/syslib/error_log.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/errors/FatalExit.h"

// The error routine and the checks that end the program through it. The
// log hooks are in log_hooks.cpp, so that what needs only them (the SASL
// plug-in) carries no way to end its host program.

extern "C" {

const char *prog_name = nullptr;

}  // extern "C"

namespace {

const size_t kMessageBufferSize = 4096;
const char kNoMemoryMessage[] = "Can't allocate memory for error message";

// The last path component of prog_name, or null when there is none to print.
const char *program_prefix()
{
    if (prog_name == nullptr)
        return nullptr;
    const char *slash = strrchr(prog_name, '/');
    const char *base = slash != nullptr ? slash + 1 : prog_name;
    return *base != '\0' ? base : nullptr;
}

void print_on(FILE *stream, const char *prefix, const char *message, size_t length)
{
    if (prefix != nullptr) {
        fputs(prefix, stream);
        fputs(": ", stream);
    }
    fwrite(message, 1, length, stream);
    if (length == 0 || message[length - 1] != '\n')
        fputc('\n', stream);
    fflush(stream);
}

// Writes the message on both streams.
void print_message(const char *message, size_t length)
{
    const char *prefix = program_prefix();
    print_on(stderr, prefix, message, length);
    print_on(stdout, prefix, message, length);
}

// Formats and prints the message as the error routine does; errno is as it
// was on entry afterwards.
void report_message(const char *format, va_list args)
{
    const int saved_errno = errno;

    char *buffer = static_cast<char *>(malloc(kMessageBufferSize));
    if (buffer == nullptr) {
        print_message(kNoMemoryMessage, sizeof kNoMemoryMessage - 1);
        errno = saved_errno;
        return;
    }

    va_list again;
    va_copy(again, args);
    int formatted = vsnprintf(buffer, kMessageBufferSize, format, args);
    if (formatted < 0)
        buffer[0] = '\0';
    size_t length = formatted > 0 ? static_cast<size_t>(formatted) : 0;
    size_t capacity = kMessageBufferSize;
    if (length >= kMessageBufferSize) {
        char *larger = static_cast<char *>(malloc(length + 1));
        if (larger != nullptr) {
            free(buffer);
            buffer = larger;
            capacity = length + 1;
            vsnprintf(buffer, capacity, format, again);
        } else {
            // Without the larger buffer the message is cut to what fits.
            length = kMessageBufferSize - 1;
        }
    }
    va_end(again);

    if (saved_errno != 0) {
        const char *system_text = strerror(saved_errno);
        int suffix = snprintf(nullptr, 0, "\nSystem error %d: %s", saved_errno, system_text);
        if (suffix > 0) {
            size_t needed = length + static_cast<size_t>(suffix) + 1;
            if (needed > capacity) {
                char *grown = static_cast<char *>(realloc(buffer, needed));
                if (grown != nullptr) {
                    buffer = grown;
                    capacity = needed;
                }
            }
            // When the buffer could not grow, the suffix is cut to fit.
            snprintf(buffer + length, capacity - length, "\nSystem error %d: %s", saved_errno,
                     system_text);
            length = strlen(buffer);
        }
    }

    print_message(buffer, length);
    free(buffer);
    errno = saved_errno;
}

}  // namespace

extern "C" {

int emit_error_messagev(int status, int flag, const char *format, va_list args)
{
    report_message(format, args);
    if (status != 0)
        halvo::endProgram(status);
    return 0;
}

int emit_error_message(int status, int flag, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = emit_error_messagev(status, flag, format, args);
    va_end(args);
    return result;
}

void emit_fatal_messagev(int status, const char *format, va_list args)
{
    report_message(format, args);
    halvo::endProgram(status);
}

void emit_fatal_message(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_message(format, args);
    va_end(args);
    halvo::endProgram(status);
}

void *checked_malloc(size_t size)
{
    void *block = malloc(size != 0 ? size : 1);
    if (block == nullptr)
        emit_fatal_message(1, "alloc(%zu)", size);
    return block;
}

void *checked_realloc(void *block, size_t size)
{
    void *grown = realloc(block, size != 0 ? size : 1);
    if (grown == nullptr)
        emit_fatal_message(1, "alloc(%zu)", size);
    return grown;
}

void check_all_params_used(int processed, int given)
{
    if (processed != given)
        emit_fatal_message(
            1,
            "Some parameters in command string are left unprocessed. Check parameters please.");
}

const char *require_param(const char *previous, const char *value, const char *name)
{
    if (previous != nullptr && (value == nullptr || *value == '\0'))
        emit_fatal_message(1, "Missing parameter '%s' or previous parameter is empty.\n", name);
    return value;
}

}  // extern "C"
