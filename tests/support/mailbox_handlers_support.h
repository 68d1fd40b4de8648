// What the tests of the commands on one mailname (redirects, autoresponder,
// attachments) read back and start from: the rows of handlers.db in one line
// form, the names in a directory, and the filter handler the fixtures set up.
#ifndef HALVO_TESTS_SUPPORT_MAILBOX_HANDLERS_SUPPORT_H
#define HALVO_TESTS_SUPPORT_MAILBOX_HANDLERS_SUPPORT_H

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/handlersdb/handlers_db.h"
#include "tests/support/authdb_support.h"
#include "tests/support/postmap_test_support.h"

namespace mailbox_test {

const std::string kHandlersDb = HANDLERS_DB_DEFAULT_PATH;
const std::string kMailRoot = "/var/qmail/mailnames";
const std::string kMailbox = kMailRoot + "/example.com/info";
const std::string kQmail = kMailbox + "/.qmail";
const std::string kDelivery = "| /usr/bin/deliverquota ./Maildir\n";

// Every handler as "priority|type|queue|name|address|executable|context|
// protected|enabled", by address and name.
inline std::string handlerRows() {
    return authdb_test::rows(kHandlersDb, "SELECT priority, type, queue, name, address, executable, context, "
                                          "protected, enabled FROM handlers ORDER BY address, name");
}

inline std::string responderRow(const std::string& address) {
    return "90|1|2|autoresponder|" + address + "|/usr/local/oxa/handlers/hooks/autoresponder|responder|0|1\n";
}

inline std::string filterRow(const std::string& address) {
    return "50|1|2|spamfilter|" + address + "|/bin/true|none|0|1\n";
}

// The names of a directory's entries, sorted, one a line; "(none)" without
// the directory.
inline std::string entries(const std::string& directory) {
    if (!std::filesystem::exists(directory))
        return "(none)";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

// A new handlers.db holding one filter of info@example.com (filterRow).
inline void createHandlersWithFilter() {
    ::unlink(kHandlersDb.c_str());
    handlers_db_set_path(nullptr);
    ASSERT_EQ(0, handlers_db_create());
    char name[] = "spamfilter", address[] = "info@example.com", executable[] = "/bin/true";
    handler_record filter = {50, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, name, address, executable,
                             nullptr, 0, 1};
    ASSERT_EQ(0, handlers_insert(nullptr, &filter));
}

// An empty mail root but for `directory` (made with its parents) and the
// mailbox of info@example.com with local delivery in its .qmail file.
inline void freshMailbox(const std::string& directory = kMailbox) {
    std::filesystem::create_directories(kMailRoot);
    for (const auto& entry : std::filesystem::directory_iterator(kMailRoot))
        std::filesystem::remove_all(entry.path());
    std::filesystem::create_directories(directory);
    postmap_test::writeFile(kQmail, kDelivery);
}

}  // namespace mailbox_test

#endif
