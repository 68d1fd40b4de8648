// New files of the database's directory made in root's own work directory
// beside them, and the VFS through which SQLite works on such a file by its
// descriptor (auth_db_sqlite.h: NewFile, Connection::open_on).

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <libgen.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

// The work directory's name inside the target's directory.
const char kWorkDirectory[] = "passwd.db.work";

// Whether the directory at descriptor is root's alone: owned by this
// process's user (root) and without any access for others, on the file
// system of the target's directory (so that the rename is one step).
bool is_own_directory(int descriptor, const struct stat &parent)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 077) == 0 && status.st_dev == parent.st_dev;
}

const char kNewSuffix[] = ".new";
// The spares: the file the last change replaced, and one older file that a
// reader had open when a change came (the SASL daemon keeps the file of its
// last check open until its next one), each with its record.
const char *const kSpareSuffixes[] = {".spare", ".spare-held"};
const char *const kRecordSuffixes[] = {".spare-record", ".spare-held-record"};
constexpr int kLastSpare = 0;
constexpr int kHeldSpare = 1;

// The most changes a record keeps (16 bytes each): a change that wrote more
// runs of the file than this is followed by a copy.
constexpr size_t kMostChanges = 65536;

// The database file's header, whose change counter every commit changes.
constexpr size_t kHeaderBytes = 100;
constexpr size_t kHeaderWords = (kHeaderBytes + 7) / 8;

// The record of a spare: the stamps of the database as it was published and
// of the spare as it was kept, the database's header then (a commit that
// another program made in place changes it, even within the clock tick of
// the stamps), and what the change wrote to the database that the spare
// lacks.
struct SpareRecord {
    FileStamp database;
    FileStamp spare;
    int64_t header[kHeaderWords] = {};
    std::vector<NewFile::Change> changes;
};

// On disk: 64-bit words, the stamps field by field, the header, the number
// of changes, then the changes.
constexpr int64_t kRecordMagic = 0x68616c766f737031;  // "halvosp1"
constexpr size_t kStampWords = 7;
constexpr size_t kHeadWords = 2 + 2 * kStampWords + kHeaderWords;

// The database's header into header (zeros past a short file).
bool read_header(int descriptor, int64_t *header)
{
    memset(header, 0, kHeaderWords * sizeof(int64_t));
    return pread(descriptor, header, kHeaderBytes, 0) >= 0;
}

void put_stamp(const FileStamp &stamp, std::vector<int64_t> *words)
{
    words->insert(words->end(), {static_cast<int64_t>(stamp.device), static_cast<int64_t>(stamp.inode),
                                 static_cast<int64_t>(stamp.size), stamp.modified.tv_sec, stamp.modified.tv_nsec,
                                 stamp.changed.tv_sec, stamp.changed.tv_nsec});
}

FileStamp take_stamp(const int64_t *words)
{
    FileStamp stamp;
    stamp.valid = true;
    stamp.device = static_cast<dev_t>(words[0]);
    stamp.inode = static_cast<ino_t>(words[1]);
    stamp.size = static_cast<off_t>(words[2]);
    stamp.modified = {static_cast<time_t>(words[3]), static_cast<long>(words[4])};
    stamp.changed = {static_cast<time_t>(words[5]), static_cast<long>(words[6])};
    return stamp;
}

// Writes the record under its name in the work directory, whole or not at all.
bool write_record(int work, const std::string &name, const SpareRecord &record)
{
    if (!record.database.valid || !record.spare.valid)
        return false;
    std::vector<int64_t> words;
    words.reserve(kHeadWords + 2 * record.changes.size());
    words.push_back(kRecordMagic);
    put_stamp(record.database, &words);
    put_stamp(record.spare, &words);
    words.insert(words.end(), record.header, record.header + kHeaderWords);
    words.push_back(static_cast<int64_t>(record.changes.size()));
    for (const NewFile::Change &change : record.changes)
        words.insert(words.end(), {static_cast<int64_t>(change.offset), static_cast<int64_t>(change.length)});
    // The writer of the next change may start once this one's rename is
    // done and come to its own record first; a record another writer's
    // rename took half-written does not pass read_record.
    const std::string temporary = name + ".tmp";
    unlinkat(work, temporary.c_str(), 0);
    const int descriptor =
        openat(work, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const size_t bytes = words.size() * sizeof(int64_t);
    const bool written = write(descriptor, words.data(), bytes) == static_cast<ssize_t>(bytes);
    close(descriptor);
    if (!written || renameat(work, temporary.c_str(), work, name.c_str()) != 0) {
        unlinkat(work, temporary.c_str(), 0);
        return false;
    }
    return true;
}

bool read_record(int work, const std::string &name, SpareRecord *record)
{
    const int descriptor = openat(work, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status;
    std::vector<int64_t> words;
    bool read_whole = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_size >= static_cast<off_t>(kHeadWords * sizeof(int64_t)) &&
                      status.st_size <= static_cast<off_t>((kHeadWords + 2 * kMostChanges) * sizeof(int64_t)) &&
                      status.st_size % sizeof(int64_t) == 0;
    if (read_whole) {
        words.resize(static_cast<size_t>(status.st_size) / sizeof(int64_t));
        read_whole = pread(descriptor, words.data(), static_cast<size_t>(status.st_size), 0) == status.st_size;
    }
    close(descriptor);
    if (!read_whole || words[0] != kRecordMagic ||
        words[kHeadWords - 1] != static_cast<int64_t>((words.size() - kHeadWords) / 2) ||
        (words.size() - kHeadWords) % 2 != 0)
        return false;
    record->database = take_stamp(&words[1]);
    record->spare = take_stamp(&words[1 + kStampWords]);
    memcpy(record->header, &words[1 + 2 * kStampWords], sizeof record->header);
    record->changes.clear();
    for (size_t word = kHeadWords; word < words.size(); word += 2)
        record->changes.push_back({static_cast<off_t>(words[word]), static_cast<off_t>(words[word + 1])});
    return true;
}

// Whether the spare at descriptor is root's alone: a regular file of root's
// (root:root 0600, as publish leaves it, so that no other user can open it
// again, even through a descriptor of its own that names no directory, such
// as one opened with O_PATH while the file was the database), with no other
// name.
bool is_private(int descriptor)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == geteuid() && status.st_gid == 0 && (status.st_mode & 07777) == 0600;
}

// Whether nobody but this descriptor has the file open: a write lease is
// granted only then. The lease is kept until the file is published: a
// process that opens the file meanwhile (its open had found the database's
// name before the rename that made the file a spare) waits in its open
// until then, and finds the file complete. The lease's break is told by
// SIGURG, which is ignored unless caught, instead of SIGIO, which would end
// the process.
bool take_lease(int descriptor)
{
    return fcntl(descriptor, F_SETSIG, SIGURG) == 0 && fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0;
}

// The length of the SQLite database in the file at descriptor, as its header
// gives it (the page size times the page count, where the count is valid),
// but no more than the file's size; else the file's size. Bytes past it are
// no part of the database: its owner may have made the file sparse or longer
// (any of its pages SQLite reads past it is zeros), and they are not copied.
off_t database_length(int descriptor, off_t size)
{
    unsigned char header[kHeaderBytes];
    if (size < static_cast<off_t>(kHeaderBytes) || pread(descriptor, header, sizeof header, 0) != sizeof header)
        return size;
    const auto word = [&header](size_t at) {
        return static_cast<uint32_t>(header[at]) << 24 | static_cast<uint32_t>(header[at + 1]) << 16 |
               static_cast<uint32_t>(header[at + 2]) << 8 | header[at + 3];
    };
    const uint32_t page_size = header[16] == 0 && header[17] == 1 ? 65536 : header[16] << 8 | header[17];
    const uint32_t pages = word(28);
    const bool valid = page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0 &&
                       pages != 0 && word(24) == word(92);
    return valid ? std::min<off_t>(size, static_cast<off_t>(page_size) * pages) : size;
}

// Copies bytes [offset, offset + length) of source to the same place of target.
bool copy_range(int source, int target, off_t offset, off_t length)
{
    char buffer[65536];
    while (length > 0) {
        const size_t wanted = static_cast<size_t>(std::min<off_t>(length, sizeof buffer));
        const ssize_t got = pread(source, buffer, wanted, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A file that ends early is not copied whole.
            if (got == 0)
                errno = EIO;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(target, buffer + done, static_cast<size_t>(got - done), offset + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
        offset += got;
        length -= got;
    }
    return true;
}

// Makes the recorded changes to the spare with the database's bytes, so that
// it is the database's byte for byte: the two were one file's bytes before
// the change. Checked by the size and the header, which every commit
// changes.
bool bring_up_to_date(const SpareRecord &record, int database, int spare)
{
    for (const NewFile::Change &change : record.changes) {
        const bool made = change.length < 0 ? ftruncate(spare, change.offset) == 0
                                            : copy_range(database, spare, change.offset, change.length);
        if (!made)
            return false;
    }
    struct stat of_database;
    struct stat of_spare;
    int64_t header[2][kHeaderWords];
    return fstat(database, &of_database) == 0 && fstat(spare, &of_spare) == 0 &&
           of_database.st_size == of_spare.st_size && read_header(database, header[0]) &&
           read_header(spare, header[1]) && memcmp(header[0], header[1], sizeof header[0]) == 0;
}

// A second name in the work directory for the file at descriptor: that
// file, whatever is at its names meanwhile.
bool link_descriptor(int descriptor, int work, const std::string &name)
{
    if (linkat(descriptor, "", work, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    const std::string own = "/proc/self/fd/" + std::to_string(descriptor);
    return linkat(AT_FDCWD, own.c_str(), work, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// ---------------------------------------------------------------- NewFile --

NewFile::~NewFile()
{
    drop();
}

bool NewFile::fail(const std::string &path)
{
    error_ = errno;
    failed_ = path;
    errno = error_;
    return false;
}

bool NewFile::create(const std::string &target)
{
    return open_directories(target) && create_file();
}

bool NewFile::open_directories(const std::string &target, bool make)
{
    drop();
    published_ = false;
    held_spare_ = false;
    changes_.clear();
    too_many_changes_ = false;
    std::string copy = target;
    const std::string directory = dirname(&copy[0]);
    copy = target;
    name_ = basename(&copy[0]);
    work_path_ = directory + "/" + kWorkDirectory;
    path_ = work_path_ + "/" + name_ + kNewSuffix;

    directory_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat parent;
    if (directory_ < 0 || fstat(directory_, &parent) != 0)
        return fail(directory);
    // Made with no access for others, and refused unless it is root's own:
    // another user who can write the target's directory may have put a
    // directory or a link of its own under the name.
    if (make && mkdirat(directory_, kWorkDirectory, 0700) != 0 && errno != EEXIST)
        return fail(work_path_);
    work_ = openat(directory_, kWorkDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (work_ < 0)
        return fail(work_path_);
    if (!is_own_directory(work_, parent)) {
        errno = EPERM;
        return fail(work_path_);
    }
    // Its mode is not the umask's.
    if (fchmod(work_, 0700) != 0)
        return fail(work_path_);
    return true;
}

bool NewFile::create_file()
{
    // What a killed writer left goes first; the name is made anew.
    const std::string file_name = name_ + kNewSuffix;
    if (unlinkat(work_, file_name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(path_);
    file_ = openat(work_, file_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_ < 0)
        return fail(path_);
    return true;
}

bool NewFile::lock_writers()
{
    while (flock(work_, LOCK_EX) != 0)
        if (errno != EINTR)
            return fail(work_path_);
    return true;
}

bool NewFile::adopt_spare(int current)
{
    held_spare_ = false;
    int64_t header[kHeaderWords];
    const FileStamp database = stamp_of_descriptor(current);
    const bool database_read = read_header(current, header);
    for (const int slot : {kLastSpare, kHeldSpare}) {
        const std::string spare = name_ + kSpareSuffixes[slot];
        const std::string record_name = name_ + kRecordSuffixes[slot];
        SpareRecord record;
        int descriptor = -1;
        if (read_record(work_, record_name, &record))
            descriptor = openat(work_, spare.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const bool matches = descriptor >= 0 && database_read && same_file(record.database, database) &&
                             memcmp(header, record.header, sizeof header) == 0 &&
                             same_file(record.spare, stamp_of_descriptor(descriptor)) && is_private(descriptor);
        // One spare is taken; another one that is as it was left stays, as
        // the held spare, open or not.
        if (matches && (file_ >= 0 || !take_lease(descriptor))) {
            close(descriptor);
            if (held_spare_)
                drop_spare(slot);
            held_spare_ = true;
            held_slot_ = slot;
            continue;
        }
        // Whatever it said, it is spent: from here on the spare changes.
        unlinkat(work_, record_name.c_str(), 0);
        const std::string file_name = name_ + kNewSuffix;
        if (!matches || !bring_up_to_date(record, current, descriptor) ||
            (unlinkat(work_, file_name.c_str(), 0) != 0 && errno != ENOENT) ||
            renameat(work_, spare.c_str(), work_, file_name.c_str()) != 0) {
            if (descriptor >= 0)
                close(descriptor);
            unlinkat(work_, spare.c_str(), 0);
            continue;
        }
        file_ = descriptor;
        leased_ = true;
        copied_ = database;
        copied_length_ = copied_.size;
    }
    return file_ >= 0;
}

bool NewFile::fill_from(int source)
{
    copied_ = stamp_of_descriptor(source);
    if (!copied_.valid)
        return fail(path_);
    const off_t length = database_length(source, copied_.size);
    copied_length_ = length;
    // In the kernel where the file system allows it (no bytes through this
    // process), else read and written.
    off_t done = 0;
    while (done < length) {
        const ssize_t moved = copy_file_range(source, nullptr, file_, nullptr, static_cast<size_t>(length - done), 0);
        if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return copy_range(source, file_, done, length - done) || fail(path_);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return fail(path_);
        if (moved == 0)
            break;
        done += moved;
    }
    return true;
}

bool NewFile::prepare(uid_t owner, gid_t group, mode_t mode)
{
    if (fchown(file_, owner, group) != 0 || fchmod(file_, mode & 07777) != 0 || fsync(file_) != 0)
        return fail(path_);
    return true;
}

bool NewFile::publish(int replaced)
{
    // The spares belong to the file at the target, which is replaced now:
    // only the held one is kept, under its own name.
    const bool held = held_spare_ && replaced >= 0 && !too_many_changes_;
    for (const int slot : {kLastSpare, kHeldSpare})
        if (!held || slot != held_slot_)
            drop_spare(slot);
    if (held && held_slot_ != kHeldSpare) {
        if (renameat(work_, (name_ + kRecordSuffixes[held_slot_]).c_str(), work_,
                     (name_ + kRecordSuffixes[kHeldSpare]).c_str()) != 0 ||
            renameat(work_, (name_ + kSpareSuffixes[held_slot_]).c_str(), work_,
                     (name_ + kSpareSuffixes[kHeldSpare]).c_str()) != 0)
            drop_spare(held_slot_);
    }
    const std::string file_name = name_ + kNewSuffix;
    // What is renamed is the file made here: its name in the work directory
    // is checked to be that file.
    struct stat made;
    struct stat named;
    if (fstat(file_, &made) != 0 || fstatat(work_, file_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(path_);
    if (made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
        errno = ESTALE;
        return fail(path_);
    }
    // The replaced file is kept when it was exactly its database as copied.
    const std::string spare = name_ + kSpareSuffixes[kLastSpare];
    const bool kept = replaced >= 0 && !too_many_changes_ && copied_.valid && copied_.size == copied_length_ &&
                      link_descriptor(replaced, work_, spare);
    // The last point at which a kill leaves the target as it was.
    count_write_for_kill_seam();
    if (renameat(work_, file_name.c_str(), directory_, name_.c_str()) != 0) {
        fail(path_);
        drop_spare(kLastSpare);
        drop_spare(kHeldSpare);
        errno = error_;
        return false;
    }
    published_ = true;
    release_lease();
    // The new name lasts once the directory is on disk.
    fsync(directory_);
    SpareRecord record;
    record.database = stamp_of_descriptor(file_);
    record.changes = changes_;
    const bool header_read = read_header(file_, record.header);
    if (kept) {
        // Root's alone from here on: the database's owner may hold a
        // descriptor of it that opens it again (see is_private). A file
        // written since its copy (its owner may write it) is no spare.
        record.spare = fchown(replaced, 0, 0) == 0 && fchmod(replaced, 0600) == 0 ? stamp_of_descriptor(replaced)
                                                                                  : FileStamp();
        if (!record.spare.valid || record.spare.size != copied_.size ||
            record.spare.modified.tv_sec != copied_.modified.tv_sec ||
            record.spare.modified.tv_nsec != copied_.modified.tv_nsec || !header_read ||
            !write_record(work_, name_ + kRecordSuffixes[kLastSpare], record))
            drop_spare(kLastSpare);
    }
    if (held) {
        // The held spare lacks what its record says and this change: it is
        // now a spare of the new file.
        SpareRecord older;
        const std::string older_name = name_ + kRecordSuffixes[kHeldSpare];
        const int descriptor = openat(work_, (name_ + kSpareSuffixes[kHeldSpare]).c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const bool extended = descriptor >= 0 && header_read && read_record(work_, older_name, &older) &&
                              older.changes.size() + changes_.size() <= kMostChanges;
        if (extended) {
            older.database = record.database;
            memcpy(older.header, record.header, sizeof older.header);
            // Its rename changed its time of change.
            older.spare = stamp_of_descriptor(descriptor);
            older.changes.insert(older.changes.end(), changes_.begin(), changes_.end());
        }
        if (descriptor >= 0)
            close(descriptor);
        if (!extended || !write_record(work_, older_name, older))
            drop_spare(kHeldSpare);
    }
    return true;
}

void NewFile::release_lease()
{
    if (leased_ && file_ >= 0)
        fcntl(file_, F_SETLEASE, F_UNLCK);
    leased_ = false;
}

void NewFile::drop()
{
    if (work_ >= 0 && file_ >= 0 && !published_)
        unlinkat(work_, (name_ + kNewSuffix).c_str(), 0);
    release_lease();
    copied_ = FileStamp();
    for (int *descriptor : {&file_, &work_, &directory_}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
}

void NewFile::drop_spare(int slot)
{
    if (work_ < 0)
        return;
    unlinkat(work_, (name_ + kRecordSuffixes[slot]).c_str(), 0);
    unlinkat(work_, (name_ + kSpareSuffixes[slot]).c_str(), 0);
}

void NewFile::note_write(off_t offset, off_t length)
{
    if (!changes_.empty()) {
        Change &last = changes_.back();
        // SQLite writes a run of pages one at a time: one change.
        if (last.length >= 0 && offset >= last.offset && offset <= last.offset + last.length) {
            last.length = std::max(last.length, offset + length - last.offset);
            return;
        }
    }
    if (changes_.size() >= kMostChanges) {
        too_many_changes_ = true;
        return;
    }
    changes_.push_back({offset, length});
}

void NewFile::note_truncate(off_t size)
{
    if (changes_.size() >= kMostChanges) {
        too_many_changes_ = true;
        return;
    }
    changes_.push_back({size, -1});
}

// ----------------------------------------------------- the descriptor VFS --

namespace {

const char kDescriptorVfsName[] = "halvo-new-file";

// The file the next main database opened through the VFS is.
NewFile *next_file = nullptr;

struct DescriptorFile {
    sqlite3_file base;
    int descriptor;
    NewFile *owner;
};

int descriptor_of(sqlite3_file *file)
{
    return reinterpret_cast<DescriptorFile *>(file)->descriptor;
}

NewFile &owner_of(sqlite3_file *file)
{
    return *reinterpret_cast<DescriptorFile *>(file)->owner;
}

// The descriptor is the NewFile's: it stays open.
int file_close(sqlite3_file *)
{
    return SQLITE_OK;
}

int file_read(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    char *out = static_cast<char *>(data);
    int done = 0;
    while (done < amount) {
        const ssize_t got = pread(descriptor_of(file), out + done, static_cast<size_t>(amount - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SQLITE_IOERR_READ;
        if (got == 0) {
            memset(out + done, 0, static_cast<size_t>(amount - done));
            return SQLITE_IOERR_SHORT_READ;
        }
        done += static_cast<int>(got);
    }
    return SQLITE_OK;
}

int file_write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    count_write_for_kill_seam();
    const char *in = static_cast<const char *>(data);
    int done = 0;
    while (done < amount) {
        const ssize_t put = pwrite(descriptor_of(file), in + done, static_cast<size_t>(amount - done), offset + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        done += static_cast<int>(put);
    }
    owner_of(file).note_write(offset, amount);
    return SQLITE_OK;
}

int file_truncate(sqlite3_file *file, sqlite3_int64 size)
{
    if (ftruncate(descriptor_of(file), size) != 0)
        return SQLITE_IOERR_TRUNCATE;
    owner_of(file).note_truncate(size);
    return SQLITE_OK;
}

// NewFile::prepare syncs the file once it is complete.
int file_sync(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int file_size(sqlite3_file *file, sqlite3_int64 *size)
{
    struct stat status;
    if (fstat(descriptor_of(file), &status) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = status.st_size;
    return SQLITE_OK;
}

// Nobody else has the file open: no lock is needed.
int file_lock(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int file_check_reserved_lock(sqlite3_file *, int *reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

int file_control(sqlite3_file *, int, void *)
{
    return SQLITE_NOTFOUND;
}

int file_sector_size(sqlite3_file *)
{
    return 4096;
}

int file_device_characteristics(sqlite3_file *)
{
    return 0;
}

// Version 1: no shared memory, no memory mapping.
sqlite3_io_methods make_descriptor_methods()
{
    sqlite3_io_methods methods = {};
    methods.iVersion = 1;
    methods.xClose = file_close;
    methods.xRead = file_read;
    methods.xWrite = file_write;
    methods.xTruncate = file_truncate;
    methods.xSync = file_sync;
    methods.xFileSize = file_size;
    methods.xLock = file_lock;
    methods.xUnlock = file_lock;
    methods.xCheckReservedLock = file_check_reserved_lock;
    methods.xFileControl = file_control;
    methods.xSectorSize = file_sector_size;
    methods.xDeviceCharacteristics = file_device_characteristics;
    return methods;
}

const sqlite3_io_methods descriptor_methods = make_descriptor_methods();

sqlite3_vfs descriptor_vfs;

sqlite3_vfs *real_vfs(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

// The main database is the descriptor handed over; what else SQLite opens
// (a temporary file without a name) is the default VFS's.
int vfs_open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out_flags)
{
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0)
        return real_vfs(vfs)->xOpen(real_vfs(vfs), name, file, flags, out_flags);
    file->pMethods = nullptr;
    if (next_file == nullptr)
        return SQLITE_CANTOPEN;
    // The seam's variable is read again for every connection.
    writer_vfs();
    DescriptorFile *own = reinterpret_cast<DescriptorFile *>(file);
    own->descriptor = next_file->descriptor();
    own->owner = next_file;
    own->base.pMethods = &descriptor_methods;
    if (out_flags != nullptr)
        *out_flags = flags;
    return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs *vfs, const char *name, int sync_directory)
{
    return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_directory);
}

// No journal or other file beside the new one is ever looked at by name.
int vfs_access(sqlite3_vfs *, const char *, int, int *result)
{
    *result = 0;
    return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return snprintf(out, static_cast<size_t>(size), "%s", name) < size ? SQLITE_OK : SQLITE_CANTOPEN;
}

bool register_descriptor_vfs()
{
    sqlite3_vfs *real = halvo::sqlite().sqlite3_vfs_find(nullptr);
    if (real == nullptr)
        return false;
    descriptor_vfs = *real;
    descriptor_vfs.zName = kDescriptorVfsName;
    descriptor_vfs.pAppData = real;
    if (descriptor_vfs.szOsFile < static_cast<int>(sizeof(DescriptorFile)))
        descriptor_vfs.szOsFile = sizeof(DescriptorFile);
    descriptor_vfs.xOpen = vfs_open;
    descriptor_vfs.xDelete = vfs_delete;
    descriptor_vfs.xAccess = vfs_access;
    descriptor_vfs.xFullPathname = vfs_full_pathname;
    return halvo::sqlite().sqlite3_vfs_register(&descriptor_vfs, 0) == SQLITE_OK;
}

}  // namespace

bool Connection::open_on(NewFile &file)
{
    close();
    if (halvo::sqlite_library() == nullptr) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", file.path().c_str(), halvo::sqlite_library_error());
        return false;
    }
    static const bool registered = register_descriptor_vfs();
    if (!registered) {
        halvo_log(LOG_ERR, "Unable to open database %s: %s", file.path().c_str(), "no VFS for new files");
        return false;
    }
    next_file = &file;
    const bool opened = halvo::sqlitedb::Connection::open_writer(file.path().c_str(), SQLITE_OPEN_CREATE,
                                                                kDescriptorVfsName);
    next_file = nullptr;
    // Nobody sees the file before it is published, and one left half-made
    // is dropped: the transaction needs no journal on disk and no wait for
    // the disk until the file is complete.
    return opened && exec("PRAGMA journal_mode=MEMORY") == SQLITE_OK && exec("PRAGMA synchronous=OFF") == SQLITE_OK;
}

}  // namespace authdb
