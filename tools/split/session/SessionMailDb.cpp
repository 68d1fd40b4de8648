/*
 * Holds one session mail record per process, fills it from a JSON document and answers the mail
 * library's lookups from it. session_mail_db_read() takes the whole stream into a buffer, and the
 * nested parse functions decode it member by member into the record, whose strings point into that
 * buffer; names are folded to lower case last. A failure stays in the reader's error_code, and the
 * parse levels hand it upwards until the read logs it and frees the record. Once
 * session_mail_db_serve_lookups() has installed session_seam, the lookups compare names exactly
 * against the record, which must be filled first and freed before another read.
 */
#include "tools/split/session/SessionMailDb.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/panel_data_seam.h"
#include "foundation/syslib/str_util.h"
#include "mail/files/mbox_quota.h"

namespace {

// Null means not filled, which the lookups report. Arrays hang on it through
// json_allocator_default, while its texts belong to text_buffer or, after storeFromOptions(), to
// the SessionMailData object.
SessionMailDb *record = nullptr;
// The document as read, decoded in place; the record's texts point into it.
char *text_buffer = nullptr;

constexpr size_t kFirstBufferSize = 1024;

const char kNotFilled[] = "Session mail DB info is not filled in call to %s(). Probably a programming error.";

struct SizeUnit {
    const char *name;
    int64_t multiplier;
};

// Matched by exact spelling, so "mb" is no unit; each step is 1024 times the one before.
const SizeUnit size_units[] = {
    {"B", 1},
    {"KB", 1024},
    {"MB", 1048576},
    {"GB", 1073741824},
    {"TB", 1099511627776},
};

// The texts of the constraints that a document can break (code 23).
struct Constraints {
    const char *name;
    const char *quota;
    const char *unit;
};
const Constraints domain_constraints = {"Domain name is not valid", "Domain quota value is out of bounds",
                                        "Domain quota unit value is invalid"};
const Constraints mail_constraints = {"Mailname is not valid", "Mailbox quota value is out of bounds",
                                      "Mailbox quota unit value is invalid"};

// The checks of foundation/names/MailNames.h on one decoded name.
int valid_domain(const char *name)
{
    return is_valid_domain(name);
}

int valid_mailname(const char *name)
{
    return is_valid_mailname(name);
}

int fail(JsonReader *reader, int code)
{
    reader->error_code = code;
    return code;
}

int refuse(JsonReader *reader, const char *constraint)
{
    reader->error_argument = constraint;
    return fail(reader, JSON_ERROR_CONSTRAINT);
}

// A string into *into, refused with constraint unless check holds.
int read_checked(JsonReader *reader, const char **into, int (*check)(const char *), const char *constraint)
{
    *into = json_read_string(reader);
    // The check runs only on a string that was read, so an earlier error keeps its code and is not
    // overwritten by the constraint.
    if (reader->error_code == 0 && !check(*into))
        refuse(reader, constraint);
    return reader->error_code;
}

void release(const JsonAllocator &allocator, void *block)
{
    if (block != nullptr)
        allocator.free(allocator.context, block);
}

// Makes room for one more element of size bytes at *count (zeroed when it
// is new); a refilled array reuses its elements. false (code 20) when
// memory runs out; the array is left as it was.
bool grow(JsonReader *reader, void **array, size_t *count, size_t *capacity, size_t size)
{
    // An element kept from an earlier fill comes back with its old contents, so the caller has to
    // reset what it does not want to reuse.
    if (*count < *capacity)
        return true;
    if (*capacity >= static_cast<size_t>(-1) / size - 1) {
        fail(reader, JSON_ERROR_NO_MEMORY);
        return false;
    }
    void *grown = reader->allocator.realloc(reader->allocator.context, *array, (*capacity + 1) * size);
    if (grown == nullptr) {
        fail(reader, JSON_ERROR_NO_MEMORY);
        return false;
    }
    // A new mail needs a null aliases pointer, both for the realloc of its first alias and for
    // session_mail_db_free().
    memset(static_cast<char *>(grown) + *capacity * size, 0, size);
    *array = grown;
    *capacity += 1;
    return true;
}

// An array of strings, each refused with constraint unless check holds.
int parse_names(JsonReader *reader, const char ***names, size_t *count, size_t *capacity,
                int (*check)(const char *), const char *constraint)
{
    // The count goes back to 0 but the array and its capacity stay, so a member that occurs twice
    // is taken from its last occurrence in the same memory.
    if (json_array_begin(reader) != 0)
        return reader->error_code;
    *count = 0;
    if (json_array_end(reader))
        return 0;
    for (;;) {
        const char *name = nullptr;
        if (read_checked(reader, &name, check, constraint) != 0)
            return reader->error_code;
        // grow() wants a void **, so the pointer travels through a copy; on failure *names still
        // holds the old array, which the record goes on owning.
        void *array = *names;
        if (!grow(reader, &array, count, capacity, sizeof **names))
            return reader->error_code;
        *names = static_cast<const char **>(array);
        (*names)[(*count)++] = name;
        const int end = json_array_next(reader);
        if (reader->error_code != 0)
            return reader->error_code;
        if (end == 1)
            return 0;
    }
}

// What the members shared by the domain and the mail objects leave behind.
struct QuotaMembers {
    bool unit_seen = false;
    bool quota_seen = false;
};

// "mbox_quota_unit" and "mbox_quota"; 1 when name was one of them (read or
// failed: see the code), 0 when it is another member.
int parse_quota_member(JsonReader *reader, const char *name, const char **unit, int64_t *quota,
                       QuotaMembers *seen, const Constraints &constraints)
{
    if (strcmp(name, "mbox_quota_unit") == 0) {
        read_checked(reader, unit, is_valid_size_unit, constraints.unit);
        seen->unit_seen = true;
        return 1;
    }
    if (strcmp(name, "mbox_quota") == 0) {
        // Only the range is tested here. The unit may come later in the object, so the conversion
        // to bytes waits for finish_quota().
        const int64_t value = json_read_int64(reader);
        if (reader->error_code == 0 && !is_valid_quota(value))
            refuse(reader, constraints.quota);
        *quota = value;
        seen->quota_seen = true;
        return 1;
    }
    return 0;
}

// The defaults of absent quota members, then the quota in bytes; a product
// that does not fit is an invalid quota.
int finish_quota(JsonReader *reader, const char **unit, int64_t *quota, const QuotaMembers &seen,
                 const Constraints &constraints)
{
    if (!seen.unit_seen)
        *unit = "B";
    if (!seen.quota_seen)
        *quota = -1;
    // Only positive quotas are multiplied; 0 and -1 stay as they are. 5 with "MB" becomes 5242880,
    // while 9000000 with "TB" exceeds a signed 64-bit value and is refused. *unit keeps the
    // document's unit even though *quota is then in bytes.
    if (*quota > 0 && !quota_in_bytes(*quota, *unit, quota))
        return refuse(reader, constraints.quota);
    return 0;
}

// The members of an object, each handed to member (which reads its value
// and returns the code) until the closing brace.
template <class Member>
int parse_members(JsonReader *reader, Member member)
{
    // member must leave its failure in the reader, because the reader's code is what gets
    // returned; a non-zero result with no code set would end the object early and look like
    // success.
    if (json_object_begin(reader) != 0)
        return reader->error_code;
    if (json_object_end(reader))
        return 0;
    for (;;) {
        const char *name = json_read_name(reader);
        if (reader->error_code != 0 || member(name) != 0)
            return reader->error_code;
        const int end = json_object_next(reader);
        if (reader->error_code != 0)
            return reader->error_code;
        if (end == 1)
            return 0;
    }
}

void free_mail(const JsonAllocator &allocator, SessionMailDbMail *mail)
{
    // Only the array is released: the alias texts are slices of text_buffer or strings owned by a
    // SessionMailData object.
    release(allocator, mail->aliases);
}

bool append_copy(char ***list, const char *text)
{
    char **grown = strarray_add(*list, text);
    if (grown == nullptr) {
        strarray_free(*list);
        *list = nullptr;
        return false;
    }
    *list = grown;
    return true;
}

// A new list of copies of the texts; null for none (or when memory ran out,
// strarray_add has logged it).
char **copy_list(const char *const *texts, size_t count)
{
    char **list = nullptr;
    for (size_t i = 0; i < count; i++)
        if (!append_copy(&list, texts[i]))
            return nullptr;
    return list;
}

bool is_record_domain(const char *domain)
{
    // Compares without folding, so a caller must pass the domain already in lower case. The
    // callers have tested record for null.
    return domain != nullptr && record->domain_name != nullptr && strcmp(record->domain_name, domain) == 0;
}

// The fold of foundation/names/MailNames.h, in place.
void fold_names(SessionMailDb *db)
{
    // Writing through the const is possible because the texts lie in text_buffer. Names were
    // checked before this step, and the loops rely on a complete parse having set each name.
    str_tolower(const_cast<char *>(db->domain_name));
    for (size_t i = 0; i < db->domain_alias_count; i++)
        str_tolower(const_cast<char *>(db->domain_aliases[i]));
    for (size_t i = 0; i < db->mail_count; i++) {
        SessionMailDbMail &mail = db->mails[i];
        str_tolower(const_cast<char *>(mail.name));
        for (size_t j = 0; j < mail.alias_count; j++)
            str_tolower(const_cast<char *>(mail.aliases[j]));
    }
}

// The whole stream into a new buffer ended by a NUL; null after the report.
char *read_all(FILE *stream)
{
    // The buffer doubles from 1024: the first fread asks for 1023 bytes, leaving one for the NUL,
    // and a full buffer grows to 2048 before the next call.
    size_t size = kFirstBufferSize;
    size_t used = 0;
    char *buffer = static_cast<char *>(malloc(size));
    while (buffer != nullptr) {
        const size_t got = fread(buffer + used, 1, size - used - 1, stream);
        used += got;
        if (got == 0) {
            // Zero bytes without a stream error is the end of input, and an empty input is
            // returned as an empty text, left for the parser to judge.
            if (!ferror(stream)) {
                buffer[used] = '\0';
                return buffer;
            }
            break;
        }
        // Growing here keeps the next request above 0 bytes; a request for none would return 0 and
        // look like the end of the input.
        if (used == size - 1) {
            char *grown = size <= static_cast<size_t>(-1) / 2 ? static_cast<char *>(realloc(buffer, size * 2))
                                                              : nullptr;
            if (grown == nullptr)
                break;
            buffer = grown;
            size *= 2;
        }
    }
    const int error = errno;
    free(buffer);
    halvo_log(LOG_ERR, "Failed to read session mail DB info from input stream (fd=%d): %s [%d]", fileno(stream),
              strerror(error), error);
    return nullptr;
}

bool waiting(FILE *stream)
{
    const int descriptor = fileno(stream);
    // FD_SET with a descriptor of FD_SETSIZE or more would write outside the set, so such a stream
    // counts as having nothing waiting.
    if (descriptor < 0 || descriptor >= FD_SETSIZE)
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(descriptor, &readable);
    struct timeval timeout = {0, 1};
    // A descriptor at end of file is readable too, so an empty file or a pipe whose writer has
    // closed it counts as waiting and is then read. A select() error gives -1 and counts as
    // nothing waiting.
    return select(descriptor + 1, &readable, nullptr, nullptr, &timeout) == 1;
}

const PanelDataSeam session_seam = {
    get_domaliases_by_domain, get_mailnames_by_domain, get_aliases_by_mailname,
    get_domain_by_domainalias, store_default_mbox_quota, rm_mbox_quota,
};

}  // namespace

extern "C" {

int64_t size_unit_multiplier(const char *unit)
{
    if (unit == nullptr)
        return 0;
    for (const SizeUnit &known : size_units)
        if (strcmp(known.name, unit) == 0)
            return known.multiplier;
    return 0;
}

int is_valid_size_unit(const char *unit)
{
    return size_unit_multiplier(unit) != 0;
}

int is_valid_quota(int64_t quota)
{
    // -1 is the one negative value let through, the same that finish_quota() puts in for an absent
    // quota; -2 is refused.
    return quota >= 0 || quota == -1;
}

int quota_in_bytes(int64_t quota, const char *unit, int64_t *bytes)
{
    const int64_t multiplier = size_unit_multiplier(unit);
    int64_t product = 0;
    // *bytes is written on success only, and finish_quota() hands in the same variable for input
    // and output.
    if (multiplier == 0 || __builtin_mul_overflow(quota, multiplier, &product))
        return 0;
    *bytes = product;
    return 1;
}

int session_mail_db_parse_domain_aliases(JsonReader *reader, SessionMailDb *db)
{
    return parse_names(reader, &db->domain_aliases, &db->domain_alias_count, &db->domain_alias_capacity,
                       valid_domain, "Domain alias is not valid");
}

int session_mail_db_parse_mail_aliases(JsonReader *reader, SessionMailDbMail *mail)
{
    return parse_names(reader, &mail->aliases, &mail->alias_count, &mail->alias_capacity, valid_mailname,
                       "Mail alias is not valid");
}

int session_mail_db_parse_mail(JsonReader *reader, SessionMailDbMail *mail)
{
    // The flags tell an absent member from one that was read, since the field alone cannot: a
    // quota of 0 may be either.
    QuotaMembers seen;
    bool name_seen = false;
    bool aliases_seen = false;
    const int code = parse_members(reader, [&](const char *name) {
        if (parse_quota_member(reader, name, &mail->size_unit, &mail->quota, &seen, mail_constraints))
            return reader->error_code;
        if (strcmp(name, "name") == 0) {
            name_seen = true;
            return read_checked(reader, &mail->name, valid_mailname, mail_constraints.name);
        }
        if (strcmp(name, "aliases") == 0) {
            aliases_seen = true;
            return session_mail_db_parse_mail_aliases(reader, mail);
        }
        return json_skip_value(reader);
    });
    if (code != 0)
        return code;
    if (!name_seen || !aliases_seen)
        return fail(reader, JSON_ERROR_MISSING_FIELDS);
    return finish_quota(reader, &mail->size_unit, &mail->quota, seen, mail_constraints);
}

int session_mail_db_parse_mails(JsonReader *reader, SessionMailDb *db)
{
    if (json_array_begin(reader) != 0)
        return reader->error_code;
    db->mail_count = 0;
    if (json_array_end(reader))
        return 0;
    for (;;) {
        void *array = db->mails;
        if (!grow(reader, &array, &db->mail_count, &db->mail_capacity, sizeof *db->mails))
            return reader->error_code;
        db->mails = static_cast<SessionMailDbMail *>(array);
        // A refilled element keeps only its alias array, to be refilled too.
        SessionMailDbMail &mail = db->mails[db->mail_count++];
        mail.size_unit = nullptr;
        mail.quota = 0;
        mail.name = nullptr;
        mail.alias_count = 0;
        if (session_mail_db_parse_mail(reader, &mail) != 0)
            return reader->error_code;
        const int end = json_array_next(reader);
        if (reader->error_code != 0)
            return reader->error_code;
        if (end == 1)
            return 0;
    }
}

int session_mail_db_parse_domain(JsonReader *reader, SessionMailDb *db)
{
    QuotaMembers seen;
    bool name_seen = false;
    bool aliases_seen = false;
    bool mails_seen = false;
    const int code = parse_members(reader, [&](const char *name) {
        if (parse_quota_member(reader, name, &db->size_unit, &db->quota, &seen, domain_constraints))
            return reader->error_code;
        if (strcmp(name, "dom_aliases") == 0) {
            aliases_seen = true;
            return session_mail_db_parse_domain_aliases(reader, db);
        }
        if (strcmp(name, "name") == 0) {
            name_seen = true;
            return read_checked(reader, &db->domain_name, valid_domain, domain_constraints.name);
        }
        if (strcmp(name, "mails") == 0) {
            mails_seen = true;
            return session_mail_db_parse_mails(reader, db);
        }
        return json_skip_value(reader);
    });
    if (code != 0)
        return code;
    // A document as small as {"domain": {"name": "example.com", "dom_aliases": [], "mails": []}}
    // passes, and ends with quota -1 and unit "B".
    if (!name_seen || !aliases_seen || !mails_seen)
        return fail(reader, JSON_ERROR_MISSING_FIELDS);
    return finish_quota(reader, &db->size_unit, &db->quota, seen, domain_constraints);
}

int session_mail_db_parse(JsonReader *reader, SessionMailDb *db)
{
    bool domain_seen = false;
    const int code = parse_members(reader, [&](const char *name) {
        if (strcmp(name, "domain") == 0) {
            domain_seen = true;
            return session_mail_db_parse_domain(reader, db);
        }
        return json_skip_value(reader);
    });
    if (code != 0)
        return code;
    return domain_seen ? 0 : fail(reader, JSON_ERROR_MISSING_FIELDS);
}

SessionMailDb *session_mail_db_instance(void)
{
    // Made on first use and returned again after that, zeroed so that pointers are null and counts
    // 0; null only when memory runs out, and a later call then tries again.
    if (record == nullptr) {
        void *block = json_allocator_default.malloc(json_allocator_default.context, sizeof *record);
        if (block != nullptr)
            record = static_cast<SessionMailDb *>(memset(block, 0, sizeof *record));
    }
    return record;
}

void session_mail_db_free(void)
{
    if (record != nullptr) {
        const JsonAllocator &allocator = json_allocator_default;
        // Goes up to the capacity, not the count: when a second "mails" member is shorter than the
        // first, the mails beyond the count still own alias arrays.
        for (size_t i = 0; i < record->mail_capacity; i++)
            free_mail(allocator, &record->mails[i]);
        release(allocator, record->mails);
        release(allocator, record->domain_aliases);
        release(allocator, record);
        record = nullptr;
    }
    // text_buffer came from malloc(), not from the JSON allocator. It is null after a fill from
    // options, and a repeated call finds both pointers null and does nothing.
    free(text_buffer);
    text_buffer = nullptr;
}

int session_mail_db_read(FILE *stream, int probe)
{
    if (record != nullptr || text_buffer != nullptr) {
        halvo_log(LOG_ERR, "Session mail DB info have already been initialized. Probably a programming error.");
        return SESSION_MAIL_DB_ALREADY_READ;
    }
    if (probe && !waiting(stream))
        return SESSION_MAIL_DB_NOTHING_WAITING;
    text_buffer = read_all(stream);
    if (text_buffer == nullptr)
        return SESSION_MAIL_DB_INPUT_FAILED;
    JsonReader *reader = json_reader_create(text_buffer, nullptr);
    errno = 0;
    if (reader == nullptr || session_mail_db_instance() == nullptr) {
        const int error = errno;
        halvo_log(LOG_ERR, "Failed to allocate session mail DB info object: %s [%d]", strerror(error), error);
        json_reader_destroy(reader);
        session_mail_db_free();
        return SESSION_MAIL_DB_INPUT_FAILED;
    }
    const int code = session_mail_db_parse(reader, record);
    if (code != 0) {
        // The text comes from the reader, so it is logged before the reader is destroyed; the
        // record is freed so that the lookups see a missing one and not a half-filled one.
        halvo_log(LOG_ERR, "Session mail DB info parsing error: %s", json_reader_error_text(reader));
        session_mail_db_free();
    }
    json_reader_destroy(reader);
    if (code != 0)
        return code;
    fold_names(record);
    return 0;
}

int get_domaliases_by_domain(MYSQL *, char ***out, const char *domain)
{
    *out = nullptr;
    if (record == nullptr) {
        halvo_log(LOG_ERR, kNotFilled, "get_domaliases_by_domain");
        return -1;
    }
    // A foreign or null domain is no error: the result is 0 with a null list. -1 is kept for a
    // record that was not filled.
    if (is_record_domain(domain))
        *out = copy_list(record->domain_aliases, record->domain_alias_count);
    return 0;
}

int get_mailnames_by_domain(MYSQL *, char ***out, const char *domain)
{
    *out = nullptr;
    if (record == nullptr) {
        halvo_log(LOG_ERR, kNotFilled, "get_mailnames_by_domain");
        return -1;
    }
    if (!is_record_domain(domain))
        return 0;
    char **list = nullptr;
    for (size_t i = 0; i < record->mail_count; i++)
        if (!append_copy(&list, record->mails[i].name))
            return 0;
    *out = list;
    return 0;
}

int get_aliases_by_mailname(MYSQL *, char ***out, const char *mailname, const char *domain)
{
    *out = nullptr;
    if (record == nullptr) {
        halvo_log(LOG_ERR, kNotFilled, "get_aliases_by_mailname");
        return -1;
    }
    if (!is_record_domain(domain) || mailname == nullptr)
        return 0;
    for (size_t i = 0; i < record->mail_count; i++) {
        const SessionMailDbMail &mail = record->mails[i];
        if (strcmp(mail.name, mailname) == 0) {
            *out = copy_list(mail.aliases, mail.alias_count);
            return 0;
        }
    }
    return 0;
}

int get_domain_by_domainalias(MYSQL *, char **out, const char *alias)
{
    *out = nullptr;
    if (record == nullptr) {
        halvo_log(LOG_ERR, kNotFilled, "get_domain_by_domainalias");
        return -1;
    }
    if (alias == nullptr || record->domain_name == nullptr)
        return 0;
    for (size_t i = 0; i < record->domain_alias_count; i++) {
        // The alias must match exactly; the answer is a copy for the caller to free, since the
        // record's own text goes away with session_mail_db_free().
        if (strcmp(record->domain_aliases[i], alias) != 0)
            continue;
        *out = strdup(record->domain_name);
        if (*out == nullptr) {
            halvo_log(LOG_ERR, "System error: %s", strerror(errno));
            return -1;
        }
        return 0;
    }
    return 0;
}

int store_default_mbox_quota(const char *domain, int64_t quota)
{
    // Success is 1 and failure 0 here, unlike the lookups with their 0 and -1.
    if (record == nullptr) {
        halvo_log(LOG_ERR, kNotFilled, "store_default_mbox_quota");
        return 0;
    }
    if (!is_record_domain(domain)) {
        halvo_log(LOG_ERR, "Session mail DB info is invalid, expected one for domain '%s', got '%s'",
                  domain != nullptr ? domain : "", record->domain_name != nullptr ? record->domain_name : "");
        return 0;
    }
    for (size_t i = 0; i < record->mail_count; i++) {
        const SessionMailDbMail &mail = record->mails[i];
        // Mails with a quota of their own, 0 included, are left alone. With quotas -1, 0 and
        // 5242880 only the first mail gets the default; a fill from options gives every mail -1,
        // so the default goes to all of them.
        if (mail.quota != -1)
            continue;
        if (!set_mbox_quota(domain, mail.name, quota)) {
            halvo_log(LOG_ERR, "Unable to set default mbox quota for domain '%s' (processing '%s')", domain,
                      mail.name);
            return 0;
        }
    }
    return 1;
}

int rm_mbox_quota(const char *domain, const char *mailname)
{
    // Removing a mail's quota means setting the domain's quota from the record in its place. No
    // domain is compared here, and a missing record gives -1 without a log entry.
    return set_mbox_quota(domain, mailname, record != nullptr ? record->quota : -1);
}

void session_mail_db_serve_lookups(void)
{
    panel_data_seam_fill(&session_seam);
}

}  // extern "C"
