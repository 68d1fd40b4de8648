/*
 * Translates handler type and queue names to numbers and back, and does the memory work of records
 * and lists. handler_record_init gives a record the empty state that cloning, clearing and freeing
 * build on: a text pointer is either null or owns heap memory. A list takes in clones, so the
 * caller's record stays the caller's, and handler_list_free releases nodes and records together.
 * handler_global_address stands apart and checks the address of a global handler.
 */
#include "mail/handlersdb/handler_record.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/syslib/error_log.h"

namespace {

// The position of a name is its enum value, which is also the number stored in the database, so
// the order must not change: "global" is at 4, as HANDLER_TYPE_GLOBAL.
const char *const kTypeNames[] = {"sender", "recipient", "sender-domain", "recipient-domain", "global"};
const char *const kQueueNames[] = {"before-data", "before-queue", "before-local", "before-remote"};
const char *const kUnknownName = "unknown";

constexpr int kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];
constexpr int kQueueCount = sizeof kQueueNames / sizeof kQueueNames[0];

// Returns count when nothing matches. With 5 type names and 4 queue names that is exactly
// HANDLER_TYPE_UNKNOWN and HANDLER_QUEUE_UNKNOWN, so a new name needs the unknown value moved up
// with it.
int index_of(const char *const *names, int count, const char *name)
{
    if (name != nullptr)
        for (int index = 0; index < count; ++index)
            if (strcmp(names[index], name) == 0)
                return index;
    return count;
}

// Reads errno, so it must come right after the failed allocation.
void log_system_error()
{
    halvo_log(LOG_ERR, "System error: %s", strerror(errno));
}

// A copy of text into *copy (null stays null). false when memory ran out.
bool copy_text(const char *text, char **copy)
{
    *copy = nullptr;
    if (text == nullptr)
        return true;
    *copy = strdup(text);
    return *copy != nullptr;
}

}  // namespace

handler_type handler_type_from_name(const char *name)
{
    return static_cast<handler_type>(index_of(kTypeNames, kTypeCount, name));
}

handler_queue handler_queue_from_name(const char *name)
{
    return static_cast<handler_queue>(index_of(kQueueNames, kQueueCount, name));
}

const char *handler_type_name(int type)
{
    return type >= 0 && type < kTypeCount ? kTypeNames[type] : kUnknownName;
}

const char *handler_queue_name(int queue)
{
    return queue >= 0 && queue < kQueueCount ? kQueueNames[queue] : kUnknownName;
}

void handler_record_init(handler_record *record)
{
    record->priority = 0;
    record->type = HANDLER_TYPE_UNKNOWN;
    record->queue = HANDLER_QUEUE_UNKNOWN;
    record->name = nullptr;
    record->address = nullptr;
    record->executable = nullptr;
    record->context = nullptr;
    record->protect_on_restore = 0;
    record->enabled = 0;
}

handler_record *handler_record_new(void)
{
    handler_record *record = static_cast<handler_record *>(malloc(sizeof *record));
    if (record == nullptr) {
        log_system_error();
        return nullptr;
    }
    handler_record_init(record);
    return record;
}

handler_record *handler_record_clone(const handler_record *record)
{
    handler_record *copy = handler_record_new();
    if (copy == nullptr)
        return nullptr;
    copy->priority = record->priority;
    copy->type = record->type;
    copy->queue = record->queue;
    copy->protect_on_restore = record->protect_on_restore;
    copy->enabled = record->enabled;
    // The new record starts with null texts, so when a later copy fails, handler_record_free
    // releases the texts made so far and has nothing to do for the rest.
    if (!copy_text(record->name, &copy->name) || !copy_text(record->address, &copy->address) ||
        !copy_text(record->executable, &copy->executable) || !copy_text(record->context, &copy->context)) {
        log_system_error();
        handler_record_free(copy);
        return nullptr;
    }
    return copy;
}

void handler_record_clear(handler_record *record)
{
    if (record == nullptr)
        return;
    free(record->name);
    free(record->address);
    free(record->executable);
    free(record->context);
    // With the pointers null again, a second clear does no harm.
    handler_record_init(record);
}

void handler_record_free(handler_record *record)
{
    handler_record_clear(record);
    free(record);
}

void handler_list_init(handler_list *list)
{
    *list = nullptr;
}

void handler_list_free(handler_list *list)
{
    handler_list_node *node = *list;
    while (node != nullptr) {
        // Read now, because the node is gone after the free below.
        handler_list_node *next = node->next;
        handler_record_free(node->record);
        free(node);
        node = next;
    }
    *list = nullptr;
}

int handler_list_add(handler_list *list, const handler_record *record)
{
    handler_list_node *node = static_cast<handler_list_node *>(malloc(sizeof *node));
    if (node == nullptr) {
        log_system_error();
        return -1;
    }
    // The list is touched after both allocations have succeeded, so a failure leaves it as it was.
    node->record = handler_record_clone(record);
    if (node->record == nullptr) {
        halvo_log(LOG_ERR, "Unable to clone handlers data record");
        free(node);
        return -1;
    }
    node->next = *list;
    // link is the address of the pointer that leads to the node: the list variable for the head,
    // the previous node's next otherwise. The list variable must therefore stay in place while the
    // list has nodes.
    node->link = list;
    if (node->next != nullptr)
        node->next->link = &node->next;
    *list = node;
    return 0;
}

const char *handler_global_address(const char *address)
{
    if (address == nullptr || address[0] == '\0')
        return HANDLER_GLOBAL_ALL;
    if (strcmp(address, HANDLER_GLOBAL_ALL) == 0 || strcmp(address, HANDLER_GLOBAL_ALL_RECIPIENTS) == 0)
        return address;
    halvo_log(LOG_ERR, "Incorrect recipient address for global handler, expected [NULL|EMPTY_STRING|%s|%s]",
              HANDLER_GLOBAL_ALL, HANDLER_GLOBAL_ALL_RECIPIENTS);
    return nullptr;
}
