// The Postfix entries of a mailing list and the list synchronisation.
#include "tools/maint/rostadm/ListEntries.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <mysql.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/names/MailNames.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/kill_seam.h"
#include "foundation/syslib/panel_db.h"
#include "mail/MailTables.h"
#include "postfix/Postmap.h"
#include "postfix/RecordCache.h"
#include "postfix/TableLookup.h"

// The loops over this table stop at the null, which must stay last. Adding, removing and looking
// up entries all walk it, so a changed suffix changes all three, and records already stored under
// a dropped suffix are no longer found. maillist_create refuses names ending in "-" and a suffix:
// the post address of a list "news-admin" would be the admin address of the list "news".
const char* const list_entry_suffixes[] = {"post",  "admin", "bounces", "confirm",   "join",        "leave",
                                           "owner", "request", "subscribe", "unsubscribe", nullptr};

namespace halvo {
namespace rostadm {

using mail::postfix::RecordCache;

namespace {

// The list name and domain as the names unit passes them.
std::pair<std::string, std::string> checkedList(const std::string& list, const std::string& domain)
{
    // Callers build their keys from the returned pair, never from the raw arguments, so that
    // adding, looking up and removing a list agree on the spelling.
    return {names::checkedMailname(list), names::checkedDomainName(domain)};
}

void addTableRecord(RecordCache& cache, const std::string& table, const std::string& key,
                    const std::string& value)
{
    const std::vector<RecordCache::Record> one = {{key, value}};
    cache.addRecords(table, one.begin(), one.end());
}

// The transport of a suffix's address: the mailman service, told the suffix.
std::string transportValue(const char* suffix)
{
    // hasListEntries compares stored values with this text, so the records it looks for must be
    // written through the same function.
    return std::string("mailman:") + suffix;
}

// The ten suffix addresses of a list, in table order.
std::vector<std::string> suffixAddresses(const std::string& list, const std::string& domain)
{
    // These keys must match the ones addListEntries writes; the mailman-loop address is left out
    // because other lists of the domain use it too.
    std::vector<std::string> addresses;
    for (const char* const* suffix = list_entry_suffixes; *suffix != nullptr; ++suffix)
        addresses.push_back(listAddress(*suffix, list, domain));
    return addresses;
}

// Runs an entry operation with the fatal report of the command tools:
// 0, 1 after a standard exception, 2 after any other.
int reported(const std::function<void()>& operation)
{
    // runMain expects a function shaped like main, so the operation is wrapped in one; the wrapper
    // ignores its arguments, hence 0 and nullptr.
    return runMain(
        [&](int, char**) {
            operation();
            return 0;
        },
        0, nullptr);
}

}  // namespace

std::string listAddress(const std::string& suffix, const std::string& list, const std::string& domain)
{
    if (suffix == "post")
        return list + "@" + domain;
    return list + "-" + suffix + "@" + domain;
}

void addListEntries(const std::string& listName, const std::string& domainName)
{
    const auto [list, domain] = checkedList(listName, domainName);
    std::vector<RecordCache::Record> transportRecords;
    std::vector<RecordCache::Record> virtualRecords;
    for (const char* const* suffix = list_entry_suffixes; *suffix != nullptr; ++suffix) {
        const std::string address = listAddress(*suffix, list, domain);
        transportRecords.emplace_back(address, transportValue(*suffix));
        virtualRecords.emplace_back(address, address);
    }
    RecordCache cache = {true, false};
    cache.addRecordsFromVector(mail::kTransportTable, std::move(transportRecords));
    // The transport records are written out before the virtual table is touched, so a failure here
    // leaves no virtual address without its transport. Removal takes the opposite order for the
    // same reason.
    cache.flush();
    // This key depends on the domain alone, so each list of the domain adds the same record again.
    // It goes to the virtual table only, after the loop that pairs the two tables.
    virtualRecords.emplace_back("mailman-loop@" + domain, "mailman-loop@localhost.localdomain");
    mail::postfix::postmapAddIncremental(mail::kVirtualTable, virtualRecords.begin(), virtualRecords.end());
    RecordCache aliases = {true, true};
    addTableRecord(aliases, mail::kAliasesTable, "mailman-loop", "postmaster");
}

void removeListEntries(const std::string& listName, const std::string& domainName)
{
    const auto [list, domain] = checkedList(listName, domainName);
    const std::vector<std::string> keys = suffixAddresses(list, domain);
    // Virtual first: Postfix stops taking mail for the list at once, and
    // the transport records, which are the list's alone, go last, so that a
    // removal cut short leaves them to show it (hasListEntries).
    mail::postfix::postmapDeleteKeys(mail::kVirtualTable, keys.begin(), keys.end());
    // A run ended between the two tables has lost the virtual records but still has the transport
    // ones, so hasListEntries answers true and the removal can be repeated.
    kill_seam_step();
    RecordCache cache = {true, false};
    cache.removeKeys(mail::kTransportTable, keys.begin(), keys.end());
    cache.flush();
}

bool hasListEntries(const std::string& listName, const std::string& domainName)
{
    const auto [list, domain] = checkedList(listName, domainName);
    const std::vector<std::string> keys = suffixAddresses(list, domain);
    const std::map<std::string, std::string> found = mail::postfix::postmapQueryKeys(mail::kTransportTable, keys);
    for (const char* const* suffix = list_entry_suffixes; *suffix != nullptr; ++suffix) {
        const auto record = found.find(listAddress(*suffix, list, domain));
        if (record != found.end() && record->second == transportValue(*suffix))
            return true;
    }
    return false;
}

}  // namespace rostadm
}  // namespace halvo

extern "C" {

int add_list_entries(const char* list, const char* domain)
{
    // The exceptions end in reported(), so none leaves through the C interface.
    return halvo::rostadm::reported([&] { halvo::rostadm::addListEntries(list, domain); });
}

int remove_list_entries(const char* list, const char* domain)
{
    return halvo::rostadm::reported([&] { halvo::rostadm::removeListEntries(list, domain); });
}

int list_entries_left(const char* list, const char* domain)
{
    bool left = false;
    // Callers must compare the result with 1, as maillist_remove does: the -1 of a failed lookup
    // is also nonzero.
    if (halvo::rostadm::reported([&] { left = halvo::rostadm::hasListEntries(list, domain); }) != 0)
        return -1;
    return left ? 1 : 0;
}

int parse_list_status(const char* text, int* status)
{
    if (text == nullptr || *text == '\0')
        return 0;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would refuse
    // a good number.
    errno = 0;
    const long value = strtol(text, &end, 0);
    // Text without digits leaves end at its first character and is refused here too. The int
    // limits matter where long is wider: 2147483648 parses without an error but does not fit. A
    // refusal leaves *status as it was.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return 0;
    *status = static_cast<int>(value);
    return 1;
}

namespace {

// The OR lets the domain's status override an active list: 0 with 0 stays 0 and the entries are
// added, while 0 with 2 gives 2, which sync_list_entries ignores. A domain without a maillists
// service row yields none of its lists. read_mail_lists takes the columns by position.
const char kListsQuery[] =
    "SELECT  ml.name AS list, d.name AS domain, (ml.status | ds.status) AS status FROM MailLists ml, domains d, "
    "DomainServices as ds WHERE ml.dom_id=d.id AND ds.dom_id=d.id AND ds.type='maillists'";

bool empty(const char* text)
{
    return text == nullptr || *text == '\0';
}

// fetch_mail_lists on an open connection.
int read_mail_lists(MYSQL* connection, mail_list_callback callback, void* data, fetch_problem_printer printer)
{
    halvo::paneldb::StoredRows rows;
    switch (halvo::paneldb::panel_db_query_rows(connection, kListsQuery, rows)) {
    case halvo::paneldb::ROWS_STORED:
        break;
    case halvo::paneldb::ROWS_QUERY_FAILED:
        printer(1, "Unable to execute maillists fetching query '%s': %s\n", kListsQuery,
                halvo::paneldb::panel_db_error(connection));
        return -1;
    case halvo::paneldb::ROWS_STORE_FAILED:
        printer(1, "Unable to fetch maillists: %s\n", halvo::paneldb::panel_db_error(connection));
        return -1;
    }
    // Stays 0 when there are no rows or every row is skipped; a skipped row does not change it
    // later either.
    int last = 0;
    while (MYSQL_ROW row = rows.next()) {
        const char* list = row[0];
        const char* domain = row[1];
        const char* statusText = row[2];
        if (empty(list)) {
            printer(0, "empty maillist name in Halvo DB, skipping\n");
            continue;
        }
        if (empty(domain)) {
            printer(0, "empty domain name in Halvo DB, skipping\n");
            continue;
        }
        if (empty(statusText)) {
            printer(0, "empty status field for list %s@%s, skipping\n", list, domain);
            continue;
        }
        int status = 0;
        if (!parse_list_status(statusText, &status)) {
            printer(0, "invalid status field '%s' for list %s@%s, skipping\n", statusText, list, domain);
            continue;
        }
        // The strings belong to the stored rows, so a callback must copy what it wants to keep.
        last = callback(list, domain, status, data);
        if (last <= 0)
            break;
    }
    return last;
}

}  // namespace

int fetch_mail_lists(mail_list_callback callback, void* data, fetch_problem_printer printer)
{
    MYSQL* connection = panel_db_connection();
    if (connection == nullptr) {
        printer(1, "Unable to connect to the mysql database\n");
        return -1;
    }
    // The rows are released when read_mail_lists returns, before the connection is closed.
    const int last = read_mail_lists(connection, callback, data, printer);
    halvo::paneldb::panel_db_close(connection);
    return last;
}

void report_fetch_problem(int level, const char* format, ...)
{
    (void)level;
    // The row and database messages carry their own texts; a stale errno
    // would add an unrelated system error line.
    errno = 0;
    va_list arguments;
    va_start(arguments, format);
    // The status passed on is 0 even for level 1, so that the message does not end the run and
    // fetch_mail_lists can still close its connection and return -1.
    emit_error_messagev(0, 0, format, arguments);
    va_end(arguments);
}

int fetch_mail_lists_reported(mail_list_callback callback, void* data)
{
    return fetch_mail_lists(callback, data, report_fetch_problem);
}

int sync_list_entries(const char* list, const char* domain, int status, void* data)
{
    (void)data;
    if (status == 0)
        add_list_entries(list, domain);
    else if (status == 1)
        remove_list_entries(list, domain);
    // The results of both operations are dropped: a failure has already been reported, and 1 lets
    // fetch_mail_lists go on to the next list.
    return 1;
}

}
