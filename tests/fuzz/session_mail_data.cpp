// The session mail document read from arbitrary text. A read either
// succeeds or gives a JSON code (2 to 24) and leaves no record behind. A
// record that was read holds only names that pass their check and are
// folded, valid quotas, counts within their arrays, and lookups that give
// back exactly what it holds.

#include "tools/split/session/SessionMailDb.h"

#include <stdarg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/str_util.h"

namespace {

// Aborting is what makes libFuzzer treat the input as a failure and keep it; a plain return would
// let the run go on.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "session_mail_data: %s\n", what);
        std::abort();
    }
}

void quiet(int, const char*, ...) {}

// Only the ASCII letters A to Z count as unfolded: "a.B" fails at the B, while an empty name and
// bytes above 127 pass. The name must not be null.
bool folded(const char* name) {
    for (const char* c = name; *c != '\0'; c++)
        if (*c >= 'A' && *c <= 'Z')
            return false;
    return true;
}

// Counts up to the terminating null pointer; a null list counts as 0, so a lookup that finds
// nothing may leave the list null.
size_t length(char** list) {
    size_t count = 0;
    while (list != nullptr && list[count] != nullptr)
        count++;
    return count;
}

void checkRecord(const SessionMailDb* db) {
    require(db->domain_name != nullptr && is_valid_domain(db->domain_name) && folded(db->domain_name),
            "domain name");
    require(is_valid_quota(db->quota) && is_valid_size_unit(db->size_unit), "domain quota");
    // Checked before the loops below, which index the arrays by these counts.
    require(db->domain_alias_count <= db->domain_alias_capacity && db->mail_count <= db->mail_capacity, "counts");
    for (size_t i = 0; i < db->domain_alias_count; i++)
        require(is_valid_domain(db->domain_aliases[i]) && folded(db->domain_aliases[i]), "domain alias");
    char** list = nullptr;
    require(get_domaliases_by_domain(nullptr, &list, db->domain_name) == 0, "alias lookup");
    // The equal count keeps list[i] below within the list: with two aliases held, only list[0] and
    // list[1] are compared.
    require(length(list) == db->domain_alias_count, "alias lookup count");
    for (size_t i = 0; i < db->domain_alias_count; i++)
        require(std::strcmp(list[i], db->domain_aliases[i]) == 0, "alias lookup text");
    strarray_free(list);
    // list still holds the address just freed, so the count below relies on the lookup having
    // stored a new one.
    require(get_mailnames_by_domain(nullptr, &list, db->domain_name) == 0, "mailname lookup");
    require(length(list) == db->mail_count, "mailname lookup count");
    strarray_free(list);
    for (size_t i = 0; i < db->mail_count; i++) {
        const SessionMailDbMail& mail = db->mails[i];
        require(mail.name != nullptr && is_valid_mailname(mail.name) && folded(mail.name), "mailname");
        require(is_valid_quota(mail.quota) && is_valid_size_unit(mail.size_unit), "mailbox quota");
        require(mail.alias_count <= mail.alias_capacity, "alias count");
        for (size_t j = 0; j < mail.alias_count; j++)
            require(is_valid_mailname(mail.aliases[j]) && folded(mail.aliases[j]), "mail alias");
    }
    // The reverse lookup needs an alias to start from, and only the first one is tried.
    if (db->domain_alias_count > 0) {
        char* domain = nullptr;
        require(get_domain_by_domainalias(nullptr, &domain, db->domain_aliases[0]) == 0 && domain != nullptr &&
                    std::strcmp(domain, db->domain_name) == 0,
                "domain of an alias");
        std::free(domain);
    }
}

int readText(const uint8_t* data, size_t size) {
    // fmemopen may refuse a size of 0, so empty input comes from /dev/null, which is at its end at
    // once. The cast is sound because mode "r" never writes to the buffer.
    FILE* stream = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "r") : std::fopen("/dev/null", "r");
    require(stream != nullptr, "stream");
    const int code = session_mail_db_read(stream, 0);
    std::fclose(stream);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo_log = quiet;
    const int code = readText(data, size);
    require(code == 0 || (code >= 2 && code <= 24), "result code");
    // After a refused read nothing is freed here, so that a record left behind would show in the
    // second read.
    if (code == 0) {
        checkRecord(session_mail_db_instance());
        session_mail_db_free();
    }
    // Nothing stays behind: the next read is no second one.
    require(readText(reinterpret_cast<const uint8_t*>(""), 0) == JSON_ERROR_OBJECT_EXPECTED, "left behind");
    session_mail_db_free();
    return 0;
}
