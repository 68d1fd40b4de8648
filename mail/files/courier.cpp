/*
 * Edits variables in settings files and then restarts the services that belong to them. The two
 * setters build job lists for courier_update_config, which rewrites every file before it restarts
 * anything. For each file, rewrite_file passes the lines one by one through courier_write_var and
 * ends with a null line that appends what is still due. A bit mask, fresh for each file, carries
 * between those calls which variables have been dealt with.
 */
#include "mail/files/courier.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/service.h"

namespace {

constexpr size_t kPathBuffer = 4096;
// Each variable owns one bit of a 32-bit mask, so the highest shift used is 30.
constexpr int kMaxVars = 31;

struct courier_settings_file {
    const char *name;
    const char *service;
};

// A job's file number indexes this table directly, so the rows must stay in the order of enum
// courier_file.
const courier_settings_file kFiles[] = {
    {"pop3d", "courier-pop3d"},
    {"pop3d-ssl", "courier-pop3s"},
    {"imapd", "courier-imapd"},
    {"imapd-ssl", "courier-imaps"},
    {"authlib/authdaemonrc", "courier-authdaemon"},
};

// True when line is a variable line of name: name directly followed by "=".
bool is_variable_line(const char *line, const char *name)
{
    // The test for "=" keeps POPAUTH from matching a line like "POPAUTH_X=1". A line shorter than
    // the name already fails in strncmp, so the index stays inside the string.
    const size_t length = strlen(name);
    return strncmp(line, name, length) == 0 && line[length] == '=';
}

void write_variable(const courier_var &var, FILE *out)
{
    fprintf(out, "%s=%s\n", var.name, var.value != nullptr ? var.value : "");
}

// Whether entry index of vars is to be looked at; reports once when the list
// is cut at 31 entries.
bool within_list(const courier_var *vars, int index)
{
    if (vars[index].name == nullptr)
        return false;
    if (index < kMaxVars)
        return true;
    // The error routine appends the system error, so a stale errno would add an unrelated text.
    errno = 0;
    emit_error_message(0, 0, "Too many variables specified, tail is ignored\n");
    return false;
}

// Removes the temporary file; errno stays as the failure left it.
void discard(const char *temporary)
{
    const int error = errno;
    unlink(temporary);
    errno = error;
}

// Rewrites one settings file. 0 (also for a file that cannot be opened and
// is not required, after its report) or -1 after a report.
int rewrite_file(const courier_file_job &job)
{
    char path[kPathBuffer];
    const int length = snprintf(path, sizeof path, "%s/%s", COURIER_CONFIG_DIR, kFiles[job.file].name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        errno = 0;
        emit_error_message(0, 0, "File path too long %s\n", path);
        return -1;
    }
    FILE *in = fopen(path, "r");
    if (in == nullptr) {
        emit_error_message(0, 0, "Unable to open %s: %s\n", path, strerror(errno));
        return job.required ? -1 : 0;
    }
    // Eight more bytes hold the seven characters of ".XXXXXX" even after the longest path accepted
    // above.
    char temporary[kPathBuffer + 8];
    snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
    const int descriptor = mkstemp(temporary);
    // Once fdopen succeeds, the stream owns the descriptor and fclose closes it; only a failed
    // fdopen leaves it to be closed by hand.
    FILE *out = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
    if (out == nullptr) {
        const int error = errno;
        if (descriptor >= 0) {
            close(descriptor);
            unlink(temporary);
        }
        fclose(in);
        errno = error;
        emit_error_message(0, 0, "Unable to create temporary file for %s: %s\n", path, strerror(error));
        return -1;
    }

    uint32_t written = 0;
    char *line = nullptr;
    size_t size = 0;
    errno = 0;
    while (getline(&line, &size, in) >= 0)
        courier_write_var(line, job.vars, &written, out);
    free(line);
    bool failed = ferror(in) != 0;
    int error = errno;
    if (!failed) {
        courier_write_var(nullptr, job.vars, &written, out);
        errno = 0;
        // fflush must come before fsync, which sees only what has left the stream's buffer. The
        // chain stops at the first failure, so errno belongs to that step. mkstemp creates the
        // file for its owner alone, hence the fchmod.
        failed = fflush(out) != 0 || ferror(out) != 0 || fchmod(descriptor, 0644) != 0 || fsync(descriptor) != 0;
        error = errno;
    }
    // Closing can fail too, but an earlier failure keeps its own error code.
    if (fclose(out) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    fclose(in);
    if (failed) {
        unlink(temporary);
        errno = error;
        emit_error_message(0, 0, "Unable to write temporary file content for %s: %s\n", path,
                           error != 0 ? strerror(error) : "");
        return -1;
    }
    if (rename(temporary, path) != 0) {
        discard(temporary);
        emit_error_message(0, 0, "Unable to move changed file to its location %s: %s\n", path,
                           strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

// With POPAUTH set to "1", the lines "POPAUTH=0", "X=2", "POPAUTH=5" come out as "POPAUTH=1",
// "X=2": the first match is replaced in place, the second dropped.
int courier_write_var(const char *line, const courier_var *vars, uint32_t *written, FILE *out)
{
    if (line == nullptr) {
        for (int i = 0; within_list(vars, i); ++i) {
            if (vars[i].mode == COURIER_VAR_SET && (*written & (1u << i)) == 0) {
                write_variable(vars[i], out);
                *written |= 1u << i;
            }
        }
        return 0;
    }
    for (int i = 0; within_list(vars, i); ++i) {
        if (!is_variable_line(line, vars[i].name))
            continue;
        // The bit is read before it is set; otherwise the first matching line would already count
        // as a duplicate.
        const bool done = (*written & (1u << i)) != 0;
        *written |= 1u << i;
        if (vars[i].mode == COURIER_VAR_SET && !done)
            write_variable(vars[i], out);
        return 1;
    }
    fputs(line, out);
    // The added newline keeps variables appended later from running into an unterminated last
    // line.
    const size_t length = strlen(line);
    if (length == 0 || line[length - 1] != '\n')
        fputc('\n', out);
    return 0;
}

int courier_update_config(const courier_file_job *jobs)
{
    for (const courier_file_job *job = jobs; job->vars != nullptr; ++job) {
        if (rewrite_file(*job) != 0)
            return -1;
    }
    // OR-ing lets the remaining restarts run after one fails, and a later success cannot hide that
    // failure.
    int result = 0;
    for (const courier_file_job *job = jobs; job->vars != nullptr; ++job)
        result |= service_action(kFiles[job->file].service, "restart");
    return result;
}

int courier_set_shortnames(int on)
{
    const courier_var vars[] = {
        {"SHORTNAMES", on ? COURIER_VAR_SET : COURIER_VAR_REMOVE, "1"},
        {nullptr, 0, nullptr},
    };
    const courier_file_job jobs[] = {{COURIER_AUTHDAEMONRC, vars, 1}, {0, nullptr, 0}};
    return courier_update_config(jobs);
}

int courier_set_relay_vars(int relayclient, int popauth, int poplock_time, int shortnames)
{
    // The cast keeps the low 16 bits: 65535 becomes -1 and leaves the variable alone, 65536
    // becomes 0 and removes it.
    const int16_t time = static_cast<int16_t>(poplock_time);
    char time_text[8];
    snprintf(time_text, sizeof time_text, "%d", time);
    // The third entry starts as a terminator, so a negative time ends the list after POPAUTH; the
    // fourth ends it once the third is filled.
    courier_var pop_vars[4] = {
        {"RELAYCLIENT", relayclient ? COURIER_VAR_SET : COURIER_VAR_REMOVE, ""},
        {"POPAUTH", popauth ? COURIER_VAR_SET : COURIER_VAR_REMOVE, "1"},
        {nullptr, 0, nullptr},
        {nullptr, 0, nullptr},
    };
    if (time >= 0)
        pop_vars[2] = {"POPLOCK_TIME", time > 0 ? COURIER_VAR_SET : COURIER_VAR_REMOVE, time_text};
    const courier_var auth_vars[] = {
        {"SHORTNAMES", shortnames ? COURIER_VAR_SET : COURIER_VAR_REMOVE, "1"},
        {nullptr, 0, nullptr},
    };
    // No file is required here, so one that cannot be opened does not stop the edits of the
    // others.
    const courier_file_job jobs[] = {
        {COURIER_POP3D, pop_vars, 0},
        {COURIER_POP3D_SSL, pop_vars, 0},
        {COURIER_AUTHDAEMONRC, auth_vars, 0},
        {0, nullptr, 0},
    };
    return courier_update_config(jobs);
}
