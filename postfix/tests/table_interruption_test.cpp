// Whole rewrites that are cut short: by a full disk (a small tmpfs on the
// maps directory) and by kill -9 of the rewriting process group, as a
// service manager or timeout(1) does it, at several moments of a batch
// flush of three tables. Postfix must then meet each table either with all
// of its old records or with all of its new ones, as "postmap -s" shows it.

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FSError.h"
#include "foundation/errors/PostfixErrors.h"
#include "postfix/Postmap.h"
#include "postfix/RecordCache.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail::postfix;
using namespace postmap_test;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Records;
typedef std::vector<std::string> Lines;

const std::string kTables[] = {kVirtual, kVirtualDomains, kVmailbox};

// count records of one table; `generation` tells the old set from the new.
Records makeRecords(const std::string& tableSpec, int count, const std::string& generation)
{
    Records records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "user%06d@domain%02d.example", i, i % 50);
        if (tableSpec == kVirtualDomains)
            std::snprintf(key, sizeof key, "domain%06d.example", i);
        records.emplace_back(key, generation + std::to_string(i) + "@mail.example");
    }
    return records;
}

// The records as dump() shows them.
Lines dumpLines(const Records& records)
{
    Lines lines;
    for (const auto& record : records)
        lines.push_back(record.first + "\t" + record.second);
    std::sort(lines.begin(), lines.end());
    return lines;
}

enum Generation { OLD, NEW };

struct TableSets {
    Records old[3];
    Records fresh[3];
};

// Which set the table holds: "old", "new", or what else it is.
std::string heldSet(int table, const TableSets& sets)
{
    Lines held;
    try {
        held = dump(kTables[table]);
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
    if (held == dumpLines(sets.old[table]))
        return "old";
    if (held == dumpLines(sets.fresh[table]))
        return "new";
    return std::to_string(held.size()) + " records of neither set";
}

std::vector<std::string> heldSets(const TableSets& sets)
{
    std::vector<std::string> result;
    for (int table = 0; table < 3; ++table)
        result.push_back(heldSet(table, sets));
    return result;
}

std::vector<std::string> expectedSets(const std::vector<Generation>& generations)
{
    std::vector<std::string> result;
    for (Generation generation : generations)
        result.push_back(generation == OLD ? "old" : "new");
    return result;
}

// Writes the old tables, then flushes the new ones in one batch, as
// mxrebuild does: whole rewrites in the order virtual, virtual_domains,
// vmailbox.
void writeOld(const TableSets& sets)
{
    for (int table = 0; table < 3; ++table)
        rewriteTable(kTables[table], sets.old[table].begin(), sets.old[table].end());
}

void flushNew(const TableSets& sets)
{
    RecordCache cache = {false, false};
    for (int table = 0; table < 3; ++table)
        cache.addRecordsFromVector(kTables[table], sets.fresh[table].begin(), sets.fresh[table].end());
    cache.flush();
}

const std::vector<std::string> kDatabasesOnly = {"virtual.db", "virtual_domains.db", "vmailbox.db"};

// A tmpfs of the given size on the maps directory while the object lives.
class SmallMapDir {
public:
    explicit SmallMapDir(const std::string& size)
    {
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", kMapDir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("mount of a tmpfs on the maps directory failed");
    }
    ~SmallMapDir() { ::umount2(kMapDir.c_str(), MNT_DETACH); }

    SmallMapDir(const SmallMapDir&) = delete;
    SmallMapDir& operator=(const SmallMapDir&) = delete;
};

class TableInterruptionTest : public MapDirTest {};

// Each new table fits the 4 MiB tmpfs or not, by its text or by its
// database (of some 50 bytes a record as text and twice that as database);
// the old tables are small. The flush fails on the first table that does
// not fit: the tables before it are new, that one and the later ones old,
// and nothing of the failed rewrite is left behind.
TEST_F(TableInterruptionTest, FullDiskLeavesEachTableOldOrNew)
{
    struct Case {
        const char* name;
        int counts[3];
        bool textFails;
        std::vector<Generation> left;
    };
    const Case cases[] = {
        {"the text of virtual does not fit", {100000, 50, 1000}, true, {OLD, OLD, OLD}},
        {"the database of virtual does not fit", {40000, 50, 1000}, false, {OLD, OLD, OLD}},
        {"the database of vmailbox does not fit", {2000, 50, 40000}, false, {NEW, NEW, OLD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmallMapDir small("4m");
        TableSets sets;
        for (int table = 0; table < 3; ++table) {
            sets.old[table] = makeRecords(kTables[table], 1000, "old");
            sets.fresh[table] = makeRecords(kTables[table], c.counts[table], "new");
        }
        writeOld(sets);

        bool textFailed = false, rebuildFailed = false;
        try {
            flushNew(sets);
        } catch (const halvo::mail::FSError& failure) {
            // The text file in its build directory beside the table, and the cause.
            EXPECT_EQ(0u, std::string(failure.what()).find("write: No space left on device: \"" + kMapDir + "/"))
                << failure.what();
            textFailed = true;
        } catch (const PostfixConfigurationError&) {
            rebuildFailed = true;
        }
        EXPECT_EQ(c.textFails, textFailed);
        EXPECT_EQ(!c.textFails, rebuildFailed);
        EXPECT_EQ(expectedSets(c.left), heldSets(sets));
        EXPECT_EQ(kDatabasesOnly, mapDirNames()) << "no text file or new database is left behind";
    }
}

// A process of /proc: its state letter ('T' when stopped) and process group.
struct ProcessStat {
    char state;
    pid_t group;
};

bool processStat(pid_t process, ProcessStat& stat)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // pid (comm) state ppid pgrp ...; comm may hold blanks.
    const std::string::size_type close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    int parent = 0, group = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &stat.state, &parent, &group) != 3)
        return false;
    stat.group = static_cast<pid_t>(group);
    return true;
}

// The processes of /proc whose stat the predicate accepts: their ids.
std::vector<pid_t> processesWhere(const std::function<bool(pid_t, const ProcessStat&)>& accepted)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t process = static_cast<pid_t>(std::stoi(name));
        ProcessStat stat;
        if (processStat(process, stat) && accepted(process, stat))
            found.push_back(process);
    }
    return found;
}

// The live processes of a process group.
std::vector<pid_t> groupMembers(pid_t group)
{
    return processesWhere(
        [group](pid_t, const ProcessStat& stat) { return stat.group == group && stat.state != 'Z'; });
}

std::vector<std::string> commandLine(pid_t process)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    std::string word;
    while (std::getline(in, word, '\0'))
        words.push_back(word);
    return words;
}

// Whether the process is a postmap that rebuilds the table whose text path
// ends with `name`.
bool postmapRebuilding(pid_t process, const std::string& name)
{
    const std::vector<std::string> words = commandLine(process);
    return !words.empty() && words[0] == "/usr/sbin/postmap" && words.back().size() >= name.size() &&
           words.back().compare(words.back().size() - name.size(), name.size(), name) == 0;
}

// Where a rewrite is held until the kill. The held process stops itself
// (SIGSTOP) there, so a kill that comes late still finds it at that point:
// - WRITER: the flushing process, once the text file it writes reaches
//   `bytes`; RLIMIT_FSIZE makes the write past it raise SIGXFSZ, whose
//   handler stops the process in the middle of that write;
// - POSTMAP: the postmap that rebuilds the table whose spec ends with
//   `table` (a rebuild names its text by the table's name alone, and postmap
//   splits "hash:virtual" in its command line into "hash" and "virtual"),
//   once it has read `bytes` (0: as it starts); held_postmap.c,
//   preloaded into the postmap runs, stops it.
// The other processes of the group go on: none can put a table in place
// before the held one, as the flush installs its tables in order.
struct Hold {
    enum Place { NOWHERE, WRITER, POSTMAP } place;
    std::string table;
    long long bytes;
};

void stopTheWriter(int)
{
    ::raise(SIGSTOP);
}

// Arranges the hold in the process that is about to flush.
void arrange(const Hold& hold)
{
    if (hold.place == Hold::WRITER) {
        struct sigaction action {};
        action.sa_handler = stopTheWriter;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGXFSZ, &action, nullptr);
        struct rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(hold.bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    } else if (hold.place == Hold::POSTMAP) {
        ::setenv("LD_PRELOAD", HALVO_HELD_POSTMAP, 1);
        ::setenv("HALVO_HOLD_TABLE", hold.table.c_str(), 1);
        ::setenv("HALVO_HOLD_AFTER", std::to_string(hold.bytes).c_str(), 1);
    }
}

// Whether the process that the hold names has stopped in the group.
bool held(pid_t group, const Hold& hold)
{
    for (pid_t member : groupMembers(group)) {
        ProcessStat stat;
        if (!processStat(member, stat) || stat.state != 'T')
            continue;
        if (hold.place == Hold::WRITER ? member == group : postmapRebuilding(member, hold.table))
            return true;
    }
    return false;
}

// Polls the condition until it holds or the bound has passed.
bool waitFor(const std::function<bool ()>& condition, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A flush in a child that leads a process group of its own, killed with
// SIGKILL to the whole group once it is held where `hold` says and
// `alsoDone` holds (or never, with a hold NOWHERE: the flush then runs to
// its end). Afterwards each table holds what `left` says.
TEST_F(TableInterruptionTest, KillOfTheRewritingGroupLeavesEachTableOldOrNew)
{
    struct Case {
        const char* name;
        int counts[3];
        Hold hold;
        std::function<bool ()> alsoDone;
        std::vector<Generation> left;
    };
    // The rebuilds of a flush run side by side and the tables are put in
    // place in order, so a later table's postmap runs while the earlier
    // ones are in place once those are: the small earlier tables there
    // (virtual_domains, the second one, replaced) and the large last one
    // still building, held in its postmap.
    ino_t oldVirtualDomains = 0;
    const auto virtualDomainsReplaced = [&oldVirtualDomains] {
        struct stat now;
        return ::stat((kMapDir + "/virtual_domains.db").c_str(), &now) == 0 && now.st_ino != oldVirtualDomains;
    };
    const Case cases[] = {
        {"while the first text is written", {60000, 50, 30000}, {Hold::WRITER, "", 256 * 1024}, nullptr,
         {OLD, OLD, OLD}},
        {"as postmap starts on virtual", {60000, 50, 30000}, {Hold::POSTMAP, "virtual", 0}, nullptr,
         {OLD, OLD, OLD}},
        {"while postmap builds virtual", {60000, 50, 30000}, {Hold::POSTMAP, "virtual", 512 * 1024}, nullptr,
         {OLD, OLD, OLD}},
        {"while postmap builds vmailbox, the tables before it in place", {2000, 50, 60000},
         {Hold::POSTMAP, "vmailbox", 256 * 1024}, virtualDomainsReplaced, {NEW, NEW, OLD}},
        {"never", {60000, 50, 30000}, {Hold::NOWHERE, "", 0}, nullptr, {NEW, NEW, NEW}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyMapDir();
        TableSets sets;
        for (int table = 0; table < 3; ++table) {
            sets.old[table] = makeRecords(kTables[table], 1000, "old");
            sets.fresh[table] = makeRecords(kTables[table], c.counts[table], "new");
        }
        writeOld(sets);
        struct stat written;
        ASSERT_EQ(0, ::stat((kMapDir + "/virtual_domains.db").c_str(), &written));
        oldVirtualDomains = written.st_ino;

        const pid_t child = ::fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            ::setpgid(0, 0);
            arrange(c.hold);
            try {
                flushNew(sets);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::setpgid(child, child);
        int status = 0;
        if (c.hold.place != Hold::NOWHERE) {
            const bool reached = waitFor([&] { return held(child, c.hold) && (!c.alsoDone || c.alsoDone()); },
                                         std::chrono::seconds(60));
            ::kill(-child, SIGKILL);
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            ASSERT_TRUE(reached) << "the rewrite was never held there";
            ASSERT_TRUE(WIFSIGNALED(status)) << "the flush ended before the kill";
            ASSERT_TRUE(waitFor([&] { return groupMembers(child).empty(); }, std::chrono::seconds(10)))
                << "a process of the group outlived the kill";
        } else {
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the flush failed";
        }
        EXPECT_EQ(expectedSets(c.left), heldSets(sets));
    }
}

// A stopped postmap that changes the table whose text path ends with
// `name`, anywhere in /proc; -1 when there is none.
pid_t stoppedPostmap(const std::string& name)
{
    const std::vector<pid_t> found = processesWhere([&name](pid_t process, const ProcessStat& stat) {
        return stat.state == 'T' && postmapRebuilding(process, name);
    });
    return found.empty() ? -1 : found.front();
}

// An incremental addition in a child that leads a process group of its
// own, its postmap held while it reads the batch, and the whole group
// killed then: postmap runs in a session of its own on the finished batch,
// so the kill does not reach it, and once let go it adds the whole batch
// alone.
TEST_F(TableInterruptionTest, KillOfTheAddingGroupLeavesPostmapToAddTheWholeBatch)
{
    emptyMapDir();
    const Records old = makeRecords(kVirtual, 1000, "old");
    rewriteTable(kVirtual, old.begin(), old.end());
    // The first thousand keys are the old ones, with new values.
    const Records added = makeRecords(kVirtual, 30000, "new");
    const Hold hold{Hold::POSTMAP, "/virtual", 256 * 1024};

    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        ::setpgid(0, 0);
        arrange(hold);
        try {
            postmapAddIncremental(kVirtual, added.begin(), added.end());
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::setpgid(child, child);
    pid_t postmap = -1;
    const bool reached = waitFor([&postmap] { return (postmap = stoppedPostmap("/virtual")) > 0; },
                                 std::chrono::seconds(60));
    ::kill(-child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(reached) << "postmap was never held";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the addition ended before the kill";
    ASSERT_TRUE(waitFor([&] { return groupMembers(child).empty(); }, std::chrono::seconds(10)));
    // Orphaned by the kill, postmap's own group is sent SIGCONT by the
    // kernel; it is let go here too, in case it is still stopped.
    ::kill(postmap, SIGCONT);
    ProcessStat stat;
    ASSERT_TRUE(waitFor([&] { return !processStat(postmap, stat) || stat.state == 'Z'; }, std::chrono::seconds(60)));
    EXPECT_EQ(dump(kVirtual), dumpLines(added)) << "the kill of the group ended postmap too";
}

}  // namespace
