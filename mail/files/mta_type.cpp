/*
 * Runs the server tool through the shell and reads its report line by line until one names Postfix
 * or qmail. The line parser answers -1 for a line to pass over, and the same -1 keeps the reading
 * loop going, so the first 0 or 1 ends it and a report that runs out leaves -1 as the result.
 */
#include "mail/files/mta_type.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/process/Spawn.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"

namespace {

constexpr size_t kCommandBuffer = 4096;
const char kServerKey[] = "$features['SMTP_Server']";
constexpr size_t kServerKeyLength = sizeof kServerKey - 1;

bool is_quote(char c)
{
    return c == '\'' || c == '"';
}

// The result a report line gives: 1, 0, or -1 to read on (after a log line
// for a line of the key that names no server of ours).
int server_of_line(char *line)
{
    // The key must stand at the very start of the line; an indented one is passed over without a
    // log entry.
    if (strncmp(line, kServerKey, kServerKeyLength) != 0)
        return -1;
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        line[length - 1] = '\0';
    // Starts past the key, whose own quotes would otherwise be taken for those of the value.
    const char *open = line + kServerKeyLength;
    while (*open != '\0' && !is_quote(*open))
        ++open;
    // With no opening quote, close stays on the terminator instead of stepping past it.
    const char *close = *open != '\0' ? open + 1 : open;
    while (*close != '\0' && !is_quote(*close))
        ++close;
    if (*open == '\0' || *close == '\0') {
        halvo_log(LOG_INFO, "Unparseable line \"%s\", skipped", line);
        return -1;
    }
    const char *value = open + 1;
    const size_t value_length = static_cast<size_t>(close - value);
    // The whole value must name the server: a cut or empty value names none.
    if (value_length == strlen("postfix") && strncasecmp(value, "postfix", value_length) == 0)
        return 1;
    if (value_length == strlen("qmail") && strncasecmp(value, "qmail", value_length) == 0)
        return 0;
    halvo_log(LOG_INFO, "Unknown server style \"%.*s\", skipped", static_cast<int>(value_length), value);
    return -1;
}

}  // namespace

int detect_mta_type(void)
{
    const char *root = conf_value(CONF_PRODUCT_ROOT_D);
    char command[kCommandBuffer];
    const int length = snprintf(command, sizeof command, "%s/admin/sbin/mxadm-server --features", root);
    // snprintf returns the length the whole command needs, so 4096 or more means it was cut and
    // must not be run.
    if (length < 0 || static_cast<size_t>(length) >= sizeof command) {
        halvo_log(LOG_ERR, "path to mxadm is too long, check PRODUCT_ROOT_D (%s)", root);
        return -1;
    }
    pid_t shell = -1;
    FILE *report = halvo::process::openShellPipe(command, "r", &shell);
    if (report == nullptr) {
        halvo_log(LOG_ERR, "unable to execute %s: %s", command, strerror(errno));
        return -1;
    }
    char *line = nullptr;
    size_t size = 0;
    int result = -1;
    while (result < 0 && getline(&line, &size, report) >= 0)
        result = server_of_line(line);
    // getline reuses and grows one buffer, so it is freed once, after the loop.
    free(line);
    halvo::process::closeShellPipe(report, shell);
    if (result < 0)
        halvo_log(LOG_INFO, "Unable to determine mail server type from ``mxadm-server --features''");
    return result;
}
