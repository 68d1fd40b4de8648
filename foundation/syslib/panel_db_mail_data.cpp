// The panel's mail data through one interface: its three sources, the
// choice between them, and the C entries and list forms of panel_db.h over
// it.

#include "foundation/syslib/panel_db_mail_data.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/errors/Error.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/mariadb_library.h"
#include "foundation/syslib/panel_data_seam.h"
#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/panel_db_internal.h"
#include "foundation/syslib/stdin_data.h"
#include "foundation/syslib/str_util.h"

namespace halvo {
namespace paneldb {

namespace {

// ------------------------------------------------------- list conversions ---

std::vector<std::string> list_items(char *const *list)
{
    std::vector<std::string> items;
    if (list != nullptr)
        for (; *list != nullptr; list++)
            items.emplace_back(*list);
    return items;
}

char *copy_text(const std::string &text)
{
    char *copy = static_cast<char *>(checked_malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A new null-terminated list of the items; null for none.
char **new_list(const std::vector<std::string> &items)
{
    if (items.empty())
        return nullptr;
    char **list = static_cast<char **>(checked_malloc((items.size() + 1) * sizeof(char *)));
    for (size_t index = 0; index < items.size(); index++)
        list[index] = copy_text(items[index]);
    list[items.size()] = nullptr;
    return list;
}

// The C form of an answer: 0 with a new list (null for no rows), or -1.
int to_list(const LookupRows &answer, char ***list)
{
    *list = answer.failed ? nullptr : new_list(answer.rows);
    return answer.failed ? -1 : 0;
}

// --------------------------------------------------------- the database ---

// The first column of every row of statement, SQL NULL values left out.
LookupRows read_first_column(MYSQL *handle, const char *statement)
{
    if (halvo::mariadb().mysql_real_query(handle, statement, strlen(statement)) != 0) {
        halvo_log(LOG_ERR, "Query error: %s", halvo::mariadb().mysql_error(handle));
        return LookupRows::failure();
    }
    MYSQL_RES *result = halvo::mariadb().mysql_store_result(handle);
    if (result == nullptr) {
        halvo_log(LOG_ERR, "Unable to get data from mysql database");
        return LookupRows::failure();
    }
    LookupRows answer;
    if (halvo::mariadb().mysql_num_rows(result) > 0 && halvo::mariadb().mysql_num_fields(result) > 0)
        while (MYSQL_ROW row = halvo::mariadb().mysql_fetch_row(result))
            if (row[0] != nullptr)
                answer.rows.emplace_back(row[0], halvo::mariadb().mysql_fetch_lengths(result)[0]);
    halvo::mariadb().mysql_free_result(result);
    return answer;
}

// One lookup of mail data in the panel database. Adding a lookup is writing
// one of these and a method that names it.
struct NameQuery {
    // The statement, one "%s" per name; the names are escaped into it.
    const char *statement;
    // What a failure logs, and what the list forms throw, with the same
    // names as given.
    const char *failure;
    // On a shared connection: the rows of every domain in one statement,
    // keyed by the domain name in the first column, in the order of
    // statement; null where the lookup has none. STRAIGHT_JOIN has the
    // server read the table that fixes the order by its primary key and
    // look up the others, instead of sorting all rows afterwards.
    const char *wholeTable;
};

const NameQuery kDomainAliases = {
    "SELECT da.name FROM domain_aliases da, domains d"
    " WHERE da.dom_id = d.id AND d.name = '%s' ORDER BY da.id",
    "Unable to get domain aliases from database for: %s",
    "SELECT d.name, da.name FROM domain_aliases da, domains d WHERE da.dom_id = d.id ORDER BY da.id",
};
const NameQuery kDomainMailnames = {
    "SELECT m.mail_name FROM mail m, domains d WHERE m.dom_id = d.id AND d.name = '%s' ORDER BY m.id",
    "Unable to get mailnames from domain: %s",
    "SELECT STRAIGHT_JOIN d.name, m.mail_name FROM mail m, domains d WHERE m.dom_id = d.id ORDER BY m.id",
};
// The whole-table rows are (domain, mailname, alias); see mailnameAliases.
const NameQuery kMailnameAliases = {
    "SELECT ma.alias FROM mail_aliases ma, mail m, domains d"
    " WHERE ma.mn_id = m.id AND m.dom_id = d.id"
    " AND m.mail_name = '%s' AND d.name = '%s' ORDER BY ma.id",
    "Unable to get aliases for mailname: %s@%s",
    "SELECT STRAIGHT_JOIN d.name, m.mail_name, ma.alias FROM mail_aliases ma, mail m, domains d"
    " WHERE ma.mn_id = m.id AND m.dom_id = d.id ORDER BY ma.id",
};
// Without a shared connection's whole-table read: the (mailname, alias)
// rows of one domain, which a run caches for all its mailnames.
const char kDomainMailAliases[] =
    "SELECT m.mail_name, ma.alias FROM mail_aliases ma, mail m, domains d"
    " WHERE ma.mn_id = m.id AND m.dom_id = d.id AND d.name = '%s' ORDER BY ma.id";
const NameQuery kDomainByAlias = {
    "SELECT d.name FROM domains d, domain_aliases da WHERE d.id = da.dom_id AND da.name = '%s'",
    "Unable to get domain by domainalias: %s",
    nullptr,
};

} // namespace

std::vector<std::string> mail_lookup_tables()
{
    return {kDomainMailnames.wholeTable, kMailnameAliases.wholeTable};
}

std::string domain_alias_lookup_table()
{
    return kDomainAliases.wholeTable;
}

namespace {

// Texts that the collation of the panel's names (utf8mb4_general_ci)
// compares as ASCII letters without case: no byte beyond ASCII, no trailing
// blank (which it ignores).
bool plain_name(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return text.empty() || text.back() != ' ';
}

bool same_plain_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string folded_name(std::string_view text)
{
    std::string folded(text);
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// The rows of a whole-table read (keyed by domain name) that the per-name
// statement "... AND d.name = '<name>' ORDER BY <the same column>" gives:
// true with *group null when no key matches. false when the read cannot
// tell: it failed, name or a key is not plain, or two keys fold alike.
bool find_name_group(const char *statement, const char *name, const CachedGroup **group)
{
    if (!plain_name(name))
        return false;
    auto found = lookup_cache->folded.find(statement);
    if (found == lookup_cache->folded.end()) {
        LookupCache::FoldedGroups &folded =
            lookup_cache->folded.emplace(statement, LookupCache::FoldedGroups()).first->second;
        if (const RowGroups *read = panel_db_grouped_rows(statement)) {
            folded.usable = true;
            size_t bytes = 0;
            for (const auto &entry : read->groups) {
                if (!plain_name(entry.first)) {
                    folded.usable = false;
                    break;
                }
                bytes += entry.first.size();
            }
            if (folded.usable) {
                // The names are placed first, then viewed: the text does
                // not move once they are all in.
                folded.names.reserve(bytes);
                for (const auto &entry : read->groups)
                    folded.names += folded_name(entry.first);
                folded.byName.reserve(read->groups.size());
                size_t at = 0;
                for (const auto &entry : read->groups) {
                    folded.byName.emplace_back(std::string_view(folded.names).substr(at, entry.first.size()),
                                               &entry.second);
                    at += entry.first.size();
                }
                std::stable_sort(folded.byName.begin(), folded.byName.end(),
                                 [](const auto &a, const auto &b) { return a.first < b.first; });
                // A folded name that two keys share tells no group.
                for (size_t at = 0; at + 1 < folded.byName.size(); at++)
                    if (folded.byName[at].first == folded.byName[at + 1].first)
                        folded.byName[at].second = folded.byName[at + 1].second = nullptr;
            }
        }
        found = lookup_cache->folded.find(statement);
    }
    if (!found->second.usable)
        return false;
    const std::string wanted = folded_name(name);
    const auto &byName = found->second.byName;
    const auto match = std::lower_bound(byName.begin(), byName.end(), std::string_view(wanted),
                                        [](const auto &entry, std::string_view key) { return entry.first < key; });
    if (match == byName.end() || match->first != wanted) {
        *group = nullptr;
        return true;
    }
    *group = match->second;
    return match->second != nullptr;
}

// find_name_group, with the last answer for each statement kept: the
// restore asks for one domain's groups many times in a row. The groups do
// not change while the cache lives. A false answer gives a null group.
bool name_group(const char *statement, const char *name, const CachedGroup **group)
{
    std::vector<LookupCache::LastName> &lastNames = lookup_cache->lastNames;
    const auto last = std::find_if(lastNames.begin(), lastNames.end(),
                                   [statement](const LookupCache::LastName &entry) { return entry.statement == statement; });
    if (last != lastNames.end() && last->name == name) {
        *group = last->group;
        return last->told;
    }
    const CachedGroup *found = nullptr;
    const bool told = find_name_group(statement, name, &found);
    if (!told)
        found = nullptr;
    const LookupCache::LastName answer{statement, name, told, found};
    if (last == lastNames.end())
        lastNames.push_back(answer);
    else
        *last = answer;
    *group = found;
    return told;
}

class DatabaseMailData : public MailData {
public:
    LookupRows domainAliases(MYSQL *connection, const char *domain) override
    {
        return domainRows(kDomainAliases, connection, domain);
    }
    LookupRows domainMailnames(MYSQL *connection, const char *domain) override
    {
        return domainRows(kDomainMailnames, connection, domain);
    }
    LookupRows mailnameAliases(MYSQL *connection, const char *mailname, const char *domain) override
    {
        if (connection == nullptr && lookup_cache != nullptr && plain_name(mailname)) {
            // The domain's group of the whole-table read serves as it is;
            // it can tell only when every mailname in it is plain.
            const CachedGroup *group = nullptr;
            if (name_group(kMailnameAliases.wholeTable, domain, &group)) {
                LookupRows answer;
                bool plain = true;
                if (group != nullptr)
                    for (const CachedRow row : *group) {
                        if (row[0].null || row[1].null)
                            continue;
                        if (!plain_name(row[0].text())) {
                            plain = false;
                            break;
                        }
                        if (same_plain_name(row[0].text(), mailname))
                            answer.rows.emplace_back(row[1].text());
                    }
                if (plain)
                    return answer;
            } else if (const LookupCache::MailAliases *cached = domainMailAliases(domain)) {
                LookupRows answer;
                for (const auto &row : cached->items)
                    if (same_plain_name(row.first, mailname))
                        answer.rows.emplace_back(row.second);
                return answer;
            }
        }
        return run(kMailnameAliases, connection, mailname, domain);
    }
    LookupRows domainByAlias(MYSQL *connection, const char *alias) override
    {
        LookupRows answer = run(kDomainByAlias, connection, alias);
        if (answer.rows.size() > 1)
            answer.rows.resize(1);
        return answer;
    }

private:
    // The statement of query with the names, on the given connection, the
    // shared one or one of its own.
    static LookupRows run(const NameQuery &query, MYSQL *connection, const char *first,
                          const char *second = nullptr)
    {
        ConnectionScope scope(connection);
        if (scope.get() == nullptr) {
            log_failure(query, first, second);
            return LookupRows::failure();
        }
        char statement[kBufferSize];
        const bool built = second != nullptr
                               ? escaped_statement(statement, scope.get(), query.statement, first, second)
                               : escaped_statement(statement, scope.get(), query.statement, first);
        if (!built) {
            halvo_log(LOG_ERR, "%s", kNoStatement);
            return LookupRows::failure();
        }
        LookupRows answer = read_first_column(scope.get(), statement);
        if (answer.failed)
            log_failure(query, first, second);
        return answer;
    }

    static void log_failure(const NameQuery &query, const char *first, const char *second)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        halvo_log(LOG_ERR, query.failure, first, second);
#pragma GCC diagnostic pop
    }

    // A lookup keyed by domain alone: on a shared connection from the
    // whole-table read, or else from the run's answers per domain name.
    static LookupRows domainRows(const NameQuery &query, MYSQL *connection, const char *domain)
    {
        if (connection != nullptr || lookup_cache == nullptr)
            return run(query, connection, domain);
        const CachedGroup *group = nullptr;
        if (name_group(query.wholeTable, domain, &group)) {
            LookupRows answer;
            if (group != nullptr)
                for (const auto &row : *group)
                    if (!row[0].null)
                        answer.rows.emplace_back(row[0].text());
            return answer;
        }
        std::map<std::string, std::vector<std::string>> &answers = lookup_cache->lists[query.statement];
        const auto found = answers.find(domain);
        if (found != answers.end())
            return LookupRows{false, found->second};
        LookupRows answer = run(query, nullptr, domain);
        if (!answer.failed)
            answers[domain] = answer.rows;
        return answer;
    }

    // The (mailname, alias) rows of the domain for the run where the
    // whole-table read cannot tell, in one statement for the domain; null
    // when that fails or a mailname is not plain (each lookup then asks
    // itself).
    static const LookupCache::MailAliases *domainMailAliases(const char *domain)
    {
        const auto found = lookup_cache->mailAliases.find(domain);
        if (found != lookup_cache->mailAliases.end())
            return found->second.usable ? &found->second : nullptr;
        LookupCache::MailAliases &rows =
            lookup_cache->mailAliases.emplace(domain, LookupCache::MailAliases()).first->second;
        rows.usable = readDomainMailAliases(domain, rows);
        return rows.usable ? &rows : nullptr;
    }

    static bool readDomainMailAliases(const char *domain, LookupCache::MailAliases &rows)
    {
        ConnectionScope scope(nullptr);
        char statement[kBufferSize];
        if (scope.get() == nullptr || !escaped_statement(statement, scope.get(), kDomainMailAliases, domain))
            return false;
        if (halvo::mariadb().mysql_real_query(scope.get(), statement, strlen(statement)) != 0)
            return false;
        rows.result.reset(halvo::mariadb().mysql_store_result(scope.get()));
        if (rows.result == nullptr)
            return false;
        MYSQL_RES *result = rows.result.get();
        bool plain = halvo::mariadb().mysql_num_fields(result) == 2;
        while (MYSQL_ROW row = plain ? halvo::mariadb().mysql_fetch_row(result) : nullptr) {
            if (row[0] == nullptr || row[1] == nullptr)
                continue;
            const unsigned long *lengths = halvo::mariadb().mysql_fetch_lengths(result);
            const std::string_view mailname(row[0], lengths[0]);
            if (!plain_name(mailname)) {
                plain = false;
                break;
            }
            rows.items.emplace_back(mailname, std::string_view(row[1], lengths[1]));
        }
        if (!plain) {
            rows.items.clear();
            rows.result.reset();
        }
        return plain;
    }
};

// ------------------------------------------------------- the stdin lines ---

bool listed(char *const *list, const char *text)
{
    if (list == nullptr || text == nullptr)
        return false;
    for (; *list != nullptr; list++)
        if (strcmp(*list, text) == 0)
            return true;
    return false;
}

// The lines describe one domain: every lookup of another domain has no rows,
// and every mailname listed has the one list of mail aliases.
class StdinMailData : public MailData {
public:
    LookupRows domainAliases(MYSQL *, const char *domain) override
    {
        return rowsIf(isDomain(domain), data().dom_aliases);
    }
    LookupRows domainMailnames(MYSQL *, const char *domain) override
    {
        return rowsIf(isDomain(domain), data().mailbox_list);
    }
    LookupRows mailnameAliases(MYSQL *, const char *mailname, const char *domain) override
    {
        return rowsIf(isDomain(domain) && listed(data().mailbox_list, mailname), data().mail_aliases);
    }
    LookupRows domainByAlias(MYSQL *, const char *alias) override
    {
        LookupRows answer;
        if (data().domain != nullptr && listed(data().dom_aliases, alias))
            answer.rows.emplace_back(data().domain);
        return answer;
    }

private:
    // Chosen only while the lines are read.
    static const StdinDomainData &data() { return *get_stdin_domain_data(); }

    static bool isDomain(const char *domain)
    {
        return data().domain != nullptr && domain != nullptr && strcmp(data().domain, domain) == 0;
    }

    static LookupRows rowsIf(bool given, char *const *list)
    {
        return LookupRows{false, given ? list_items(list) : std::vector<std::string>()};
    }
};

// ----------------------------------------------- the split tools' session ---

// The functions the program filled into the seam, with their C results
// turned into answers.
class SeamMailData : public MailData {
public:
    LookupRows domainAliases(MYSQL *connection, const char *domain) override
    {
        char **list = nullptr;
        const int result = seam().domain_aliases(connection, &list, domain);
        return answer(result, list);
    }
    LookupRows domainMailnames(MYSQL *connection, const char *domain) override
    {
        char **list = nullptr;
        const int result = seam().domain_mailnames(connection, &list, domain);
        return answer(result, list);
    }
    LookupRows mailnameAliases(MYSQL *connection, const char *mailname, const char *domain) override
    {
        char **list = nullptr;
        const int result = seam().mailname_aliases(connection, &list, mailname, domain);
        return answer(result, list);
    }
    LookupRows domainByAlias(MYSQL *connection, const char *alias) override
    {
        char *domain = nullptr;
        const int result = seam().domain_by_alias(connection, &domain, alias);
        LookupRows found{result != 0, {}};
        if (result == 0 && domain != nullptr)
            found.rows.emplace_back(domain);
        free(domain);
        return found;
    }
    bool listFormsThrow() const override { return false; }

private:
    // Chosen only while the seam is filled.
    static const PanelDataSeam &seam() { return *panel_data_seam(); }

    static LookupRows answer(int result, char **list)
    {
        LookupRows found{result != 0, result == 0 ? list_items(list) : std::vector<std::string>()};
        strarray_free(list);
        return found;
    }
};

DatabaseMailData database_source;
StdinMailData stdin_source;
SeamMailData seam_source;

// What the list forms throw for a failed lookup of a source that fails:
// the text that the database lookup logged. The answer's rows are moved
// out, not copied.
std::vector<std::string> list_form(LookupRows &&answer, const MailData &source, const NameQuery &query,
                                   const char *first, const char *second = nullptr)
{
    if (answer.failed && source.listFormsThrow()) {
        char text[kBufferSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(text, sizeof text, query.failure, first, second);
#pragma GCC diagnostic pop
        throw halvo::Error(text);
    }
    return std::move(answer.rows);
}

} // namespace

MailData &mail_data()
{
    if (panel_data_seam() != nullptr)
        return seam_source;
    if (get_stdin_domain_data() != nullptr)
        return stdin_source;
    return database_source;
}

} // namespace paneldb
} // namespace halvo

using halvo::paneldb::mail_data;

// ---------------------------------------------------------------- lookups ---

extern "C" int panel_db_query_list(MYSQL *connection, const char *statement, char ***rows)
{
    *rows = nullptr;
    halvo::paneldb::ConnectionScope scope(connection);
    if (scope.get() == nullptr) {
        halvo_log(LOG_ERR, "Unable to connect to mysql database");
        return -1;
    }
    return halvo::paneldb::to_list(halvo::paneldb::read_first_column(scope.get(), statement), rows);
}

extern "C" int get_domain_aliases(MYSQL *connection, char ***aliases, const char *domain)
{
    return halvo::paneldb::to_list(mail_data().domainAliases(connection, domain), aliases);
}

extern "C" int get_domain_mailnames(MYSQL *connection, char ***mailnames, const char *domain)
{
    return halvo::paneldb::to_list(mail_data().domainMailnames(connection, domain), mailnames);
}

extern "C" int get_mailname_aliases(MYSQL *connection, char ***aliases, const char *mailname,
                                    const char *domain)
{
    return halvo::paneldb::to_list(mail_data().mailnameAliases(connection, mailname, domain), aliases);
}

extern "C" int get_domain_by_alias(MYSQL *connection, char **domain, const char *alias)
{
    const halvo::paneldb::LookupRows answer = mail_data().domainByAlias(connection, alias);
    *domain = answer.rows.empty() ? nullptr : halvo::paneldb::copy_text(answer.rows.front());
    return answer.failed ? -1 : 0;
}

std::vector<std::string> domainAliasList(const std::string &domain)
{
    halvo::paneldb::MailData &source = mail_data();
    return halvo::paneldb::list_form(source.domainAliases(nullptr, domain.c_str()), source,
                                     halvo::paneldb::kDomainAliases, domain.c_str());
}

std::vector<std::string> halvo::paneldb::domainMailnames(const std::string &domain)
{
    MailData &source = mail_data();
    return list_form(source.domainMailnames(nullptr, domain.c_str()), source, kDomainMailnames, domain.c_str());
}

std::vector<std::string> halvo::paneldb::mailnameAliases(const std::string &mailname, const std::string &domain)
{
    MailData &source = mail_data();
    return list_form(source.mailnameAliases(nullptr, mailname.c_str(), domain.c_str()), source, kMailnameAliases,
                     mailname.c_str(), domain.c_str());
}
