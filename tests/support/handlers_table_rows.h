// The rows of handlers.db read straight through SQLite, for tests that
// compare the whole table a call or a command left behind.
#ifndef HALVO_TESTS_SUPPORT_HANDLERS_TABLE_ROWS_H
#define HALVO_TESTS_SUPPORT_HANDLERS_TABLE_ROWS_H

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mail/handlersdb/handlers_db.h"

// A column's text, "NULL" for a null value.
inline std::string handlers_column(sqlite3_stmt *statement, int index)
{
    const unsigned char *text = sqlite3_column_text(statement, index);
    return text != nullptr ? reinterpret_cast<const char *>(text) : "NULL";
}

// Every row of the table as "address name queue type priority executable
// context protected enabled", sorted.
inline std::vector<std::string> handlers_table_rows(const char *path = HANDLERS_DB_DEFAULT_PATH)
{
    std::vector<std::string> rows;
    sqlite3 *database = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path, &database, SQLITE_OPEN_READONLY, nullptr)) << path;
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(database,
                                            "SELECT address, name, queue, type, priority, executable, context, "
                                            "protected, enabled FROM handlers ORDER BY address, name, queue, type",
                                            -1, &statement, nullptr));
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int index = 0; index < 9; ++index)
            row += (index ? " " : "") + handlers_column(statement, index);
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return rows;
}

#endif
