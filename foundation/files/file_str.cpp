#include "foundation/files/file_str.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "foundation/files/locked_file.h"
#include "foundation/syslib/error_log.h"

namespace {

// Blocks of the old content copied behind prepended lines.
const size_t kCopyBlock = 4095;
// The temporary file gets the old file's owner and mode before it is filled;
// until then only root may read it.
const mode_t kTemporaryMode = 0600;
// A file that an append creates.
const mode_t kNewFileMode = 0644;

// Where the message of a failed rename of the temporary file goes.
enum rename_report { RENAME_TO_STDERR, RENAME_TO_ERROR_ROUTINE };

struct edit {
    int directory;    // the directory of the file (AT_FDCWD for a path)
    const char *name; // the file in it
    const char *path; // the file's full path, for the messages
    char *temporary;  // "<name>.tmp" in the same directory
    char *shown_temporary;  // "<path>.tmp", for the messages
    bool existed;
    struct stat old;  // owner, group and mode of the file when it existed
    const file_str_owner *owner;  // the new file's owner and mode (file_str_replace_at), or null
};

char *temporary_name(const char *path)
{
    const size_t size = strlen(path) + sizeof(".tmp");
    char *name = static_cast<char *>(checked_malloc(size));
    snprintf(name, size, "%s.tmp", path);
    return name;
}

// Closes and removes the temporary file; errno stays as the failure left it.
void discard(FILE *out, const edit &e)
{
    const int saved_errno = errno;
    if (out != nullptr)
        fclose(out);
    unlinkat(e.directory, e.temporary, 0);
    errno = saved_errno;
}

// The temporary name is fixed and may lie in a directory that a less trusted
// user can write (a mailname's home), so a file or link left there is removed
// and the name is then created exclusively, never followed.
FILE *create_temporary(const edit &e)
{
    int fd = -1;
    if (unlinkat(e.directory, e.temporary, 0) == 0 || errno == ENOENT)
        fd = openat(e.directory, e.temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kTemporaryMode);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (out == nullptr) {
        const int saved_errno = errno;
        if (fd >= 0) {
            close(fd);
            unlinkat(e.directory, e.temporary, 0);
        }
        fprintf(stderr, "Unable to open file %s: %s\n", e.shown_temporary, strerror(saved_errno));
        errno = saved_errno;
    }
    return out;
}

// Opens the file being edited without following a link at its path: the
// files edited here may lie in a directory that a less trusted user can
// write (a mailname's home), and a link there would make root copy or change
// what it points at. A link is refused with ELOOP.
FILE *open_edited(const edit &e, int flags, const char *mode)
{
    const int fd = openat(e.directory, e.name, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        const int saved_errno = errno;
        close(fd);
        errno = saved_errno;
    }
    return stream;
}

// Opens the old file for reading its content and takes its status into
// e.old (of the file opened, not of the path). For file_str_replace_at only
// a regular file with one link is read: a FIFO must not block the edit, and
// another link may name any file of the host. Null after the message.
FILE *open_original(edit &e)
{
    const int flags = e.owner != nullptr ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_RDONLY;
    FILE *in = open_edited(e, flags, "r");
    if (in == nullptr) {
        emit_error_message(0, 0, "Unable to open file %s: %s\n", e.path, strerror(errno));
        return nullptr;
    }
    fstat(fileno(in), &e.old);
    if (e.owner == nullptr)
        return in;
    const char *refusal = nullptr;
    if (!S_ISREG(e.old.st_mode)) {
        errno = EINVAL;
        refusal = "%s is not a regular file";
    } else if (e.old.st_nlink > 1) {
        errno = EMLINK;
        refusal = "%s has more than one link, not read";
    }
    if (refusal == nullptr)
        return in;
    const int error = errno;
    fclose(in);
    errno = error;
    emit_error_message(0, 0, refusal, e.path);
    return nullptr;
}

// Copies the rest of in behind what out holds. false after the message.
bool copy_content(const edit &e, FILE *in, FILE *out)
{
    char block[kCopyBlock];
    size_t count;
    while ((count = fread(block, 1, sizeof block, in)) > 0) {
        if (fwrite(block, 1, count, out) != count) {
            emit_error_message(0, 0, "Unable to fputs to file %s: %s\n", e.shown_temporary, strerror(errno));
            return false;
        }
    }
    // A read error must not pass for the end of the file: the rename would
    // replace the file by a cut copy.
    if (ferror(in)) {
        emit_error_message(0, 0, "Unable to read file %s: %s\n", e.path, strerror(errno));
        return false;
    }
    return true;
}

// Writes each line, adding the newline a line lacks.
bool write_lines(FILE *out, const char *const *lines)
{
    for (; lines != nullptr && *lines != nullptr; ++lines) {
        const size_t length = strlen(*lines);
        if (fputs(*lines, out) == EOF)
            return false;
        if ((length == 0 || (*lines)[length - 1] != '\n') && fputc('\n', out) == EOF)
            return false;
    }
    return true;
}

// Length of a text without its one trailing newline.
size_t body_length(const char *text, size_t length)
{
    return length > 0 && text[length - 1] == '\n' ? length - 1 : length;
}

bool line_matches(const char *line, size_t length, const char *const *given, int operation,
                  int mode)
{
    const size_t body = body_length(line, length);
    for (; given != nullptr && *given != nullptr; ++given) {
        const size_t given_length = strlen(*given);
        const size_t given_body = body_length(*given, given_length);
        bool matched = false;
        if (operation == FILE_STR_REMOVE_EQUAL) {
            matched = given_body == body && memcmp(line, *given, body) == 0;
        } else if (mode == FILE_STR_BY_PREFIX) {
            matched = given_body <= body && memcmp(line, *given, given_body) == 0;
        } else if (mode == FILE_STR_BY_SUFFIX) {
            matched = given_body <= body &&
                      memcmp(line + body - given_body, *given, given_body) == 0;
        } else if (mode == FILE_STR_BY_SUBSTRING) {
            matched = memmem(line, length, *given, given_length) != nullptr;
        }
        if (matched)
            return true;
    }
    return false;
}

// Gives the temporary file the old file's owner, group and mode (or those
// given to file_str_replace_at), so that the renamed result never shows
// root's defaults and a failure leaves the old file untouched.
bool keep_owner_and_mode(edit &e, FILE *out)
{
    if (e.owner != nullptr) {
        e.old.st_uid = e.owner->uid;
        e.old.st_gid = e.owner->gid;
        e.old.st_mode = e.owner->mode;
    } else if (!e.existed) {
        return true;
    }
    if (fchown(fileno(out), e.old.st_uid, e.old.st_gid) != 0) {
        emit_error_message(0, 0, "file_str: ERROR: Unable to chown file %s: %s", e.path,
                           strerror(errno));
        return false;
    }
    if (fchmod(fileno(out), e.old.st_mode & 07777) != 0) {
        emit_error_message(0, 0, "file_str: ERROR: Unable to chmod file %s: %s", e.path,
                           strerror(errno));
        return false;
    }
    return true;
}

// Closes the old file (null when none was read) and the filled temporary
// file, flushed to the disk, and renames the latter over the path.
int replace(edit &e, FILE *in, FILE *out, const char *rename_format, rename_report report)
{
    if (!keep_owner_and_mode(e, out)) {
        if (in != nullptr)
            fclose(in);
        discard(out, e);
        return 1;
    }
    if (in != nullptr && fclose(in) != 0) {
        emit_error_message(0, 0, "Unable to close file %s: %s\n", e.path, strerror(errno));
        discard(out, e);
        return 1;
    }
    // The new content reaches the disk before the rename makes it the
    // file's, so that a crash cannot leave the path naming an empty file.
    if (fflush(out) != 0 || fsync(fileno(out)) != 0) {
        emit_error_message(0, 0, "Unable to close file %s: %s\n", e.shown_temporary, strerror(errno));
        discard(out, e);
        return 1;
    }
    if (fclose(out) != 0) {
        emit_error_message(0, 0, "Unable to close file %s: %s\n", e.shown_temporary, strerror(errno));
        discard(nullptr, e);
        return 1;
    }
    if (renameat(e.directory, e.temporary, e.directory, e.name) != 0) {
        if (report == RENAME_TO_STDERR)
            fprintf(stderr, rename_format, e.shown_temporary, strerror(errno));
        else
            emit_error_message(0, 0, rename_format, e.shown_temporary, strerror(errno));
        discard(nullptr, e);
        return 1;
    }
    return 0;
}

int prepend(edit &e, const char *const *lines)
{
    FILE *out = create_temporary(e);
    if (out == nullptr)
        return 1;
    if (!write_lines(out, lines)) {
        emit_error_message(0, 0, "Unable to fputs to file %s: %s\n", e.shown_temporary, strerror(errno));
        discard(out, e);
        return 1;
    }
    FILE *in = open_original(e);
    if (in == nullptr) {
        discard(out, e);
        return 1;
    }
    if (!copy_content(e, in, out)) {
        fclose(in);
        discard(out, e);
        return 1;
    }
    return replace(e, in, out, "Unable to rename file %s: %s\n", RENAME_TO_STDERR);
}

// The append and FILE_STR_SET of file_str_replace_at: the old content (none
// for FILE_STR_SET or a missing file), then the lines, into the temporary
// file, which is renamed over the path.
int replace_with_lines(edit &e, const char *const *lines, bool keep_content)
{
    FILE *in = nullptr;
    if (keep_content && e.existed && (in = open_original(e)) == nullptr)
        return 1;
    FILE *out = create_temporary(e);
    if (out == nullptr) {
        if (in != nullptr)
            fclose(in);
        return 1;
    }
    const bool copied = in == nullptr || copy_content(e, in, out);
    if (copied && !write_lines(out, lines))
        emit_error_message(0, 0, "Unable to fputs to file %s: %s\n", e.shown_temporary, strerror(errno));
    else if (copied)
        return replace(e, in, out, "Unable to rename file %s: %s\n", RENAME_TO_ERROR_ROUTINE);
    if (in != nullptr)
        fclose(in);
    discard(out, e);
    return 1;
}

int append(edit &e, const char *const *lines)
{
    FILE *out = open_edited(e, O_WRONLY | O_APPEND | O_CREAT, "a");
    if (out == nullptr) {
        emit_error_message(0, 0, "Unable to open file %s: %s\n", e.path, strerror(errno));
        return 1;
    }
    if (e.existed)
        fstat(fileno(out), &e.old);
    if (!write_lines(out, lines)) {
        emit_error_message(0, 0, "Unable to fputs to file %s: %s\n", e.path, strerror(errno));
        fclose(out);
        return 1;
    }
    // Owner and mode are set on the descriptor that was written, never on
    // whatever the path names by now.
    if (e.existed && fchown(fileno(out), e.old.st_uid, e.old.st_gid) != 0) {
        emit_error_message(0, 0, "file_str: ERROR: Unable to chown file %s: %s", e.path,
                           strerror(errno));
        fclose(out);
        return 1;
    }
    // A file made here gets its mode whatever the umask.
    if (fchmod(fileno(out), e.existed ? e.old.st_mode & 07777 : kNewFileMode) != 0) {
        emit_error_message(0, 0, "file_str: ERROR: Unable to chmod file %s: %s", e.path,
                           strerror(errno));
        fclose(out);
        return 1;
    }
    if (fclose(out) != 0) {
        emit_error_message(0, 0, "Unable to close file %s: %s\n", e.path, strerror(errno));
        return 1;
    }
    return 0;
}

int remove_lines(edit &e, const char *const *lines, int operation, int mode)
{
    if (!e.existed)
        return 1;
    FILE *in = open_original(e);
    if (in == nullptr)
        return 1;
    FILE *out = create_temporary(e);
    if (out == nullptr) {
        fclose(in);
        return 1;
    }

    // Whole lines of any length: a long line cut into pieces could match
    // piecewise and lose its head.
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, in)) >= 0) {
        if (line_matches(line, static_cast<size_t>(length), lines, operation, mode))
            continue;
        if (fwrite(line, 1, static_cast<size_t>(length), out) != static_cast<size_t>(length)) {
            free(line);
            fclose(in);
            discard(out, e);
            emit_fatal_message(1, "cannot write a line to %s.tmp", e.path);
        }
    }
    free(line);
    if (ferror(in) || !feof(in)) {
        emit_error_message(0, 0, "Unable to read file %s: %s\n", e.path, strerror(errno));
        fclose(in);
        discard(out, e);
        return 1;
    }
    if (operation == FILE_STR_REMOVE_EQUAL)
        return replace(e, in, out, "Error while rename file %s: %s\n", RENAME_TO_ERROR_ROUTINE);
    return replace(e, in, out, "Error while rename file %s: %s\n", RENAME_TO_STDERR);
}

// The change itself, made while the caller holds the file's lock.
int edit_locked(int directory, const char *name, const char *path, const char *const *lines, int operation,
                int mode, const file_str_owner *owner)
{
    edit e;
    e.owner = owner;
    e.directory = directory;
    e.name = name;
    e.path = path;
    e.existed = fstatat(directory, name, &e.old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!e.existed && errno != ENOENT) {
        emit_error_message(0, 0, "file_str: Unable to stat file %s: %s\n", path, strerror(errno));
        return 1;
    }
    e.temporary = temporary_name(name);
    e.shown_temporary = temporary_name(path);

    int result = 0;
    if (operation == FILE_STR_ADD && mode == FILE_STR_PREPEND)
        result = prepend(e, lines);
    else if (operation == FILE_STR_ADD && mode == FILE_STR_APPEND && owner != nullptr)
        result = replace_with_lines(e, lines, true);
    else if (operation == FILE_STR_ADD && mode == FILE_STR_APPEND)
        result = append(e, lines);
    else if (operation == FILE_STR_SET && owner != nullptr)
        result = replace_with_lines(e, lines, false);
    else if (operation == FILE_STR_REMOVE_EQUAL || operation == FILE_STR_REMOVE_MATCHING)
        result = remove_lines(e, lines, operation, mode);

    free(e.temporary);
    free(e.shown_temporary);
    return result;
}

}  // namespace

extern "C" {

int file_str(const char *path, const char *const *lines, int operation, int mode)
{
    locked_file *lock = lock_file(path, 1);
    if (!lock_held(lock)) {
        emit_error_message(0, 0, "Error occurred while locking the file %s: %s\n", path,
                           strerror(errno));
        close_locked_file(lock);
        return 1;
    }

    const int result = edit_locked(AT_FDCWD, path, path, lines, operation, mode, nullptr);

    if (close_locked_file(lock) != 0) {
        emit_error_message(0, 0, "Error occurred while unlocking the file %s: %s\n", path,
                           strerror(errno));
        return 1;
    }
    return result;
}

int file_str_line(const char *path, const char *line, int operation, int mode)
{
    const char *lines[] = {line, nullptr};
    return file_str(path, lines, operation, mode);
}

int file_str_locked_at(int directory, const char *name, const char *path, const char *const *lines,
                       int operation, int mode)
{
    return edit_locked(directory, name, path, lines, operation, mode, nullptr);
}

int file_str_replace_at(int directory, const char *name, const char *path, const char *const *lines,
                        int operation, int mode, const file_str_owner *owner)
{
    return edit_locked(directory, name, path, lines, operation, mode, owner);
}

}  // extern "C"
