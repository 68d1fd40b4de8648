#include "tools/mxrebuild/restore/RestoreStages.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <new>
#include <ostream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "foundation/errors/ErrorStream.h"
#include "foundation/syslib/panel_db.h"
#include "tools/mxrebuild/restore/EntitiesRestorer.h"

namespace halvo {
namespace mail {
namespace restore {

bool debugProgress = false;

void warning(const std::string& text)
{
    utilityErrorStream << text << std::endl;
}

std::string StageLabel::text() const
{
    std::string text(begin_);
    if (name_ != nullptr)
        text += *name_;
    if (domain_ != nullptr)
        text.append(1, '@').append(*domain_);
    return text;
}

std::ostream& operator<<(std::ostream& out, const StageLabel& label)
{
    return out << label.text();
}

void stageFailed(const StageLabel& label, const std::string& message)
{
    (debugProgress ? std::clog : std::cerr) << label << " failed (" << message << "), ignored\n";
}

bool simpleStage(const StageLabel& label, const std::function<void()>& body)
{
    if (debugProgress)
        std::clog << label << "...";
    try {
        body();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        if (debugProgress)
            std::clog << " failed (" << error.what() << "), ignored\n";
        else
            std::cerr << label << " failed (" << error.what() << "), ignored\n";
        return false;
    }
    if (debugProgress)
        std::clog << " done\n";
    return true;
}

bool cycleStage(const StageLabel& label, const std::function<void()>& body)
{
    if (debugProgress)
        std::clog << label << ":\n";
    try {
        body();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        stageFailed(label, error.what());
        return false;
    }
    if (debugProgress)
        std::clog << label << " done\n";
    return true;
}

namespace {

unsigned long faults = 0;

bool sendQuery(mysql::Connection& connection, const std::string& cycle, mysql::Result& result)
{
    try {
        result = connection.query();
        return true;
    } catch (const mysql::mError& error) {
        ++faults;
        warning("Warning: MySQL Query error on " + cycle + ": " + error.what() + ", ignored");
        return false;
    }
}

// mysql::Result::fetchRow with a fetch failure turned into its warning;
// fetched is false then.
bool fetchRow(mysql::Result& result, const std::string& cycle, mysql::Row& row, bool& fetched)
{
    try {
        fetched = result.fetchRow(row);
        return true;
    } catch (const mysql::mError& error) {
        ++faults;
        warning("Warning: MySQL Fetch Row Error on " + cycle + error.what() + ", row ignored");
        fetched = false;
        return false;
    }
}

}  // namespace

void forEachRow(mysql::Connection& connection, const std::string& cycle,
                const std::function<void(const mysql::Row&)>& body, const std::function<void()>& fetchFailed)
{
    mysql::Result result(nullptr, nullptr);
    if (!sendQuery(connection, cycle, result))
        return;
    mysql::Row row;
    for (;;) {
        bool fetched;
        if (!fetchRow(result, cycle, row, fetched)) {
            if (fetchFailed)
                fetchFailed();
            continue;
        }
        if (!fetched)
            return;
        body(row);
    }
}

bool firstRow(mysql::Connection& connection, const std::string& cycle, mysql::Row& row)
{
    mysql::Result result(nullptr, nullptr);
    if (!sendQuery(connection, cycle, result))
        return false;
    bool fetched;
    return fetchRow(result, cycle, row, fetched) && fetched;
}

namespace {

// What tableGroup finds out once per whole-table read: whether its groups
// serve the look-up of a key by its number (every key is a decimal number
// in its shortest form, so that the key of a number's digits is the one
// key the number matches, and its column names are distinct).
struct ReadIndex {
    const paneldb::RowGroups* read;
    bool usable;
    // The row that tableRows hands over, its fields made once for all the
    // calls of the read (a restore makes one for every mailname) and found
    // by column, and whether a call is using it.
    mysql::Row row = {};
    std::vector<mysql::Field*> rowFields = {};
    bool rowInUse = false;
};

// The indexes of the reads of the current shared connection; the reads end
// with it (forgetTableReads).
std::vector<std::unique_ptr<ReadIndex>> readIndexes;

ReadIndex& indexOf(const paneldb::RowGroups* read)
{
    for (const std::unique_ptr<ReadIndex>& index : readIndexes)
        if (index->read == read)
            return *index;
    std::unique_ptr<ReadIndex> index(new ReadIndex{read, read->decimalKeys});
    for (std::size_t column = 0; column < read->columns.size(); column++)
        for (std::size_t other = column + 1; other < read->columns.size(); other++)
            if (read->columns[column] == read->columns[other])
                index->usable = false;
    readIndexes.push_back(std::move(index));
    return *readIndexes.back();
}

// The key's group of the whole-table read; false when the read is not at
// hand or cannot be used for exact matches.
bool tableGroup(const std::string& tableStatement, std::uint64_t key, const paneldb::RowGroups*& read,
                const paneldb::CachedGroup*& group, ReadIndex** found = nullptr)
{
    read = paneldb::panel_db_grouped_rows(tableStatement);
    if (read == nullptr)
        return false;
    ReadIndex& index = indexOf(read);
    if (found != nullptr)
        *found = &index;
    if (!index.usable)
        return false;
    char digits[20];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, key);
    const auto place = read->groups.find(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    group = place != read->groups.end() ? &place->second : nullptr;
    return true;
}

// The row's fields of the read's columns, by column (made where missing).
// Fields of other names stay.
std::vector<mysql::Field*> fieldsOf(const paneldb::RowGroups& read, mysql::Row& row)
{
    std::vector<mysql::Field*> fields;
    fields.reserve(read.columns.size());
    for (const std::string& column : read.columns)
        fields.push_back(&row[column]);
    return fields;
}

// Sets the fields to the values, in place: one row serves all rows of a
// read.
void toFields(const paneldb::CachedRow& values, const std::vector<mysql::Field*>& fields)
{
    for (std::size_t column = 0; column < values.size(); column++) {
        mysql::Field& field = *fields[column];
        field.assign(values[column].data, values[column].size);
        field.null = values[column].null;
    }
}

bool sameRow(const paneldb::CachedRow& a, const paneldb::CachedRow& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t column = 0; column < a.size(); column++)
        if (a[column].null != b[column].null || a[column].text() != b[column].text())
            return false;
    return true;
}

// Hands body the rows of the groups, in the read's own row unless a body of
// a call for the same read asks again; its fields are all of the read's
// columns, set anew each row.
template <class Groups>
void handRows(ReadIndex& index, const Groups& groups, const std::function<void(const mysql::Row&)>& body)
{
    const paneldb::RowGroups& read = *index.read;
    const bool shared = !index.rowInUse;
    mysql::Row own;
    std::vector<mysql::Field*> ownFields;
    if (!shared)
        ownFields = fieldsOf(read, own);
    else if (index.rowFields.size() != read.columns.size())
        index.rowFields = fieldsOf(read, index.row);
    mysql::Row& row = shared ? index.row : own;
    const std::vector<mysql::Field*>& fields = shared ? index.rowFields : ownFields;
    struct RowUse {
        bool& inUse;
        const bool before;
        ~RowUse() { inUse = before; }
    } use{index.rowInUse, index.rowInUse};
    index.rowInUse = true;
    groups([&](const paneldb::CachedRow& values) {
        toFields(values, fields);
        body(row);
    });
}

}  // namespace

bool tableRows(const std::string& tableStatement, std::uint64_t key,
               const std::function<void(const mysql::Row&)>& body)
{
    const paneldb::RowGroups* read = nullptr;
    const paneldb::CachedGroup* group = nullptr;
    ReadIndex* index = nullptr;
    if (!tableGroup(tableStatement, key, read, group, &index))
        return false;
    if (group == nullptr)
        return true;
    handRows(
        *index,
        [group](const auto& hand) {
            for (const paneldb::CachedRow values : *group)
                hand(values);
        },
        body);
    return true;
}

bool everyTableRow(const std::string& tableStatement, const std::function<void(const mysql::Row&)>& body)
{
    const paneldb::RowGroups* read = paneldb::panel_db_grouped_rows(tableStatement);
    if (read == nullptr)
        return false;
    ReadIndex& index = indexOf(read);
    if (!index.usable)
        return false;
    handRows(
        index,
        [read](const auto& hand) {
            for (const auto& group : read->groups)
                for (const paneldb::CachedRow values : group.second)
                    hand(values);
        },
        body);
    return true;
}

TableFirstRow tableFirstRow(const std::string& tableStatement, std::uint64_t key, mysql::Row& row,
                            FirstRowOrder order)
{
    const paneldb::RowGroups* read = nullptr;
    const paneldb::CachedGroup* group = nullptr;
    if (!tableGroup(tableStatement, key, read, group))
        return RowsUnknown;
    if (group == nullptr || group->empty())
        return RowsNone;
    if (order == FirstInUnfixedOrder)
        for (const paneldb::CachedRow other : *group)
            if (!sameRow(group->front(), other))
                return RowsUnknown;
    row.clear();
    toFields(group->front(), fieldsOf(*read, row));
    return RowsFound;
}

void forgetTableReads()
{
    readIndexes.clear();
}

unsigned long rowFaults()
{
    return faults;
}

namespace {

template <class Number>
Number converted(const mysql::Field& field)
{
    try {
        return boost::lexical_cast<Number>(static_cast<const std::string&>(field));
    } catch (const boost::bad_lexical_cast&) {
        throw UnreadableValue();
    }
}

}  // namespace

int toInt(const mysql::Field& field)
{
    return converted<int>(field);
}

std::int16_t toInt16(const mysql::Field& field)
{
    return converted<std::int16_t>(field);
}

std::int64_t toInt64(const mysql::Field& field)
{
    return converted<std::int64_t>(field);
}

std::uint64_t toId(const mysql::Field& field)
{
    // Decimal digits alone, read as a number that must fit: the ids of a
    // restore's every mailname pass here.
    std::uint64_t id = 0;
    const char* const end = field.data() + field.size();
    const std::from_chars_result read = std::from_chars(field.data(), end, id);
    if (field.empty() || field[0] < '0' || field[0] > '9' || read.ec != std::errc() || read.ptr != end)
        throw UnreadableValue();
    return id;
}

}  // namespace restore
}  // namespace mail
}  // namespace halvo
