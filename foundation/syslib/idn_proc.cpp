/*
 * Converts domain names between UTF-8 and ASCII form, alone or inside a mail address or URL. Both
 * directions run through one helper, which ends the process on lack of memory and records other
 * failures in a process-wide code. The plain entry points hand such a failure back as null, and
 * the safe ones turn that null into a fatal message. Mail addresses and URLs are cut apart, only
 * the domain or host is converted, and the pieces are joined again. Results are heap texts, except
 * that the URL lives in a static buffer.
 */
#include "foundation/syslib/idn_proc.h"

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/str_util.h"

#include <idna.h>

#include <errno.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const size_t kUrlBufferSize = 4096;

typedef int (*idna_conversion)(const char *input, char **output, int flags);

// Runs one libidn conversion with default flags; a failure other than lack of
// memory is kept in idn_last_error.
char *convert(idna_conversion conversion, const char *name)
{
    char *output = nullptr;
    const int rc = conversion(name, &output, 0);
    if (rc == IDNA_MALLOC_ERROR)
        emit_fatal_message(1, "Allocation failed");
    if (rc != IDNA_SUCCESS) {
        // Output starts as null, so this free is harmless when libidn stored nothing before
        // failing.
        free(output);
        idn_last_error = rc;
        return nullptr;
    }
    return output;
}

// Ends the program for a failed conversion. errno is cleared first: what it
// holds after libidn has nothing to do with the failure, and the error
// routine would print it as a system error.
[[noreturn]] void conversion_failed(const char *function, const char *argument)
{
    errno = 0;
    emit_fatal_message(1, "%s(%s) failed: %s", function, argument, idn_error_text(idn_last_error));
}

// The part of text that a sub-expression matched ("" when it did not).
void append_group(char *buffer, size_t size, const char *text, const regmatch_t &group)
{
    // An optional group that took no part in the match has offset -1.
    if (group.rm_so < 0)
        return;
    const size_t used = strlen(buffer);
    if (used + 1 >= size)
        return;
    size_t length = static_cast<size_t>(group.rm_eo - group.rm_so);
    // Cuts the piece so that the terminator keeps its byte: with size 8 and 5 bytes used, at most
    // 2 more are copied.
    if (length > size - used - 1)
        length = size - used - 1;
    memcpy(buffer + used, text + group.rm_so, length);
    buffer[used + length] = '\0';
}

}  // namespace

extern "C" {

// A successful conversion leaves the old code in place, so the value means something only right
// after a failed one.
int idn_last_error = 0;

const char *idn_error_text(int code)
{
    switch (code) {
    case 0:
        return "Success";
    case 1:
        return "Stringprep error";
    case 2:
        return "Punycode error";
    case 3:
        return "Contains non-LDH characters";
    case 4:
        return "Contains minus";
    case 5:
        return "Invalid length";
    case 6:
        return "ACE prefix not found";
    case 7:
        return "Verify error";
    case 8:
        return "ACE prefix found";
    case 9:
        return "Iconv error";
    case 201:
        return "Cannot allocate buffer";
    default:
        return "Unknown error";
    }
}

char *idn_toascii(const char *name)
{
    return convert(idna_to_ascii_8z, name);
}

char *idn_toascii_safe(const char *name)
{
    char *ascii = idn_toascii(name);
    if (ascii == nullptr)
        conversion_failed("idn_toascii_safe", name);
    return ascii;
}

char *idn_toutf8(const char *name)
{
    return convert(idna_to_unicode_8z8z, name);
}

char *idn_toutf8_safe(const char *name)
{
    char *utf8 = idn_toutf8(name);
    if (utf8 == nullptr)
        conversion_failed("idn_toutf8_safe", name);
    return utf8;
}

char *idn_email_toascii(const char *address)
{
    const char *at = strchr(address, '@');
    if (at == nullptr)
        return nullptr;
    char *domain = idn_toascii(at + 1);
    if (domain == nullptr)
        return nullptr;
    char *result = str_printf("%.*s@%s", static_cast<int>(at - address), address, domain);
    free(domain);
    return result;
}

char *idn_email_toascii_safe(const char *address)
{
    char *ascii = idn_email_toascii(address);
    // Null has two causes. Looking for the at sign again tells them apart, because idn_last_error
    // is stale when no conversion ran.
    if (ascii == nullptr && strchr(address, '@') == nullptr) {
        // No conversion was tried, so there is no libidn code to show.
        errno = 0;
        emit_fatal_message(1, "idn_email_toascii_safe(%s) failed: no at sign", address);
    }
    if (ascii == nullptr)
        conversion_failed("idn_email_toascii_safe", address);
    return ascii;
}

char *idn_url_toascii(const char *url)
{
    static regex_t pattern;
    static bool compiled = false;
    static char buffer[kUrlBufferSize];

    if (!compiled) {
        const int rc = regcomp(&pattern, "^(ftp://|https?://)?([^@]+@)?([^/:]+)(.*)?$", REG_EXTENDED);
        if (rc != 0) {
            char reason[256];
            regerror(rc, &pattern, reason, sizeof reason);
            emit_fatal_message(1, "regcomp() failed: %s", reason);
        }
        compiled = true;
    }

    regmatch_t groups[5];
    const int rc = regexec(&pattern, url, 5, groups, 0);
    if (rc != 0) {
        char reason[256];
        regerror(rc, &pattern, reason, sizeof reason);
        errno = 0;
        emit_error_message(0, 0, "regexec() failed: %s", reason);
        return nullptr;
    }
    if (groups[3].rm_so < 0 || groups[3].rm_eo == groups[3].rm_so) {
        errno = 0;
        emit_error_message(0, 0, "no hostname found in URL");
        return nullptr;
    }

    const size_t host_length = static_cast<size_t>(groups[3].rm_eo - groups[3].rm_so);
    // The conversion needs a terminated text, and the host sits in the middle of the URL.
    char *host = static_cast<char *>(checked_malloc(host_length + 1));
    memcpy(host, url + groups[3].rm_so, host_length);
    host[host_length] = '\0';
    char *ascii_host = idn_toascii(host);
    free(host);
    if (ascii_host == nullptr) {
        errno = 0;
        emit_error_message(0, 0, "idn_toascii() failed: %s", idn_error_text(idn_last_error));
        return nullptr;
    }

    // append_group finds its place with strlen, so the previous call's text must be emptied first.
    buffer[0] = '\0';
    append_group(buffer, sizeof buffer, url, groups[1]);
    append_group(buffer, sizeof buffer, url, groups[2]);
    // Presents the converted host as a match spanning the whole text, so that the same bounded
    // append serves it too.
    regmatch_t whole_host;
    whole_host.rm_so = 0;
    whole_host.rm_eo = static_cast<regoff_t>(strlen(ascii_host));
    append_group(buffer, sizeof buffer, ascii_host, whole_host);
    append_group(buffer, sizeof buffer, url, groups[4]);
    free(ascii_host);
    return buffer;
}

}  // extern "C"
