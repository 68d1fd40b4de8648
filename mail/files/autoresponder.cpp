/*
 * Forms one handler record for each pair of a mailname and a domain and applies them all in a
 * single transaction. The two lists are split first, then add_handler builds each address and puts
 * its record on one shared handler list. That list reaches the transaction only when no pair
 * failed, and it is freed on either way out.
 */
#include "mail/files/autoresponder.h"

#include <stdio.h>
#include <stdlib.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/idn_proc.h"
#include "foundation/syslib/str_util.h"
#include "mail/handlersdb/handlers_db.h"

namespace {

// Room for an address of 254 characters and its terminator.
constexpr size_t kAddressSize = 255;

const char kListSeparators[] = ", ";

char kName[] = "autoresponder";
char kExecutable[] = "/usr/local/oxa/handlers/hooks/autoresponder";
char kContext[] = "responder";

// Splits a list; a null list is an empty one. false after the message.
bool split_list(const char *text, char ***items, const char *failure)
{
    *items = nullptr;
    // Null text counts as success with a null array, so the caller's loops must test the array
    // pointer before reading an item.
    if (text == nullptr)
        return true;
    *items = strarray_split(text, kListSeparators);
    if (*items != nullptr)
        return true;
    halvo_log(LOG_ERR, "%s", failure);
    return false;
}

// Adds the handler of mailname in domain to the list. false after the
// message.
bool add_handler(handler_list *list, const char *mailname, const char *domain)
{
    char *ascii = idn_toascii(domain);
    if (ascii == nullptr) {
        halvo_log(LOG_ERR, "idn_toascii() failed: %s", idn_error_text(idn_last_error));
        return false;
    }
    char address[kAddressSize];
    const int length = snprintf(address, sizeof address, "%s@%s", mailname, ascii);
    free(ascii);
    // snprintf returns the length the whole address needs, so 255 or more means it was cut; 254
    // characters and the terminator just fit.
    if (length < 0 || static_cast<size_t>(length) >= sizeof address) {
        halvo_log(LOG_ERR, "domain name too long\n");
        return false;
    }
    // Lowering the joined address covers both parts, so storing and deleting form the same address
    // whatever case the caller used.
    str_tolower(address);

    handler_record record;
    handler_record_init(&record);
    record.priority = 90;
    record.type = HANDLER_TYPE_RECIPIENT;
    record.queue = HANDLER_QUEUE_BEFORE_LOCAL;
    record.name = kName;
    record.address = address;
    record.executable = kExecutable;
    record.context = kContext;
    record.protect_on_restore = 0;
    record.enabled = 1;
    return handler_list_add(list, &record) == 0;
}

}  // namespace

int set_autoresponder_handlers(const char *mailnames, const char *domains, int action)
{
    // Past this test only two actions remain, which is why the choice of operation below needs no
    // third case.
    if (action != AUTORESPONDER_HANDLERS_STORE && action != AUTORESPONDER_HANDLERS_DELETE)
        return 0;

    char **mailname_items = nullptr;
    char **domain_items = nullptr;
    if (!split_list(mailnames, &mailname_items, "Unable to split mailnames list"))
        return -1;
    if (!split_list(domains, &domain_items, "Unable to split domains list")) {
        strarray_free(mailname_items);
        return -1;
    }

    handler_list handlers;
    handler_list_init(&handlers);
    bool failed = false;
    for (char **mailname = mailname_items; mailname != nullptr && *mailname != nullptr; ++mailname) {
        // Without this skip an empty item would form an address such as "@x.org".
        if (**mailname == '\0')
            continue;
        // A failure ends this mailname's domains; the other mailnames are
        // still formed, so that every fault is reported in one run.
        for (char **domain = domain_items; domain != nullptr && *domain != nullptr; ++domain) {
            if (**domain == '\0')
                continue;
            if (!add_handler(&handlers, *mailname, *domain)) {
                failed = true;
                break;
            }
        }
    }
    strarray_free(mailname_items);
    strarray_free(domain_items);

    // The list may already hold records of pairs that succeeded; they are dropped here unwritten.
    if (failed) {
        handler_list_free(&handlers);
        halvo_log(LOG_ERR, "Unable to make action for some autoresponder handlers");
        return -1;
    }
    const int result = handlers_in_transaction(
        handlers, nullptr, action == AUTORESPONDER_HANDLERS_STORE ? handlers_insert : handlers_delete);
    handler_list_free(&handlers);
    return result == 0 ? 0 : -1;
}
