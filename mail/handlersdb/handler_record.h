#ifndef HALVO_MAIL_HANDLERSDB_HANDLER_RECORD_H
#define HALVO_MAIL_HANDLERSDB_HANDLER_RECORD_H

// Mail handlers: the external programs that the delivery side runs on a
// message at one of four points of its way (its queue), chosen by sender,
// recipient, their domains, or for every message (global). A handler_record
// is one row of handlers.db; a handler_list is a list of owned records.
//
// Records own their four texts. A "new" record belongs to the caller, who
// frees it with handler_record_free. Failures are logged through halvo_log
// at LOG_ERR; nothing here ends the process.

#ifdef __cplusplus
extern "C" {
#endif

// Stored in handlers.db as these numbers.
typedef enum handler_type {
    HANDLER_TYPE_SENDER = 0,
    HANDLER_TYPE_RECIPIENT = 1,
    HANDLER_TYPE_SENDER_DOMAIN = 2,
    HANDLER_TYPE_RECIPIENT_DOMAIN = 3,
    HANDLER_TYPE_GLOBAL = 4,
    HANDLER_TYPE_UNKNOWN = 5
} handler_type;

typedef enum handler_queue {
    HANDLER_QUEUE_BEFORE_DATA = 0,
    HANDLER_QUEUE_BEFORE_QUEUE = 1,
    HANDLER_QUEUE_BEFORE_LOCAL = 2,
    HANDLER_QUEUE_BEFORE_REMOTE = 3,
    HANDLER_QUEUE_UNKNOWN = 4
} handler_queue;

// The two addresses a global handler may have.
#define HANDLER_GLOBAL_ALL "all"
#define HANDLER_GLOBAL_ALL_RECIPIENTS "all-recipients"

typedef struct handler_record {
    int priority;          // the delivery side runs the highest first
    handler_type type;
    handler_queue queue;
    char *name;
    char *address;         // e-mail address, domain, or a global address
    char *executable;      // path of the program
    char *context;         // stored as "none" when null
    int protect_on_restore;  // 0 or 1
    int enabled;           // 0 or 1
} handler_record;

// The number of a type or queue name ("sender", "recipient",
// "sender-domain", "recipient-domain", "global"; "before-data",
// "before-queue", "before-local", "before-remote"), compared exactly; any
// other text (null included) gives HANDLER_TYPE_UNKNOWN or
// HANDLER_QUEUE_UNKNOWN.
handler_type handler_type_from_name(const char *name);
handler_queue handler_queue_from_name(const char *name);

// The name of a type or queue number; "unknown" for the unknown value and
// for any number out of range.
const char *handler_type_name(int type);
const char *handler_queue_name(int queue);

// Resets a record: numbers 0, type and queue unknown, no texts. Texts it
// held are not freed (see handler_record_clear).
void handler_record_init(handler_record *record);
// A new reset record, or null after "System error: %s".
handler_record *handler_record_new(void);
// A new deep copy, or null after "System error: %s".
handler_record *handler_record_clone(const handler_record *record);
// Frees the four texts and resets the record. Null is accepted.
void handler_record_clear(handler_record *record);
// Clears and frees a record. Null is accepted.
void handler_record_free(handler_record *record);

// A doubly linked list of owned records: each node holds its record, the
// next node and the link that points at it; the list is its head pointer
// (null when empty). Adding pushes at the head, so a list filled from rows
// holds them in reverse order.
typedef struct handler_list_node {
    handler_record *record;
    struct handler_list_node *next;
    struct handler_list_node **link;
} handler_list_node;
typedef handler_list_node *handler_list;

void handler_list_init(handler_list *list);
// Frees every node and record; the list is empty afterwards.
void handler_list_free(handler_list *list);
// Pushes a deep copy of record at the head. 0, or -1 after "System error: %s"
// (no node) or "Unable to clone handlers data record" (no copy); the list is
// unchanged then.
int handler_list_add(handler_list *list, const handler_record *record);

// The address a global handler is stored under: null and "" become "all";
// "all" and "all-recipients" stay. Any other address gives null after
// "Incorrect recipient address for global handler, expected
// [NULL|EMPTY_STRING|all|all-recipients]". The result is a constant or
// address itself.
const char *handler_global_address(const char *address);

#ifdef __cplusplus
}
#endif

#endif
