// The spares of passwd.db's new files: the files that changes replaced, kept
// in root's work directory with records of what they lack, and brought up
// to date as the next change's new file (auth_db_sqlite.h: NewFile).

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/syslib/positional_io.h"
#include "mail/authdb/auth_db_sqlite.h"

namespace authdb {

namespace {

// The spares: the file the last change replaced, and one older file that a
// reader had open when a change came (the SASL daemon keeps the file of its
// last check open until its next one), each with its record.
const char *const kSpareSuffixes[] = {".spare", ".spare-held"};
const char *const kRecordSuffixes[] = {".spare-record", ".spare-held-record"};
constexpr int kLastSpare = 0;
constexpr int kHeldSpare = 1;

// The database file's header, whose change counter every commit changes, in
// words.
constexpr size_t kHeaderWords = (kDatabaseHeaderBytes + 7) / 8;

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
    return pread(descriptor, header, kDatabaseHeaderBytes, 0) >= 0;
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

// Makes the recorded changes to the spare with the database's bytes, so that
// it is the database's byte for byte: the two were one file's bytes before
// the change. Checked by the size and the header, which every commit
// changes.
bool bring_up_to_date(const SpareRecord &record, int database, int spare)
{
    for (const NewFile::Change &change : record.changes) {
        const bool made = change.length < 0 ? ftruncate(spare, change.offset) == 0
                                            : halvo::copy_range(database, spare, change.offset, change.length) == 0;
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

bool NewFile::keep_spares(int replaced)
{
    // The spares belong to the file at the target, which is replaced now:
    // only the held one is kept, under its own name.
    held_spare_ = held_spare_ && replaced >= 0 && !too_many_changes_;
    for (const int slot : {kLastSpare, kHeldSpare})
        if (!held_spare_ || slot != held_slot_)
            drop_spare(slot);
    if (held_spare_ && held_slot_ != kHeldSpare) {
        if (renameat(work_, (name_ + kRecordSuffixes[held_slot_]).c_str(), work_,
                     (name_ + kRecordSuffixes[kHeldSpare]).c_str()) != 0 ||
            renameat(work_, (name_ + kSpareSuffixes[held_slot_]).c_str(), work_,
                     (name_ + kSpareSuffixes[kHeldSpare]).c_str()) != 0)
            drop_spare(held_slot_);
    }
    // The replaced file is kept when it was exactly its database as copied.
    const std::string spare = name_ + kSpareSuffixes[kLastSpare];
    return replaced >= 0 && !too_many_changes_ && copied_.valid && copied_.size == copied_length_ &&
           link_descriptor(replaced, work_, spare);
}

void NewFile::record_spares(int replaced, bool kept)
{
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
    if (held_spare_) {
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
}

void NewFile::drop_spares()
{
    drop_spare(kLastSpare);
    drop_spare(kHeldSpare);
}

void NewFile::release_lease()
{
    if (leased_ && file_ >= 0)
        fcntl(file_, F_SETLEASE, F_UNLCK);
    leased_ = false;
}

void NewFile::drop_spare(int slot)
{
    if (work_ < 0)
        return;
    unlinkat(work_, (name_ + kRecordSuffixes[slot]).c_str(), 0);
    unlinkat(work_, (name_ + kSpareSuffixes[slot]).c_str(), 0);
}

}  // namespace authdb
