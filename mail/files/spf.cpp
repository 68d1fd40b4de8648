/*
 * Stores SPF settings as bare text, one file per value. update_spf_files walks a table in order
 * and hands each non-null value to write_setting_file, which truncates the file and writes it
 * through stdio. The first failure ends the walk, and files written before it keep their new
 * content.
 */
#include "mail/files/spf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"

namespace {

const mode_t kSettingFileMode = 0644;

}  // namespace

int write_setting_file(const char *path, const char *value)
{
    // Readable by the SPF check whatever root's umask; never writable by others.
    const int descriptor = open_creating(path, O_WRONLY | O_TRUNC | O_CLOEXEC, kSettingFileMode);
    // Once fdopen succeeds the stream owns the descriptor, so later paths call only fclose.
    FILE *file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
    if (file == nullptr) {
        if (descriptor >= 0)
            close(descriptor);
        emit_error_message(0, 0, "Unable to open file %s for writing: %s", path, strerror(errno));
        return -1;
    }
    // A short write would leave a cut value that the SPF check takes as
    // given, so it fails the call like a failed close.
    const size_t length = strlen(value);
    if (fwrite(value, 1, length, file) != length) {
        // fclose may overwrite errno, so the write's own error is kept for the message.
        const int error = errno;
        fclose(file);
        errno = error;
        emit_error_message(0, 0, "Unable to write file %s: %s", path, strerror(error));
        return -1;
    }
    // Short values sit in the stdio buffer until here, so a full disk may first show up at this
    // call.
    if (fclose(file) != 0) {
        emit_error_message(0, 0, "Unable to close file %s: %s", path, strerror(errno));
        return -1;
    }
    return 0;
}

int update_spf_files(const char *behavior, const char *rules, const char *guess, const char *explanation)
{
    const struct {
        const char *value;
        const char *path;
        const char *name;
    } settings[] = {
        {behavior, SPF_BEHAVIOR_FILE, "spf_behavior"},
        {rules, SPF_RULES_FILE, "spf_rules"},
        {guess, SPF_GUESS_FILE, "spf_guess"},
        {explanation, SPF_EXP_FILE, "spf_exp"},
    };
    for (const auto &setting : settings) {
        // Null means "leave alone"; an empty value still truncates its file to zero bytes.
        if (setting.value == nullptr)
            continue;
        if (write_setting_file(setting.path, setting.value) != 0) {
            errno = 0;
            emit_error_message(0, 0, "Unable to update '%s' parameter", setting.name);
            return -1;
        }
    }
    return 0;
}
