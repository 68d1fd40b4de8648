/*
 * Turns a run of the restorer into text that a test can compare. The bind functions fill the slots
 * of an EntitiesRestorer with lambdas that append to a shared Calls vector, and runRestorer builds
 * both objects in a child process, lets the caller bind, runs the restorer and returns the sorted
 * lines with the child's output. Slots have to be bound before run() and the vector has to outlive
 * them. TableAway changes the database around such a run, so it must be alive before the child
 * starts.
 */
#ifndef HALVO_TOOLS_MXREBUILD_RESTORE_TESTS_RESTORER_SUPPORT_H
#define HALVO_TOOLS_MXREBUILD_RESTORE_TESTS_RESTORER_SUPPORT_H

// Test support for the restorer: slots bound to functions that record each
// call as one line, and a run in a forked child (the progress flag is
// process-wide) that gives back its stdout, stderr and the recorded calls.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/panel_db_support.h"
#include "tools/mxrebuild/restore/EntitiesRestorer.h"

namespace restore_test {

using halvo::mail::restore::EntitiesRestorer;
using Calls = std::vector<std::string>;

// Gives flags one fixed spelling, so "domain example.com 1" means the slot was called with true.
inline std::string yes(bool value)
{
    return value ? "1" : "0";
}

// The lambdas keep a reference to calls, so it must live as long as the slots can be called.
inline void bindEntitySlots(EntitiesRestorer& r, Calls& calls)
{
    using S = const std::string&;
    r.onDomain = [&calls](S d, bool off) { calls.push_back("domain " + d + " " + yes(off)); };
    r.onDomainAlias = [&calls](S d, S a, bool off) { calls.push_back("alias " + d + " " + a + " " + yes(off)); };
    // The type is written as its number. The brackets keep an empty text visible, as "[]" at the
    // end of the line.
    r.onDomainCatchall = [&calls](S d, halvo::mail::restore::DomainCatchallType t, S text) {
        calls.push_back("catchall " + d + " " + std::to_string(t) + " [" + text + "]");
    };
    // The slot receives the domain before the mailname, while the line puts them in address order.
    r.onMailname = [&calls](S d, S m) { calls.push_back("mailname " + m + "@" + d); };
    r.onMailAlias = [&calls](S d, S m, S a) { calls.push_back("mailalias " + m + "@" + d + " " + a); };
    r.onMailGroupMember = [&calls](S d, S m, S a) { calls.push_back("member " + m + "@" + d + " " + a); };
    r.onMailForwarding = [&calls](S d, S m, S a) { calls.push_back("forward " + m + "@" + d + " [" + a + "]"); };
    r.onMailbox = [&calls](S d, S m, bool has) { calls.push_back("mailbox " + m + "@" + d + " " + yes(has)); };
    r.onMailboxQuota = [&calls](S d, S m, std::int64_t q) {
        calls.push_back("quota " + m + "@" + d + " " + std::to_string(q));
    };
    r.onWhitelistNetwork = [&calls](S a, unsigned bits) {
        calls.push_back("whitelist " + a + "/" + std::to_string(bits));
    };
    r.onBlacklistedDomain = [&calls](S d) { calls.push_back("blacklist " + d); };
}

// Touches none of the slots that bindEntitySlots sets, so both can be applied to one restorer and
// record into the same vector.
inline void bindSettingsSlots(EntitiesRestorer& r, Calls& calls)
{
    // Each zone has its own brackets, so a list holding one empty zone reads "rbl []" while an
    // empty list would read just "rbl".
    r.onRblServers = [&calls](const std::vector<std::string>& zones) {
        std::string text = "rbl";
        for (const std::string& zone : zones)
            text += " [" + zone + "]";
        calls.push_back(text);
    };
    r.onSubmission = [&calls](bool on) { calls.push_back("submission " + yes(on)); };
    r.onMessageSizeLimit = [&calls](std::int64_t bytes) { calls.push_back("size " + std::to_string(bytes)); };
    // The order is type, SMTP flag, POP flag, lock time: "relay 2 0 1 30" is type 2 with SMTP off,
    // POP on and a lock time of 30.
    r.onRelayOptions = [&calls](halvo::mail::restore::MailRelayType t, bool smtp, bool pop, std::int16_t lock) {
        calls.push_back("relay " + std::to_string(t) + " " + yes(smtp) + " " + yes(pop) + " " +
                        std::to_string(lock));
    };
    r.onShortNames = [&calls](bool on) { calls.push_back("shortnames " + yes(on)); };
    r.onOverQuotaRejection = [&calls](bool reject, bool permanent) {
        calls.push_back("overquota " + yes(reject) + " " + yes(permanent));
    };
}

struct RestoreRun {
    std::string out;
    std::string err;
    std::string calls;  // one line per call, sorted; or "run failed: <message>"
    int status = -1;
};

// Runs the restorer in a child with HALVO_INSTALLER_DEBUG set to debug (or
// unset for null); bind prepares its slots.
inline RestoreRun runRestorer(const char* debug, const std::function<void(EntitiesRestorer&, Calls&)>& bind)
{
    // The lambda works on the child's copy of memory, so the environment change does not reach the
    // test process, and the recorded calls come back only through the returned string.
    const paneldb_test::ChildRun child = paneldb_test::run_child(paneldb_test::Stdin::Closed, "", [&] {
        if (debug != nullptr)
            setenv("HALVO_INSTALLER_DEBUG", debug, 1);
        else
            unsetenv("HALVO_INSTALLER_DEBUG");
        // Declared before the restorer so that it is destroyed after it; the slots refer to it.
        Calls calls;
        EntitiesRestorer restorer;
        bind(restorer, calls);
        try {
            restorer.run();
        } catch (const std::exception& error) {
            // The message replaces the whole record: calls made before the exception are dropped.
            return std::string("run failed: ") + error.what();
        }
        // Sorting makes the comparison independent of the order in which the stages run, so
        // expected texts must list their lines in sorted order. A repeated call still shows as a
        // repeated line.
        std::sort(calls.begin(), calls.end());
        std::string text;
        for (const std::string& call : calls)
            text += call + "\n";
        return text;
    });
    return RestoreRun{child.out, child.err, child.result, child.status};
}

// Renames a table away for the scope, so that its queries fail.
class TableAway {
public:
    // The name goes into the SQL unquoted, so it must be a plain table name.
    explicit TableAway(const std::string& table) : table_(table)
    {
        paneldb_test::sql("RENAME TABLE " + table_ + " TO " + table_ + "_away");
    }
    // Runs also when a failed assertion leaves the test early, so the table gets its name back for
    // the tests that follow.
    ~TableAway() { paneldb_test::sql("RENAME TABLE " + table_ + "_away TO " + table_); }

private:
    std::string table_;
};

}  // namespace restore_test

#endif
