#include "tools/mxrebuild/restore/RestoreStages.h"

#include <iostream>
#include <new>
#include <ostream>

#include <boost/lexical_cast.hpp>

#include "foundation/errors/ErrorStream.h"
#include "tools/mxrebuild/restore/EntitiesRestorer.h"

namespace halvo {
namespace mail {
namespace restore {

bool debugProgress = false;

void warning(const std::string& text)
{
    utilityErrorStream << text << std::endl;
}

void stageFailed(const std::string& label, const std::string& message)
{
    (debugProgress ? std::clog : std::cerr) << label << " failed (" << message << "), ignored\n";
}

bool simpleStage(const std::string& label, const std::function<void()>& body)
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

bool cycleStage(const std::string& label, const std::function<void()>& body)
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

unsigned long rowFaults()
{
    return faults;
}

int toInt(const mysql::Field& field)
{
    return boost::lexical_cast<int>(static_cast<const std::string&>(field));
}

std::int16_t toInt16(const mysql::Field& field)
{
    return boost::lexical_cast<std::int16_t>(static_cast<const std::string&>(field));
}

std::int64_t toInt64(const mysql::Field& field)
{
    return boost::lexical_cast<std::int64_t>(static_cast<const std::string&>(field));
}

std::uint64_t toId(const mysql::Field& field)
{
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
        throw boost::bad_lexical_cast();
    return boost::lexical_cast<std::uint64_t>(static_cast<const std::string&>(field));
}

}  // namespace restore
}  // namespace mail
}  // namespace halvo
