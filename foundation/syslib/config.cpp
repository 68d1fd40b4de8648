/*
 * Turns a text file of names and values into an array of heap-allocated pairs and answers lookups
 * from it. conf_load parses the file into a fresh table and publishes it in loaded_table only once
 * the whole file has been read, so lookups do not see a half-filled table. conf_cached_value keeps
 * pointers into that table per key index, which stay valid because nothing here changes or frees
 * the table after publication. conf_value adds the built-in defaults on top. The conf_table
 * functions touch neither process-wide variable and work on a table of the caller's own.
 */
#include "foundation/syslib/config.h"

#include "foundation/syslib/error_log.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace {

// Priority of the parser's own messages: the console printer at its initial
// threshold does not show them.
const int kParsePriority = LOG_USER | LOG_WARNING;

// Also the amount added when doubling does not yield room for one more pair.
const size_t kInitialCapacity = 20;

// The position is the conf_key index, so the order must follow the enum and kDefaultValues:
// CONF_DUMP_D is 18, and entry 18 is "DUMP_D" here and "/var/lib/oxa/dumps" there.
const char *const kKeyNames[CONF_KEY_COUNT] = {
    "_MIN_POSSIBLE_OXA_CONF_VAR_NAME",
    "HALVO_MAILNAMES_D",
    "RBLSMTPD",
    "CLIENT_PHP_BIN",
    "LIB_CRYPTO_PATH",
    "LIB_SSL_PATH",
    "AWSTATS_DOC_D",
    "AWSTATS_TOOLS_D",
    "AWSTATS_BIN_D",
    "AWSTATS_ETC_D",
    "CATALINA_HOME",
    "MAILMAN_VAR_D",
    "MAILMAN_ROOT_D",
    "PGSQL_DATA_D",
    "PGSQL_BIN_D",
    "MYSQL_BIN_D",
    "MYSQL_VAR_D",
    "WEB_STAT",
    "DUMP_D",
    "DUMP_TMP_D",
    "NAMED_RUN_ROOT_D",
    "FTPD_CONF_INC",
    "HTTPD_SERVICE",
    "HTTPD_LOG_D",
    "HTTPD_INCLUDE_D",
    "HTTPD_CONF_D",
    "HTTPD_VHOSTS_D",
    "PRODUCT_ROOT_D",
    "MYSQL_SOCKET",
    "SA_MAX_MAIL_SIZE",
    "_MAX_POSSIBLE_OXA_CONF_VAR_NAME",
};

// A list that is too short would still compile and leave null at its end, which conf_value would
// then hand out.
const char *const kDefaultValues[CONF_KEY_COUNT] = {
    "_MIN_POSSIBLE_OXA_CONF_VAR_VALUE",
    "/var/qmail/mailnames",
    "/usr/sbin/rblsmtpd",
    "/usr/local/oxa/bin/php-cli",
    "/lib/libcrypto.so",
    "/lib/libssl.so",
    "/var/www/html/awstats",
    "/usr/share/awstats",
    "/var/www/cgi-bin/awstats",
    "/etc/awstats",
    "/usr/share/tomcat5",
    "/var/lib/mailman",
    "/usr/lib/mailman",
    "/var/lib/pgsql/data",
    "/usr/bin",
    "/usr/bin",
    "/var/lib/mysql",
    "/usr/bin/webalizer",
    "/var/lib/oxa/dumps",
    "/tmp",
    "/var/named/run-root",
    "/etc/proftpd.include",
    "httpd",
    "/var/log/httpd",
    "/etc/httpd/conf.d",
    "/etc/httpd/conf",
    "/var/www/vhosts",
    "/usr/local/oxa",
    "/var/lib/mysql/mysql.sock",
    "256000",
    "_MAX_POSSIBLE_OXA_CONF_VAR_VALUE",
};

// The loaded file, or null while it has not been read successfully.
conf_table *loaded_table = nullptr;

// Values found in the file per key index; pointers into loaded_table.
const char *value_cache[CONF_KEY_COUNT];

// Spelled out so that the answer does not depend on the locale. The terminating zero is not a
// blank, so the skipping loops stop at the end of the line.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Must order names exactly as compare_name_to_pair does, since bsearch relies on the order qsort
// made.
int compare_pairs(const void *left, const void *right)
{
    return strcmp(static_cast<const conf_pair *>(left)->name,
                  static_cast<const conf_pair *>(right)->name);
}

// bsearch passes the key first and the element second, so the left side is a bare name and not a
// pair.
int compare_name_to_pair(const void *name, const void *pair)
{
    return strcmp(static_cast<const char *>(name), static_cast<const conf_pair *>(pair)->name);
}

// The result points into the array, so it is stale once conf_table_reserve has moved the array.
// Both searches give the same pair because conf_table_set keeps names unique.
conf_pair *find_pair(const conf_table *table, const char *name)
{
    // A new table counts as sorted while its array is still null; this keeps that null from
    // bsearch.
    if (table->used == 0)
        return nullptr;
    if (table->sorted)
        return static_cast<conf_pair *>(
            bsearch(name, table->pairs, table->used, sizeof(conf_pair), compare_name_to_pair));
    for (size_t i = 0; i < table->used; ++i)
        if (strcmp(table->pairs[i].name, name) == 0)
            return &table->pairs[i];
    return nullptr;
}

// Handles one line of the file; -1 only when memory ran out.
int parse_line(conf_table *table, char *line)
{
    // The line is cut up in place, which is enough because conf_table_set copies both parts before
    // getline reuses the buffer. "DUMP_D  /backup  # old" gives the name "DUMP_D" and the value
    // "/backup".
    char *position = line;
    while (is_blank(*position))
        ++position;
    if (*position == '\0' || *position == '#')
        return 0;

    char *name = position;
    while (is_name_char(*position))
        ++position;
    // Catches "DUMP_D=/backup" and also a last line "DUMP_D" that has no newline. With a newline,
    // itself a blank, the same line passes here and is refused at the value check below.
    if (!is_blank(*position)) {
        halvo_log(kParsePriority,
                  "Invalid variable definition %s\nExpected a space after variable name\n", name);
        return 0;
    }
    // Only remembered for now: the skip that follows starts at this very character and would stop
    // at once on a terminator.
    char *name_end = position;
    while (is_blank(*position))
        ++position;
    if (*position == '\0' || *position == '#') {
        halvo_log(kParsePriority, "Invalid variable definition %s\nExpected a value", name);
        return 0;
    }

    char *value = position;
    // A "#" ends the value even without a blank before it, so "/var/a#b" is read as "/var/a".
    char *value_end = strchr(value, '#');
    if (value_end == nullptr)
        value_end = value + strlen(value);
    // Removes the newline along with the blanks. The first character is known to be neither blank
    // nor "#", so at least one character remains.
    while (value_end > value && is_blank(value_end[-1]))
        --value_end;
    *value_end = '\0';
    *name_end = '\0';

    // After this, conf_table_set has its room and can fail only while copying the texts.
    if (conf_table_reserve(table) != 0) {
        halvo_log(kParsePriority, "Unable to read configuration: %s", strerror(ENOMEM));
        return -1;
    }
    if (conf_table_set(table, name, value) != 0) {
        halvo_log(kParsePriority, "Unable to form configuration: %s", strerror(ENOMEM));
        return -1;
    }
    return 0;
}

int parse_file(conf_table *table)
{
    if (conf_table_reserve(table) != 0) {
        halvo_log(kParsePriority, "Unable to read configuration: %s", strerror(ENOMEM));
        return -1;
    }
    FILE *file = fopen(OXA_CONF_PATH, "r");
    if (file == nullptr) {
        halvo_log(kParsePriority, "unable to open configuration file %s: %s\n", OXA_CONF_PATH,
                  strerror(errno));
        return -1;
    }
    int result = conf_table_read(table, file);
    fclose(file);
    return result;
}

}  // namespace

extern "C" {

conf_table *conf_table_new(void)
{
    // calloc gives the null array and the zero counts that conf_table_reserve takes for a first
    // use.
    conf_table *table = static_cast<conf_table *>(calloc(1, sizeof(conf_table)));
    if (table != nullptr)
        table->sorted = 1;
    return table;
}

int conf_table_reserve(conf_table *table)
{
    if (table->pairs == nullptr) {
        table->pairs = static_cast<conf_pair *>(calloc(kInitialCapacity, sizeof(conf_pair)));
        if (table->pairs == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        table->capacity = kInitialCapacity;
        return 0;
    }
    if (table->used < table->capacity)
        return 0;
    // Capacity runs 20, 40, 80; the check below covers a doubling that still gives too little,
    // such as from 0.
    size_t capacity = table->capacity * 2;
    if (capacity < table->used + 1)
        capacity = table->used + kInitialCapacity;
    // Kept in a local so that on failure the table still owns its old, intact array.
    conf_pair *pairs = static_cast<conf_pair *>(realloc(table->pairs, capacity * sizeof(conf_pair)));
    if (pairs == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    table->pairs = pairs;
    table->capacity = capacity;
    return 0;
}

int conf_table_set(conf_table *table, const char *name, const char *value)
{
    conf_pair *existing = find_pair(table, name);
    // Copied before anything changes, so a failure leaves the table as it was, and value may even
    // be the text that is about to be replaced.
    char *value_copy = strdup(value);
    if (value_copy == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    // The last definition in a file wins. The sorted flag stays, as the order of the names is
    // unaffected.
    if (existing != nullptr) {
        free(existing->value);
        existing->value = value_copy;
        return 0;
    }
    char *name_copy = strdup(name);
    if (name_copy == nullptr || conf_table_reserve(table) != 0) {
        free(name_copy);
        free(value_copy);
        errno = ENOMEM;
        return -1;
    }
    table->pairs[table->used].name = name_copy;
    table->pairs[table->used].value = value_copy;
    ++table->used;
    // Lookups scan linearly from here until conf_table_sort runs.
    table->sorted = 0;
    return 0;
}

int conf_table_read(conf_table *table, FILE *file)
{
    int result = 0;
    char *line = nullptr;
    size_t line_capacity = 0;
    while (getline(&line, &line_capacity, file) >= 0) {
        if (parse_line(table, line) != 0) {
            result = -1;
            break;
        }
    }
    // getline returns -1 both at the end and on an error; errno is saved before sorting or logging
    // can change it.
    int read_errno = errno;
    if (result == 0) {
        // Done before the stream is checked, so the lines read before a stream error are sorted
        // too.
        conf_table_sort(table);
        if (ferror(file)) {
            halvo_log(kParsePriority, "Unable to read configuration file: %s",
                      strerror(read_errno));
            result = -1;
        }
    }
    free(line);
    return result;
}

void conf_table_sort(conf_table *table)
{
    if (table->sorted)
        return;
    if (table->used > 1)
        qsort(table->pairs, table->used, sizeof(conf_pair), compare_pairs);
    table->sorted = 1;
}

const char *conf_table_get(const conf_table *table, const char *name)
{
    const conf_pair *pair = find_pair(table, name);
    return pair != nullptr ? pair->value : nullptr;
}

void conf_table_free(conf_table *table)
{
    if (table == nullptr)
        return;
    // Only the first used entries are initialised; after a realloc the rest holds arbitrary bytes.
    for (size_t i = 0; i < table->used; ++i) {
        free(table->pairs[i].name);
        free(table->pairs[i].value);
    }
    free(table->pairs);
    free(table);
}

int conf_load(void)
{
    if (loaded_table != nullptr)
        return 0;
    conf_table *table = conf_table_new();
    if (table == nullptr) {
        halvo_log(LOG_ERR, "Not enough memory to allocate Halvo runtime configuration structure");
        return -1;
    }
    if (parse_file(table) != 0) {
        conf_table_free(table);
        return -1;
    }
    loaded_table = table;
    return 0;
}

const char *conf_lookup(const char *name)
{
    if (name == nullptr || conf_load() != 0)
        return nullptr;
    return conf_table_get(loaded_table, name);
}

const char *conf_cached_value(int index)
{
    if (index < 0 || index >= CONF_KEY_COUNT)
        return nullptr;
    // Null means "not found so far": a miss is not remembered and is looked up again next time.
    if (value_cache[index] != nullptr)
        return value_cache[index];
    const char *value = conf_lookup(kKeyNames[index]);
    if (value != nullptr)
        value_cache[index] = value;
    return value;
}

const char *conf_value(int index)
{
    if (index < 0 || index >= CONF_KEY_COUNT)
        return nullptr;
    const char *value = conf_cached_value(index);
    // The default also answers when the file could not be read, so a later successful load may
    // change the result for the same index.
    return value != nullptr ? value : kDefaultValues[index];
}

const char *conf_value_by_name(const char *name)
{
    // The bound leaves out the closing sentinel, while the opening one at index 0 can be found by
    // its name.
    if (name != nullptr)
        for (int index = 0; index < CONF_MAX_POSSIBLE_KEY; ++index)
            if (strcmp(kKeyNames[index], name) == 0)
                return conf_value(index);
    halvo_log(LOG_ERR, "variable '%s' was found neither in %s, nor in compile-time defaults",
              name != nullptr ? name : "", OXA_CONF_PATH);
    return nullptr;
}

int installer_debug_enabled(void)
{
    const char *value = getenv("HALVO_INSTALLER_DEBUG");
    return value != nullptr && strcmp(value, "0") != 0;
}

}  // extern "C"
