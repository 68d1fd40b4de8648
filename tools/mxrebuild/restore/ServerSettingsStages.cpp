// The settings readers and the restorer's server-settings stages.

#include "tools/mxrebuild/restore/ServerSettings.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include "tools/mxrebuild/restore/EntitiesRestorer.h"
#include "tools/mxrebuild/restore/RestoreStages.h"

namespace halvo {
namespace mail {
namespace restore {

using mysql::Connection;
using mysql::EscapeMode;
using mysql::Field;
using mysql::Row;

namespace {

// Reads single settings out of two tables and hands them, converted, to the restorer's handlers.
// miscRow and serviceNodeRow build a statement on the connection and firstValue sends it straight
// away, so no second statement may be started in between. orNull and flag take one of these two
// readers as a function pointer and add the handling of a database failure, while miscValue and
// serviceNodeValue call the readers directly and let mError through. The stages at the end turn
// the texts into flags, sizes and relay options; most failures there end in a default, a few in no
// handler call.
const char kSettingsWarning[] = "Warning: MySQL Error on Mail Authentication Type query: ";

// The column of the statement's first row into value; false without row.
bool firstValue(Connection& connection, const char* column, Field& value)
{
    // Sends what the caller has built on the connection. Without a row, value is left as the
    // caller made it, which is how the readers come to give a null Field.
    mysql::Result result = connection.query();
    Row row;
    if (!result.fetchRow(row))
        return false;
    value = row.field(column);
    return true;
}

bool miscRow(Connection& connection, const std::string& name, Field& value)
{
    connection << "SELECT    val  FROM misc    WHERE param='" << EscapeMode::Value << name << "'";
    return firstValue(connection, "val", value);
}

bool serviceNodeRow(Connection& connection, const std::string& name, Field& value)
{
    connection << "SELECT    value  FROM ServiceNodeConfiguration    WHERE name='" << EscapeMode::Value << name
               << "' AND serviceNodeId=1 AND section='mailServer'";
    return firstValue(connection, "value", value);
}

using RowReader = bool (*)(Connection&, const std::string&, Field&);

Field orNull(RowReader reader, Connection& connection, const std::string& name)
{
    Field value;
    try {
        // The reader's answer can be dropped here: without a row value is still the null Field it
        // began as.
        reader(connection, name, value);
    } catch (const mysql::mError& error) {
        warning(kSettingsWarning + std::string(error.what()) + ", ignored");
        return Field();
    }
    return value;
}

// Whether the first row's value is "true"; the fallback without row or
// after a failure.
bool flag(RowReader reader, Connection& connection, const std::string& name, bool fallback)
{
    Field value;
    try {
        // Unlike orNull this needs the reader's answer, because no row gives the fallback while a
        // row decides by itself: a stored text other than "true" gives false even where the
        // fallback is true.
        if (!reader(connection, name, value))
            return fallback;
    } catch (const mysql::mError& error) {
        warning(kSettingsWarning + std::string(error.what()) + ", ignored");
        return fallback;
    }
    return value == "true";
}

}  // namespace

Field miscValue(Connection& connection, const std::string& name)
{
    Field value;
    // An mError leaves from here to the caller, so a stage that uses this form has to catch it or
    // be ended by it.
    miscRow(connection, name, value);
    return value;
}

Field miscValueOrNull(Connection& connection, const std::string& name)
{
    return orNull(miscRow, connection, name);
}

bool miscFlag(Connection& connection, const std::string& name, bool fallback)
{
    return flag(miscRow, connection, name, fallback);
}

Field serviceNodeValue(Connection& connection, const std::string& name)
{
    Field value;
    serviceNodeRow(connection, name, value);
    return value;
}

Field serviceNodeValueOrNull(Connection& connection, const std::string& name)
{
    return orNull(serviceNodeRow, connection, name);
}

bool serviceNodeFlag(Connection& connection, const std::string& name, bool fallback)
{
    return flag(serviceNodeRow, connection, name, fallback);
}

// The handler is called with one empty item when the flag is off, missing or could not be read.
// When the flag is on but the server list cannot be read, the handler is not called at all.
void EntitiesRestorer::rblCycle(Connection& connection)
{
    std::string servers;
    if (serviceNodeFlag(connection, "rbl", false)) {
        try {
            servers = serviceNodeValue(connection, "rbl_server");
        } catch (const mysql::mError& error) {
            warning("Warning: MySQL Error on RBL Servers query: " + std::string(error.what()) + ", ignored");
            return;
        }
    }
    // Every separator ends an item: adjacent ones give empty items, and an
    // empty text gives one empty item.
    std::vector<std::string> zones;
    // Each separator counts alone: "zen.example, bl.example" gives "zen.example", "" and
    // "bl.example", as the comma and the blank after it both end an item. The receiver has to pass
    // over the empty ones.
    boost::split(zones, servers, boost::is_any_of(" \t;,"));
    onRblServers(zones);
}

void EntitiesRestorer::submissionStage(Connection& connection)
{
    // A failed query counts as off after its warning, so the handler is called in that case too.
    onSubmission(serviceNodeFlag(connection, "message_submission", false));
}

void EntitiesRestorer::messageSizeCycle(Connection& connection)
{
    const Field value = serviceNodeValueOrNull(connection, "ml_size");
    // A missing row and a failed query both end here without a call of onMessageSizeLimit.
    if (value.null)
        return;
    // The limit is stored in KiB; one that overflows 64 bits in bytes is
    // refused like any other value that is no number.
    const std::int64_t most = std::numeric_limits<std::int64_t>::max() / 1024;
    std::int64_t kibibytes = 0;
    bool valid = true;
    try {
        kibibytes = toInt64(value);
    } catch (const boost::bad_lexical_cast&) {
        valid = false;
    }
    // Checked before the multiplication below, because signed overflow is undefined. The quotient
    // is 9007199254740991, and that many KiB still fit in 64 bits as bytes. Negative values within
    // the range go on to the handler.
    if (!valid || kibibytes > most || kibibytes < -most) {
        warning("Warning: invalid Maximal Message Size " + value + " stored in Halvo DB, ignored");
        return;
    }
    if (debugProgress)
        std::clog << " " << kibibytes << "KiB \n";
    // A stored 1024 is handed on as 1048576 bytes.
    onMessageSizeLimit(kibibytes * 1024);
}

namespace {

// True when the disable flag is stored and reads as 0; an unreadable value
// is the warning "<warningStart><value>' stored in Halvo DB, ignored".
bool notDisabled(const Field& value, const char* warningStart)
{
    // An empty text gives false without a warning, so the login method stays off unless its
    // disable flag is expressly stored as 0.
    if (value.empty())
        return false;
    try {
        return toInt(value) == 0;
    } catch (const boost::bad_lexical_cast&) {
        warning(warningStart + value + "' stored in Halvo DB, ignored");
        return false;
    }
}

}  // namespace

// Ends in one onRelayOptions call with the relay type, SMTP authentication, POP authentication and
// the lock time. The relay setting itself is read with the form that throws, so a database failure
// there leaves the stage before that call.
void EntitiesRestorer::relayOptionsStage(Connection& connection)
{
    const std::string relay = serviceNodeValue(connection, "relay");
    if (relay == "closed") {
        onRelayOptions(RelayClosed, false, false, 30);
        return;
    }
    if (relay == "open") {
        onRelayOptions(RelayOpen, false, false, 30);
        return;
    }
    // Reached after "closed" and "open" are ruled out: a text that is none of the three known ones
    // gives authenticated relaying with SMTP authentication alone, and the disable flags are not
    // read.
    if (relay != "auth") {
        onRelayOptions(RelayAuth, true, false, 30);
        return;
    }
    const bool smtpAuthentication = notDisabled(serviceNodeValueOrNull(connection, "disable_smtp_auth"),
                                                "Warning: invalid SMTP Auth Disable flag value '");
    const bool popAuthentication = notDisabled(serviceNodeValueOrNull(connection, "disable_pop_auth"),
                                               "Warning: invalid POP3 Auth Disable flag value '");
    // Stays 30 when POP authentication is off, as the stored time is then not read, and when the
    // stored text does not convert, as the assignment below is then skipped.
    std::int16_t lockTime = 30;
    if (popAuthentication) {
        const Field value = serviceNodeValueOrNull(connection, "poplock_time");
        try {
            lockTime = toInt16(value);
        } catch (const boost::bad_lexical_cast&) {
            warning("Warning: invalid POP3 lock time value " + value + " stored in Halvo DB, ignored");
        }
    }
    onRelayOptions(RelayAuth, smtpAuthentication, popAuthentication, lockTime);
}

void EntitiesRestorer::shortNamesStage(Connection& connection)
{
    // Another text, a missing row and a failed query all give false.
    onShortNames(miscValueOrNull(connection, "allow_short_pop3_names") == "enabled");
}

// The two flags are read and handed on independently, so a stored "false" for rejecting together
// with a "true" for the permanent failure reaches the handler as false, true. Without rows it gets
// true, false.
void EntitiesRestorer::overQuotaStage(Connection& connection)
{
    const bool permanent = miscFlag(connection, "reject_mail_when_overquota_with_permfail", false);
    const bool reject = miscFlag(connection, "reject_mail_when_overquota", true);
    onOverQuotaRejection(reject, permanent);
}

}  // namespace restore
}  // namespace mail
}  // namespace halvo
