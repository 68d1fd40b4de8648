#ifndef HALVO_TOOLS_MXREBUILD_RESTORE_RESTORESTAGES_H
#define HALVO_TOOLS_MXREBUILD_RESTORE_RESTORESTAGES_H

// The output forms and row loops that every stage of the restorer shares.
// A stage failure is any standard exception but std::bad_alloc, which always
// passes on.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "foundation/errors/Error.h"
#include "tools/mxrebuild/mysql/cpp_mysql.h"

namespace halvo {
namespace mail {
namespace restore {

// One "Warning: ..." line on the process-wide error stream, flushed.
void warning(const std::string& text);

// A stage's label, put together only when it is written: a text, or a
// fixed beginning followed by a name, or by a mailname's address
// "<mailname>@<domain>". The stages of every mailname of a restore are
// labelled, and their labels are seldom written. It refers to its texts, so
// it is made as an argument of the stage's call and lives no longer.
class StageLabel {
public:
    StageLabel(const char* text) : begin_(text) {}
    StageLabel(const std::string& text) : name_(&text) {}
    StageLabel(const char* begin, const std::string& name) : begin_(begin), name_(&name) {}
    StageLabel(const char* begin, const std::string& mailname, const std::string& domain)
        : begin_(begin), name_(&mailname), domain_(&domain)
    {
    }

    std::string text() const;
    friend std::ostream& operator<<(std::ostream& out, const StageLabel& label);

private:
    const char* begin_ = "";
    const std::string* name_ = nullptr;
    const std::string* domain_ = nullptr;
};

// "<label>..." before and " done" after the body, or the failure line;
// false after a failure.
bool simpleStage(const StageLabel& label, const std::function<void()>& body);
// "<label>:" before and "<label> done" after the body, or the failure line;
// false after a failure.
bool cycleStage(const StageLabel& label, const std::function<void()>& body);
// "<label> failed (<message>), ignored": to std::clog while progress is
// shown, else to std::cerr.
void stageFailed(const StageLabel& label, const std::string& message);

// Sends the statement built on connection and hands every row to body. A
// failed query is a warning and no row; a row that cannot be fetched is a
// warning (then fetchFailed, when given) and the loop goes on. Exceptions of
// body leave the loop.
void forEachRow(mysql::Connection& connection, const std::string& cycle,
                const std::function<void(const mysql::Row&)>& body,
                const std::function<void()>& fetchFailed = nullptr);
// Sends the statement built on connection and fetches its first row into
// row: false when there is none, or after the warning of a failed query or
// fetch.
bool firstRow(mysql::Connection& connection, const std::string& cycle, mysql::Row& row);

// Hands body the rows that a statement for one key would give, from one
// read of the whole table shared by the run (panel_db_grouped_rows):
// tableStatement selects the key column first, then the columns of the
// per-key statement, in the order the per-key statement gives them. False,
// without a row, when that read is not at hand, or its keys or columns could
// compare otherwise than the per-key statement does; the caller then sends
// its own statement. The row handed over is valid only during its call.
bool tableRows(const std::string& tableStatement, std::uint64_t key,
               const std::function<void(const mysql::Row&)>& body);
// Hands body every row of the whole-table read, key by key: false, without a
// row, where tableRows would be.
bool everyTableRow(const std::string& tableStatement, const std::function<void(const mysql::Row&)>& body);

// What the first row of a statement for one key is, from the whole-table
// read: RowsNone when there is no row, RowsFound (row filled) when every row
// of the key is the same, RowsUnknown when the read is not at hand or the
// first row depends on an order the server does not fix. With
// FirstInTableOrder the whole-table read orders each key's rows as the
// statement for one key gives them, and its first row tells whatever the
// others are.
enum TableFirstRow { RowsUnknown, RowsNone, RowsFound };
enum FirstRowOrder { FirstInUnfixedOrder, FirstInTableOrder };
TableFirstRow tableFirstRow(const std::string& tableStatement, std::uint64_t key, mysql::Row& row,
                            FirstRowOrder order = FirstInUnfixedOrder);

// Forgets what tableRows and tableFirstRow learnt of the whole-table reads:
// to be called whenever the shared connection, and with it its reads, ends
// or begins.
void forgetTableReads();

// How many queries and row fetches have failed (with their warnings) in
// this process so far.
unsigned long rowFaults();

// A column's text that is not the number it should be. It skips the item
// that carries it, with the message of that item's stage, but leaves the
// tables of the item's slots complete: the item would be skipped on every
// run, unlike one that a failed read lost.
class UnreadableValue : public boost::bad_lexical_cast, public ErrorFamily {
};

// Strict conversions of a column's text (an optional sign and decimal
// digits, nothing else); UnreadableValue when it is none.
int toInt(const mysql::Field& field);
std::int16_t toInt16(const mysql::Field& field);
std::int64_t toInt64(const mysql::Field& field);
// A row id: decimal digits only, so that it can go into a statement as a
// number.
std::uint64_t toId(const mysql::Field& field);

}  // namespace restore
}  // namespace mail
}  // namespace halvo

#endif
