#ifndef HALVO_FOUNDATION_SYSLIB_CONFIG_H
#define HALVO_FOUNDATION_SYSLIB_CONFIG_H

// The panel configuration file /etc/oxa/oxa.conf: lines of a name, blanks and
// a value ("#" begins a comment). It is read at the first lookup and kept for
// the rest of the process; a failed read is tried again at the next lookup.
// Parse problems are logged through halvo_log at LOG_USER|LOG_WARNING (12).

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OXA_CONF_PATH "/etc/oxa/oxa.conf"

// Indexes of the key table. Each key has a built-in default, used when the
// file does not name it. The first and the last entries are sentinels.
enum conf_key {
    CONF_MIN_POSSIBLE_KEY = 0,  // _MIN_POSSIBLE_OXA_CONF_VAR_NAME
    CONF_HALVO_MAILNAMES_D = 1,
    CONF_RBLSMTPD = 2,
    CONF_CLIENT_PHP_BIN = 3,
    CONF_LIB_CRYPTO_PATH = 4,
    CONF_LIB_SSL_PATH = 5,
    CONF_AWSTATS_DOC_D = 6,
    CONF_AWSTATS_TOOLS_D = 7,
    CONF_AWSTATS_BIN_D = 8,
    CONF_AWSTATS_ETC_D = 9,
    CONF_CATALINA_HOME = 10,
    CONF_MAILMAN_VAR_D = 11,
    CONF_MAILMAN_ROOT_D = 12,
    CONF_PGSQL_DATA_D = 13,
    CONF_PGSQL_BIN_D = 14,
    CONF_MYSQL_BIN_D = 15,
    CONF_MYSQL_VAR_D = 16,
    CONF_WEB_STAT = 17,
    CONF_DUMP_D = 18,
    CONF_DUMP_TMP_D = 19,
    CONF_NAMED_RUN_ROOT_D = 20,
    CONF_FTPD_CONF_INC = 21,
    CONF_HTTPD_SERVICE = 22,
    CONF_HTTPD_LOG_D = 23,
    CONF_HTTPD_INCLUDE_D = 24,
    CONF_HTTPD_CONF_D = 25,
    CONF_HTTPD_VHOSTS_D = 26,
    CONF_PRODUCT_ROOT_D = 27,
    CONF_MYSQL_SOCKET = 28,
    CONF_SA_MAX_MAIL_SIZE = 29,
    CONF_MAX_POSSIBLE_KEY = 30,  // _MAX_POSSIBLE_OXA_CONF_VAR_NAME
    CONF_KEY_COUNT = 31
};

// Loads the file unless it is loaded already: 0, or -1 when it could not be
// read (nothing is kept then, so the next call tries again).
int conf_load(void);

// The value the file gives to exactly this name (case-sensitive), or null
// when the file does not name it or cannot be read. No default applies; this
// is how keys outside the table (NO_RESTART_DAEMON, HTTPD_BIN) are read.
const char *conf_lookup(const char *name);

// The value the file gives to key index, or null; found values are cached.
const char *conf_cached_value(int index);

// The value of key index from the file, or its built-in default. Never null
// for an index of the table (null for an index outside it). Not to be freed.
const char *conf_value(int index);

// conf_value of the key-table entry with this name (indexes 0 to 29); an
// unknown name is logged at LOG_ERR and gives null.
const char *conf_value_by_name(const char *name);

// The progress switch of the installer's programs (mxrebuild, mxinit): 1
// when the environment variable HALVO_INSTALLER_DEBUG is set to anything but
// exactly "0" (an empty value counts as set), else 0.
int installer_debug_enabled(void);

// The in-memory table of (name, value) pairs the loader fills.
typedef struct conf_pair {
    char *name;
    char *value;
} conf_pair;

typedef struct conf_table {
    conf_pair *pairs;
    size_t used;
    size_t capacity;
    int sorted;
} conf_table;

// A new empty table (sorted, no room yet), or null.
conf_table *conf_table_new(void);
// Makes room for one more pair: room for 20 at first, then the capacity
// doubles. 0, or -1 with errno ENOMEM.
int conf_table_reserve(conf_table *table);
// Copies name and value in: an existing name gets the new value, a new name
// is appended (which clears the sorted flag). 0, or -1 with errno ENOMEM.
int conf_table_set(conf_table *table, const char *name, const char *value);
// Reads the lines of the file's format from an open stream into table, as
// the loader does with the file, and sorts it: 0, or -1 after a message when
// memory ran out or the stream failed.
int conf_table_read(conf_table *table, FILE *file);
// Sorts the pairs by name, byte-wise, unless already sorted.
void conf_table_sort(conf_table *table);
// The value of name, or null: binary search when sorted, linear otherwise.
const char *conf_table_get(const conf_table *table, const char *name);
// Frees every name and value, the array and the table; null is accepted.
void conf_table_free(conf_table *table);

#ifdef __cplusplus
}
#endif

#endif
