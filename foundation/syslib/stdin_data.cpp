// The domain data lines on stdin that replace the panel database.

#include "foundation/syslib/stdin_data.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/str_util.h"

namespace {

// Owns its texts and arrays; store_line frees and replaces one part at a time, so a pointer got
// from get_stdin_domain_data holds only until the next read or free.
StdinDomainData stdin_data = {nullptr, nullptr, nullptr, nullptr};

enum line_kind { KIND_DOMAIN, KIND_MAILBOX_LIST, KIND_MAIL_ALIASES, KIND_DOM_ALIASES };

// Tested in this order; a line belongs to the first key it contains.
const struct {
    const char *key;
    line_kind kind;
} line_keys[] = {
    {"domain:", KIND_DOMAIN},
    {"mailbox_list:", KIND_MAILBOX_LIST},
    {"mail_aliases:", KIND_MAIL_ALIASES},
    {"dom_aliases:", KIND_DOM_ALIASES},
};

char *copy_bytes(const char *start, size_t length)
{
    char *text = static_cast<char *>(checked_malloc(length + 1));
    memcpy(text, start, length);
    text[length] = '\0';
    return text;
}

// Walks the items from position: blanks separate them, ";" or the end of
// the text ends the list. Calls take(start, length) per item; returns the
// number of items.
template <typename Take>
size_t walk_items(const char *position, Take take)
{
    size_t count = 0;
    for (;;) {
        while (*position == ' ')
            position++;
        if (*position == ';' || *position == '\0')
            return count;
        const char *start = position;
        while (*position != '\0' && *position != ' ' && *position != ';')
            position++;
        take(start, static_cast<size_t>(position - start));
        count++;
    }
}

// The count must come from walk_items on the same position, since the second walk stores without a
// bound check. For "joe ann;" the count is 2, and three pointers are allocated, the last for the
// closing null.
char **items_array(const char *position, size_t count)
{
    char **items = static_cast<char **>(checked_malloc((count + 1) * sizeof(char *)));
    size_t index = 0;
    walk_items(position, [&](const char *start, size_t length) {
        items[index++] = copy_bytes(start, length);
    });
    items[index] = nullptr;
    return items;
}

void store_line(const char *line)
{
    const char *colon = strchr(line, ':');
    if (colon == nullptr)
        return;
    // One separator after the colon is skipped unread (never the end of
    // the text itself).
    const char *items = colon + 1;
    if (*items != '\0')
        items++;
    // Counting first gives the array size and keeps earlier data when a line has no items:
    // "domain: ;" counts 0 and leaves the domain as it was.
    size_t count = walk_items(items, [](const char *, size_t) {});
    if (count == 0)
        return;

    for (const auto &entry : line_keys) {
        if (strstr(line, entry.key) == nullptr)
            continue;
        switch (entry.kind) {
        case KIND_DOMAIN: {
            // Only the first item counts as the domain: "domain: a.test b.test;" stores "a.test".
            // The walk goes on over the rest without copying it.
            char *first = nullptr;
            walk_items(items, [&](const char *start, size_t length) {
                if (first == nullptr)
                    first = copy_bytes(start, length);
            });
            free(stdin_data.domain);
            stdin_data.domain = first;
            break;
        }
        case KIND_MAILBOX_LIST:
            strarray_free(stdin_data.mailbox_list);
            stdin_data.mailbox_list = items_array(items, count);
            break;
        case KIND_MAIL_ALIASES:
            strarray_free(stdin_data.mail_aliases);
            stdin_data.mail_aliases = items_array(items, count);
            break;
        case KIND_DOM_ALIASES:
            strarray_free(stdin_data.dom_aliases);
            stdin_data.dom_aliases = items_array(items, count);
            break;
        }
        return;
    }
}

} // namespace

extern "C" int read_stdin_domain_data(void)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    struct timeval wait = {0, 1};
    // End of file also makes a descriptor readable, so an empty or closed input gets past this
    // test, and the call returns 0 with no data.
    int ready = select(1, &readable, nullptr, nullptr, &wait);
    if (ready <= 0)
        return ready - 1;

    // Clearing before the read leaves null each kind that the new input does not bring, rather
    // than mixing it with values from an earlier read.
    free_stdin_domain_data();
    char *line = nullptr;
    size_t capacity = 0;
    // Blocks until the writer closes its end. getline reuses one buffer for all lines, which is
    // why store_line copies what it keeps and one free is enough.
    while (getline(&line, &capacity, stdin) != -1)
        store_line(line);
    free(line);
    return 0;
}

extern "C" void free_stdin_domain_data(void)
{
    free(stdin_data.domain);
    strarray_free(stdin_data.mailbox_list);
    strarray_free(stdin_data.mail_aliases);
    strarray_free(stdin_data.dom_aliases);
    // With the pointers back at null, a second call frees nothing twice.
    stdin_data = StdinDomainData{nullptr, nullptr, nullptr, nullptr};
}

extern "C" const StdinDomainData *get_stdin_domain_data(void)
{
    if (stdin_data.domain == nullptr && stdin_data.mailbox_list == nullptr &&
        stdin_data.mail_aliases == nullptr && stdin_data.dom_aliases == nullptr)
        return nullptr;
    return &stdin_data;
}
