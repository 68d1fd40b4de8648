// passwd.db in the sandbox: creation at both locations with owners, modes,
// schema and key; the writers and readers with their flags, the cipher on
// store and read, the waiting for a busy database, and the messages of the
// failures.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "foundation/syslib/fs_util.h"
#include "tests/support/panel_db_support.h"
#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"
#include "mail/authdb/cipher/mail_aes.h"
#include "tests/support/authdb_cipher_support.h"
#include "tests/support/authdb_support.h"

namespace {

using authdb_test::file_content;
using authdb_test::inode_of;
using authdb_test::owner_and_mode;

using authdb_test::encipheredUnder;
using authdb_test::exec;
using authdb_test::Recorder;
using authdb_test::rows;
using authdb_test::users;
using paneldb_test::LogCapture;

// These paths must match what the library selects for its two locations, because the helpers below
// open kSpoolDb directly with SQLite while the calls under test find the database through the
// library's own setting. SetUp's create at the spool location brings that setting back after a
// case that pointed it elsewhere.
const std::string kSpoolDb = "/var/spool/postfix/halvo/passwd.db";
const std::string kSpoolKey = "/var/spool/postfix/halvo/passwd_db_key";
const std::string kPanelDb = "/var/lib/halvo/mail/auth/passwd.db";
const std::string kPanelKey = "/var/lib/halvo/mail/auth/passwd_db_key";
const std::string kWorkDir = "/var/spool/postfix/halvo/passwd.db.work";
// The file that a change replaces is left under this name and may become the copy that the next
// change works on. Cases follow it by inode number: when passwd.db has the inode that the spare
// had, the change took the spare instead of copying the database.
const std::string kSpare = kWorkDir + "/passwd.db.spare";
// A spare counts only together with this record: when the record is removed or cut short, the next
// change copies the database even though the spare itself is still there.
const std::string kSpareRecord = kWorkDir + "/passwd.db.spare-record";

// Gives the form that owner_and_mode() gives, so that the two can be compared as text: uid 0, gid
// 33 and mode "0750" become "0:33 0750". The mode is passed as text to keep its leading zero.
std::string ids(uid_t uid, gid_t gid, const char *mode)
{
    return std::to_string(uid) + ":" + std::to_string(gid) + " " + mode;
}

// The stored userPassword of name@domain.
std::string stored_password(const std::string &address)
{
    // Both halves go into the SQL text as they are, so an address given here must have an '@',
    // must be in lower case as the library stores it, and must not contain a quote.
    const std::string name = address.substr(0, address.find('@'));
    const std::string domain = address.substr(address.find('@') + 1);
    std::string value = rows(kSpoolDb, "SELECT u.userPassword FROM users u, domains d WHERE u.dom_id = d.id AND "
                                       "u.name = '" + name + "' AND d.name = '" + domain + "'");
    // rows() ends a row with a newline. It is taken off so that the result is exactly the stored
    // text, which decipher() needs and which two users' texts can be compared by.
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// Deciphers with the current key file, as a reader outside the library would.
std::string decipher(const std::string &key_path, const std::string &text)
{
    // Uses the cipher functions directly on the key file instead of the library's own reading
    // path, so a stored text is shown to be readable with nothing but that key. The three outcomes
    // stay apart: "no cipher" for a key that cannot be loaded, "(null)" for a text that does not
    // decipher, otherwise the password.
    if (mail_aes_init(key_path.c_str()) != 1)
        return "no cipher";
    char *plain = mail_aes_decrypt(text.c_str());
    // The text is copied into the string before it is freed, and a null result is handled first
    // because a std::string cannot be built from a null pointer. The free() below accepts null.
    std::string result = plain != nullptr ? plain : "(null)";
    free(plain);
    mail_aes_cleanup();
    return result;
}

// Every case starts with a new database at the spool location and an empty
// log.
class AuthDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cases replace system files below /var/spool/postfix and /var/lib/halvo as root, so
        // they must not start on an ordinary host. A fatal failure in SetUp makes the test
        // framework skip the body of the case.
        ASSERT_NE(getenv("HALVO_SANDBOX"), nullptr) << "run inside tests/sandbox/run";
        // Creating again drops the rows and the key of the case before, which makes the cases
        // independent of their order. It comes before the log capture, so what the creation logs
        // does not show up in the log a case compares.
        ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
        log_ = std::make_unique<LogCapture>();
    }

    std::string log() const { return log_->text(); }
    void clear_log()
    {
        // The assignment below builds the new capture before it destroys the one it replaces, so
        // without this reset two captures would exist at once.
        log_.reset();  // gives the hooks back before the next capture takes them
        log_ = std::make_unique<LogCapture>();
    }

    std::unique_ptr<LogCapture> log_;
};

// Goes through the two locations with fixed paths and one number without paths of its own. For
// each it checks that nothing of an older database survives, that owners, modes and schema are
// exact, and that a password can be stored and read back at once.
TEST_F(AuthDbTest, CreateLaysOutEachLocation)
{
    const passwd *postfix = getpwnam("postfix");
    const group *nofiles = getgrnam("nofiles");
    ASSERT_NE(postfix, nullptr);
    ASSERT_NE(nofiles, nullptr);
    // No other case uses this directory. Its owners are plain root and its modes are narrower than
    // at the two known locations: 0600 for the database and 0400 for the key.
    const std::string other_dir = "/var/lib/halvo/other/auth";
    const struct {
        int location;
        std::string directory, database, key;
        std::string directory_owner, database_owner, key_owner;
    } cases[] = {
        {AUTH_DB_LOCATION_PANEL, "/var/lib/halvo/mail/auth", kPanelDb, kPanelKey,
         ids(0, nofiles->gr_gid, "0750"), ids(0, nofiles->gr_gid, "0640"), ids(0, nofiles->gr_gid, "0440")},
        {AUTH_DB_LOCATION_POSTFIX_SPOOL, "/var/spool/postfix/halvo", kSpoolDb, kSpoolKey,
         ids(0, postfix->pw_gid, "0750"), ids(postfix->pw_uid, 0, "0460"),
         ids(postfix->pw_uid, 0, "0440")},
        // Another location keeps the paths set before; the directory is made.
        {7, other_dir, other_dir + "/passwd.db", other_dir + "/passwd_db_key", ids(0, 0, "0750"),
         ids(0, 0, "0600"), ids(0, 0, "0400")},
    };
    // SQLite keeps the text of a CREATE statement as it was written, so the blanks inside count
    // and a mere change of layout in the library's SQL fails here. The sqlite_sequence line is
    // SQLite's own: it makes that table along with the first AUTOINCREMENT table, hence its place
    // right after domains.
    const std::string schema =
        "CREATE TABLE domains (  id     INTEGER PRIMARY KEY AUTOINCREMENT, name   VARCHAR(255) UNIQUE, status "
        "INTEGER NOT NULL DEFAULT 0)\n"
        "CREATE TABLE sqlite_sequence(name,seq)\n"
        "CREATE INDEX domains_name ON domains(name)\n"
        "CREATE TRIGGER fkd_users_domains_id  BEFORE DELETE ON domains  FOR EACH ROW BEGIN    DELETE FROM users "
        "WHERE dom_id = OLD.id;  END\n"
        "CREATE TABLE users(  id           INTEGER PRIMARY KEY AUTOINCREMENT, dom_id       INTEGER NOT NULL, name "
        "        VARCHAR(255) NOT NULL, userPassword VARCHAR(255), cmusaslsecretPLAIN VARCHAR(255), status INT NOT "
        "NULL DEFAULT 0, UNIQUE(name, dom_id))\n"
        "CREATE INDEX users_name ON users(name)\n"
        "CREATE INDEX users_dom_id ON users(dom_id)\n"
        "CREATE TRIGGER fki_users_domains_id  BEFORE INSERT ON users  FOR EACH ROW BEGIN    SELECT RAISE(ROLLBACK, "
        "'insert on table \"users\" violates foreign key constraint \"fk_domains_id\"')    WHERE (SELECT id FROM "
        "domains WHERE id = NEW.dom_id) IS NULL;  END\n"
        "CREATE TRIGGER fku_users_domains_id  BEFORE UPDATE ON users  FOR EACH ROW BEGIN    SELECT RAISE(ROLLBACK, "
        "'update on table \"users\" violates foreign key constraint \"fk_domains_id\"')    WHERE (SELECT id FROM "
        "domains WHERE id = NEW.dom_id) IS NULL;  END\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.database);
        // A database left from before goes (its table would show below).
        if (access(c.database.c_str(), F_OK) == 0) {
            ASSERT_EQ("", exec(c.database, "CREATE TABLE leftover (x)"));
        }
        auth_db_set_path(c.database.c_str());
        auth_db_set_key_path(c.key.c_str());
        clear_log();
        ASSERT_EQ(0, auth_db_create(c.location));
        EXPECT_EQ("", log());
        EXPECT_EQ(c.directory_owner, owner_and_mode(c.directory));
        EXPECT_EQ(c.database_owner, owner_and_mode(c.database));
        EXPECT_EQ(c.key_owner, owner_and_mode(c.key));
        // AES-256 takes a key of 256 bits, which is 32 bytes. The file holds the raw key and
        // nothing else, so a trailing newline would already make it 33.
        EXPECT_EQ(32u, file_content(c.key).size());
        // Ordering by rowid gives the objects in the order they were made. The indexes that SQLite
        // adds by itself for UNIQUE columns have no SQL text, and the NULL filter leaves them out.
        EXPECT_EQ(schema, rows(c.database, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"));
        // The database is usable at once, with the new key.
        auth_db_select_location(5);  // changes nothing
        // The location number 5 chosen just before leaves the paths alone, so this user must land
        // in the database of the current case. Reading it back runs the password through the new
        // key in both directions.
        EXPECT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", 0));
        Recorder recorder;
        EXPECT_EQ(1, auth_db_get_user("info@example.com", Recorder::record, &recorder));
        EXPECT_EQ("info@example.com|Secret-1|0\n", recorder.calls);
    }
}

TEST_F(AuthDbTest, CreateRefusesPathsItCannotUse)
{
    // Each case puts an obstacle in one path: a plain file where a directory is needed gives "Not
    // a directory", and a directory where a file is to be made gives "Is a directory". The scratch
    // directory holds these obstacles, so removing it clears them in one go.
    char scratch[] = "/tmp/authdb-create.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(scratch));
    const std::string file = std::string(scratch) + "/file";
    std::ofstream(file) << "x";
    const std::string directory = std::string(scratch) + "/directory";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
    // The last case uses relative paths, so the working directory is moved into the scratch
    // directory, where whatever it makes is removed with the rest. It must be moved back before
    // the removal, or later cases would run in a directory that no longer exists.
    char saved_cwd[4096];
    ASSERT_NE(nullptr, getcwd(saved_cwd, sizeof saved_cwd));
    ASSERT_EQ(0, chdir(scratch));
    const struct {
        std::string database, key, log;
    } cases[] = {
        {file + "/sub/passwd.db", kSpoolKey, "2 recursive mkdir(" + file + "/sub) failed: Not a directory\n"},
        {kSpoolDb, file + "/passwd_db_key", "2 recursive mkdir(" + file + ") failed: Not a directory\n"},
        {directory, kSpoolKey, "3 Unable to re-create Mail Authentication Database: Is a directory\n"},
        {kSpoolDb, directory, "3 Unable to re-create Mail Authentication Password Encryption Key: Is a directory\n"},
        // Made relative to the working directory, but refused as a location.
        {"passwd.db", "passwd_db_key", "2 Invalid mail authentication DB path passwd.db\n"},
    };
    for (const auto &c : cases) {
        auth_db_set_path(c.database.c_str());
        auth_db_set_key_path(c.key.c_str());
        clear_log();
        // The number 3 has no paths of its own, so the creation works on the two paths just set.
        // With one of the known locations they would be replaced and the obstacle not met.
        EXPECT_EQ(-1, auth_db_create(3)) << c.database;
        EXPECT_EQ(c.log, log()) << c.database;
    }
    EXPECT_EQ(0, chdir(saved_cwd));
    remove_tree(scratch, 1);
}

// Runs auth_db_create in a child that sees `file` (/etc/passwd or /etc/group)
// without the lines of `name`: its result, its log, and what it printed.
std::string create_without_account(const char *file, const std::string &name, int location)
{
    // The work is done in a child because the changed view of the account file must end with it:
    // this process and the later cases go on seeing the real accounts.
    paneldb_test::ChildRun run = paneldb_test::run_child(paneldb_test::Stdin::Closed, "", [&] {
        const std::string copy = "/tmp/authdb-" + name + ".accounts";
        std::ifstream input(file);
        std::ofstream output(copy);
        // The comparison takes the name with its colon: for "postfix" the first 8 characters must
        // be "postfix:", so an account named "postfix2" stays in the copy. Only the one account is
        // missing, and the rest of the system looks as before.
        for (std::string line; std::getline(input, line);)
            if (line.compare(0, name.size() + 1, name + ":") != 0)
                output << line << "\n";
        // Closing writes out what the stream still buffers. The copy is read through the mount
        // from here on, and an unwritten tail would make other accounts vanish too.
        output.close();
        // The order matters: first a mount namespace of the child's own, then private propagation
        // for the whole tree, and only then the bind mount. Without the second step, a tree
        // mounted as shared would carry the mount back to the parent's namespace and hide the
        // account there as well.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(copy.c_str(), file, nullptr, MS_BIND, nullptr) != 0)
            return std::string("no private ") + file;
        LogCapture log;
        const int result = auth_db_create(location);
        return std::to_string(result) + "\n" + log.text();
    });
    // The text before the bar is the returned code, the log and the standard error in that order;
    // after the bar comes the standard output. An expected value that ends in "|" thus also says
    // that nothing was printed.
    return run.result + run.err + "|" + run.out;
}

TEST_F(AuthDbTest, CreateNeedsTheAccountsOfItsLocation)
{
    // The two locations report a missing account differently. The postfix user gives a log line
    // with its level 2 in front and prints nothing; the nofiles group gives a message without a
    // level, which appears on standard output as well.
    EXPECT_EQ("-1\n2 Unable to get user id for \"postfix\": no such user\n|",
              create_without_account("/etc/passwd", "postfix", AUTH_DB_LOCATION_POSTFIX_SPOOL));
    EXPECT_EQ("-1\ngetgrnam(nofiles): no such group\n|getgrnam(nofiles): no such group\n",
              create_without_account("/etc/group", "nofiles", AUTH_DB_LOCATION_PANEL));
}

TEST_F(AuthDbTest, KeyPathIsBesideAnyDatabase)
{
    // The directory part is cut as dirname(3) does it, then "/passwd_db_key" is added. So
    // "/var/x/" loses its last component and gives "/var", a bare name gives ".", and "/passwd.db"
    // gives "/" plus "/passwd_db_key", hence the two slashes.
    const struct {
        const char *database;
        const char *key;
    } cases[] = {
        {"/var/x/passwd.db", "/var/x/passwd_db_key"},
        {"/var/x/", "/var/passwd_db_key"},
        {"passwd.db", "./passwd_db_key"},
        {"/passwd.db", "//passwd_db_key"},
    };
    for (const auto &c : cases) {
        // The returned string belongs to the caller, who frees it. A null database path gives null
        // instead of a key path, as the check after the loop shows.
        char *key = auth_db_key_path_for(c.database);
        EXPECT_STREQ(c.key, key) << c.database;
        free(key);
    }
    EXPECT_EQ(nullptr, auth_db_key_path_for(nullptr));
}

TEST_F(AuthDbTest, TriggersTieUsersToTheirDomain)
{
    ASSERT_EQ(0, auth_db_add_user("info", "example.com", "$1$a$b", AUTH_USER_CRYPTED));
    ASSERT_EQ(0, auth_db_add_user("info", "other.example", "$1$c$d", AUTH_USER_CRYPTED));
    // exec() returns SQLite's error message, or an empty text on success. No domain has the id 99,
    // so the trigger must refuse the row; the statement goes straight to SQLite because the rule
    // has to hold for writers other than the library too.
    EXPECT_EQ("insert on table \"users\" violates foreign key constraint \"fk_domains_id\"",
              exec(kSpoolDb, "INSERT INTO users (dom_id, name) VALUES (99, 'x')"));
    EXPECT_EQ("update on table \"users\" violates foreign key constraint \"fk_domains_id\"",
              exec(kSpoolDb, "UPDATE users SET dom_id = 99"));
    // The domain is removed through the library, and its user goes with it by the delete trigger.
    // The user of the same name in the other domain must stay, still under its old domain id,
    // which also shows that the refused UPDATE left nothing behind.
    EXPECT_EQ(0, auth_db_remove_domain("Example.COM"));
    EXPECT_EQ("info@other.example|NULL|$1$c$d|0|0\n", users(kSpoolDb));
    EXPECT_EQ("", log());
}

TEST_F(AuthDbTest, StoredUsersReachTheReaderWithTheirFlags)
{
    ASSERT_EQ(0, auth_db_set_user_password("Info", "Example.COM", "Secret-1", 0));
    ASSERT_EQ(0, auth_db_set_user_password("crypt", "example.com", "$6$salt$hash", AUTH_USER_CRYPTED));
    ASSERT_EQ(0, auth_db_set_user_password("off", "disabled.example", "pw-off",
                                           AUTH_USER_DISABLED | AUTH_DOMAIN_DISABLED));
    // Rows as an older system left them: a plain password in userPassword,
    // no password, an empty one.
    ASSERT_EQ(0, auth_db_add_user("legacy", "example.com", "legacy-plain", 0));
    ASSERT_EQ(0, auth_db_add_user("nopass", "example.com", nullptr, 0));
    ASSERT_EQ(0, auth_db_add_user("empty", "example.com", "", 0));
    // The lines come ordered by domain and then by name, so disabled.example precedes example.com
    // whatever the order of storing. The last two numbers are the status of the user and of its
    // domain. What the enciphered text holds is checked separately, by deciphering it.
    EXPECT_EQ("off@disabled.example|<enciphered>|NULL|1|1\n"
              "crypt@example.com|NULL|$6$salt$hash|0|0\n"
              "empty@example.com||NULL|0|0\n"
              "info@example.com|<enciphered>|NULL|0|0\n"
              "legacy@example.com|legacy-plain|NULL|0|0\n"
              "nopass@example.com|NULL|NULL|0|0\n",
              users(kSpoolDb));
    EXPECT_EQ("Secret-1", decipher(kSpoolKey, stored_password("info@example.com")));
    EXPECT_EQ("", log());

    // The number handed to the callback adds 1 for a crypted password, 2 for a disabled user and 4
    // for a disabled domain: "off" has both disabled, so 2 + 4 = 6. The address is handed on as
    // the caller wrote it, not as it is stored. A missing user gives 1; a user without a password
    // or a malformed address gives -1, and in those cases the callback is not called.
    const struct {
        const char *address;
        int answer;
        int result;
        std::string calls, log;
    } cases[] = {
        {"info@example.com", 1, 1, "info@example.com|Secret-1|0\n", ""},
        {"INFO@EXAMPLE.com", 7, 7, "INFO@EXAMPLE.com|Secret-1|0\n", ""},
        {"crypt@example.com", 0, 0, "crypt@example.com|$6$salt$hash|1\n", ""},
        {"off@disabled.example", 1, 1, "off@disabled.example|pw-off|6\n", ""},
        {"legacy@example.com", 1, 1, "legacy@example.com|legacy-plain|0\n",
         "3 Failed to decrypt password for mail address 'legacy@example.com'\n"},
        {"nopass@example.com", 1, -1, "",
         "6 NULL password fields (both plain and encrypted) for user nopass@example.com, skipped\n"},
        {"empty@example.com", 1, -1, "",
         "6 NULL password fields (both plain and encrypted) for user empty@example.com, skipped\n"},
        {"nobody@example.com", 1, 1, "", "6 No such user 'nobody@example.com' in mail authorization database\n"},
        {"info@elsewhere.example", 1, 1, "",
         "6 No such user 'info@elsewhere.example' in mail authorization database\n"},
        {"info", 1, -1, "", "3 Invalid mail address 'info'\n"},
        {"@example.com", 1, -1, "", "3 Invalid mail address '@example.com'\n"},
        {"info@", 1, -1, "", "3 Invalid mail address 'info@'\n"},
    };
    for (const auto &c : cases) {
        clear_log();
        Recorder recorder;
        // The callback returns this value. The cases with 0, 1 and 7 show that for a user who is
        // found it becomes the result of the call unchanged.
        recorder.answer = c.answer;
        EXPECT_EQ(c.result, auth_db_get_user(c.address, Recorder::record, &recorder)) << c.address;
        EXPECT_EQ(c.calls, recorder.calls) << c.address;
        EXPECT_EQ(c.log, log()) << c.address;
    }
}

TEST_F(AuthDbTest, StoringAgainReplacesTheUserAndAnEmptyPasswordRemovesIt)
{
    ASSERT_EQ(0, auth_db_update_user("info", "example.com", "Secret-1", 0));
    // The domain row was made with status 0 by the line before. The flag for a disabled domain
    // counts when the domain row is made, so here it is ignored and sales is listed with domain
    // status 0.
    ASSERT_EQ(0, auth_db_update_user("sales", "example.com", "Secret-2", AUTH_DOMAIN_DISABLED));
    // The steps build on each other, and each lists the full table after its call. Without the
    // crypted flag, an empty or null password removes the user; removing one who is not there, or
    // whose domain is unknown, is a success that changes nothing.
    const struct {
        std::function<int()> call;
        std::string users;
    } steps[] = {
        // Plain to crypted: userPassword becomes NULL; the domain keeps its
        // status.
        {[] { return auth_db_update_user("INFO", "example.com", "$1$x$y", AUTH_USER_CRYPTED | AUTH_DOMAIN_DISABLED); },
         "info@example.com|NULL|$1$x$y|0|0\nsales@example.com|<enciphered>|NULL|0|0\n"},
        {[] { return auth_db_update_user("info", "example.com", "Secret-3", AUTH_USER_DISABLED); },
         "info@example.com|<enciphered>|NULL|1|0\nsales@example.com|<enciphered>|NULL|0|0\n"},
        {[] { return auth_db_update_user("info", "Example.com", "", 0); },
         "sales@example.com|<enciphered>|NULL|0|0\n"},
        {[] { return auth_db_update_user("sales", "example.com", nullptr, 0); }, ""},
        {[] { return auth_db_update_user("sales", "unknown.example", "", 0); }, ""},
        {[] { return auth_db_remove_user("sales", "unknown.example"); }, ""},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(0, step.call());
        EXPECT_EQ(step.users, users(kSpoolDb));
    }
    // The domain row outlives its last user, and the calls for unknown.example added no row for
    // it.
    EXPECT_EQ("example.com|0\n", authdb_test::domains(kSpoolDb));
    EXPECT_EQ("", log());
}

TEST_F(AuthDbTest, IterationsReportEveryUserInOrder)
{
    // An empty database is no error: the result is 1 and the callback is not called.
    Recorder empty;
    EXPECT_EQ(1, auth_db_for_each_user(Recorder::record, &empty));
    EXPECT_EQ("", empty.calls);

    // The users are stored with b.example first, so the order of storing differs from the order by
    // domain and name, and an iteration that merely followed the row ids would be noticed.
    ASSERT_EQ(0, auth_db_set_user_password("info", "b.example", "pw-b", 0));
    ASSERT_EQ(0, auth_db_set_user_password("sales", "a.example", "$1$s$t", AUTH_USER_CRYPTED));
    ASSERT_EQ(0, auth_db_set_user_password("info", "a.example", "pw-a", AUTH_USER_DISABLED));
    ASSERT_EQ(0, auth_db_add_user("legacy", "a.example", "legacy-plain", 0));
    ASSERT_EQ(0, auth_db_add_user("nopass", "a.example", nullptr, 0));
    // A domain row without a name gives its user no address.
    ASSERT_EQ("", exec(kSpoolDb, "INSERT INTO domains (id, name) VALUES (50, NULL);"
                                 "INSERT INTO users (dom_id, name, cmusaslsecretPLAIN) VALUES (50, 'ghost', 'x')"));

    // In SQL a NULL joined to a text is NULL, so the user of the nameless domain has no address at
    // all. SQLite sorts NULL before any text, so this row comes first and its message is logged
    // even when the iteration ends at the first user reported.
    const std::string no_address = "4 NULL or empty mail address stored in the database, skipped\n";
    const struct {
        std::function<int(Recorder &)> call;
        int answer;
        int result;
        std::string calls, log;
    } cases[] = {
        {[](Recorder &r) { return auth_db_for_each_user(Recorder::record, &r); }, 1, 1,
         "info@a.example|pw-a|2\nlegacy@a.example|legacy-plain|0\nsales@a.example|$1$s$t|1\n"
         "info@b.example|pw-b|0\n",
         no_address + "3 Failed to decrypt password for mail address 'legacy@a.example'\n"
                      "6 empty password properties (both plain and encrypted) for user nopass@a.example, skipped\n"},
        {[](Recorder &r) { return auth_db_for_each_user(Recorder::record, &r); }, 0, 0,
         "info@a.example|pw-a|2\n", no_address},
        {[](Recorder &r) { return auth_db_find_user_by_name("INFO", Recorder::record, &r); }, 5, 5,
         "info@b.example|pw-b|0\ninfo@a.example|pw-a|2\n", ""},
        {[](Recorder &r) { return auth_db_find_user_by_name("nobody", Recorder::record, &r); }, 5, 1, "", ""},
    };
    for (const auto &c : cases) {
        clear_log();
        Recorder recorder;
        recorder.answer = c.answer;
        EXPECT_EQ(c.result, c.call(recorder)) << c.calls;
        EXPECT_EQ(c.calls, recorder.calls);
        EXPECT_EQ(c.log, log());
    }
}

TEST_F(AuthDbTest, PreparedUserQueryIsTheCallersToStep)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "$1$a$b", AUTH_USER_CRYPTED));
    // The tail is put after the query's "WHERE u.dom_id = d.id", so it has to continue that
    // clause, with AND or ORDER BY; null adds nothing. The caller writes it as SQL, which is why
    // the second one lowers the name itself.
    const char *tails[] = {nullptr, "AND u.name=LOWER('INFO')", "ORDER BY d.name, u.name"};
    for (const char *tail : tails) {
        sqlite3 *database = nullptr;
        sqlite3_stmt *statement = nullptr;
        ASSERT_EQ(0, auth_db_prepare_user_query(&database, &statement, tail));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
        EXPECT_STREQ("info@example.com", reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        EXPECT_STREQ("$1$a$b", reinterpret_cast<const char *>(sqlite3_column_text(statement, 2)));
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(statement));
        // The caller owns both objects. The statement has to go first, because sqlite3_close
        // refuses with SQLITE_BUSY while a statement of the connection is still open.
        sqlite3_finalize(statement);
        EXPECT_EQ(SQLITE_OK, sqlite3_close(database));
    }
    // The pointers start as a value that is neither null nor usable, so the checks below prove
    // that a failing call sets both to null itself. A caller therefore has nothing to release
    // after -1.
    sqlite3 *database = reinterpret_cast<sqlite3 *>(1);
    sqlite3_stmt *statement = reinterpret_cast<sqlite3_stmt *>(1);
    EXPECT_EQ(-1, auth_db_prepare_user_query(&database, &statement, "AND nonsense"));
    EXPECT_EQ(nullptr, database);
    EXPECT_EQ(nullptr, statement);
    EXPECT_EQ(std::string("3 Unable to prepare SQL statement for query 'SELECT u.name || '@' || d.name as "
                          "mailAddress, u.userPassword AS password, u.cmusaslsecretPLAIN AS encPassword, u.status "
                          "AS userDisabled, d.status AS domainDisabled FROM users AS u, domains AS d WHERE u.dom_id "
                          "= d.id AND nonsense': no such column: nonsense\n"),
              log());
}

// A text bound with a length is exactly its first bytes, as get_user binds
// the local part of an address in place; without a length, the whole text.
TEST_F(AuthDbTest, StatementBindsATextUpToItsEndOrAGivenLength)
{
    const char address[] = "info@example.com";
    struct Case {
        int length;
        const char *bound;
    } cases[] = {{4, "info"}, {0, ""}, {-1, "info@example.com"}};
    authdb::Connection connection;
    ASSERT_TRUE(connection.open_reader(kSpoolDb));
    authdb::Statement statement;
    ASSERT_TRUE(statement.prepare(connection, "SELECT ?1, length(?1)"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // The -1 in the table is only this test's mark for the call without a length; it is not
        // passed on.
        ASSERT_TRUE(c.length < 0 ? statement.bind_text(1, address) : statement.bind_text(1, address, c.length));
        ASSERT_EQ(SQLITE_ROW, statement.step());
        EXPECT_STREQ(c.bound, statement.text(0));
        EXPECT_EQ(static_cast<long long>(strlen(c.bound)), statement.integer(1));
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the next
        // round needs this. The text returned by the step is no longer valid afterwards, hence the
        // comparisons come first.
        statement.reset();
    }
    EXPECT_EQ("", log());
}

TEST_F(AuthDbTest, CopyKeepsTheStoredTextAndStatus)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", AUTH_DOMAIN_DISABLED));
    ASSERT_EQ(0, auth_db_set_user_password("crypt", "example.com", "$1$a$b", AUTH_USER_CRYPTED | AUTH_USER_DISABLED));
    // The copy makes the domain alias.example, which takes over the status of the source's domain:
    // example.com was made disabled, so both users of the alias are listed with domain status 1.
    // The names of the source and of the copy are lowered.
    ASSERT_EQ(0, auth_db_copy_user("info", "Example.com", "Info", "alias.example"));
    ASSERT_EQ(0, auth_db_copy_user("crypt", "example.com", "copy", "alias.example"));
    // Sources that are not there copy nothing.
    ASSERT_EQ(0, auth_db_copy_user("nobody", "example.com", "nobody", "alias.example"));
    // A source that is not there is a success: the result is 0, nothing is logged, and no user
    // appears in the target domain.
    ASSERT_EQ(0, auth_db_copy_user("info", "nowhere.example", "info", "other.example"));

    EXPECT_EQ("copy@alias.example|NULL|$1$a$b|1|1\n"
              "info@alias.example|<enciphered>|NULL|0|1\n"
              "crypt@example.com|NULL|$1$a$b|1|1\n"
              "info@example.com|<enciphered>|NULL|0|1\n",
              users(kSpoolDb));
    // The stored text is equal to the last character, so the copy is made without deciphering and
    // enciphering anew.
    EXPECT_EQ(stored_password("info@example.com"), stored_password("info@alias.example"));
    Recorder recorder;
    EXPECT_EQ(1, auth_db_get_user("info@alias.example", Recorder::record, &recorder));
    EXPECT_EQ("info@alias.example|Secret-1|4\n", recorder.calls);
    EXPECT_EQ("", log());
}

TEST_F(AuthDbTest, PresenceOfUsersAndDomainsIsAnsweredInLowerCase)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", 0));
    // With the crypted flag a null password is stored as a row without a password. Without that
    // flag, storing an empty or null password removes the user instead, as the case on storing
    // again shows.
    ASSERT_EQ(0, auth_db_set_user_password("empty", "example.com", nullptr, AUTH_USER_CRYPTED));
    const struct {
        std::function<int()> call;
        int result;
    } cases[] = {
        {[] { return auth_db_has_user("info", "example.com"); }, 1},
        {[] { return auth_db_has_user("INFO", "Example.COM"); }, 1},
        // A row without a password is a user all the same.
        {[] { return auth_db_has_user("empty", "example.com"); }, 1},
        {[] { return auth_db_has_user("sales", "example.com"); }, 0},
        {[] { return auth_db_has_user("info", "other.example"); }, 0},
        {[] { return auth_db_has_domain("Example.com"); }, 1},
        {[] { return auth_db_has_domain("other.example"); }, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].result, cases[i].call()) << i;
    EXPECT_EQ("", log());
}

TEST_F(AuthDbTest, DomainsAndUsersAreRenamedAndSwitched)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "old.example", "$1$a$b", AUTH_USER_CRYPTED));
    ASSERT_EQ(0, auth_db_set_user_password("sales", "keep.example", "$1$c$d", AUTH_USER_CRYPTED));
    // The steps run on one database, each starting from what the one before left. The listing is
    // ordered by domain, so after the renaming the user of new.example moves behind keep.example.
    // Calls differ on an unknown domain: switching its status or removing it gives 0 and logs
    // nothing, while renaming a user in it gives -1.
    const struct {
        std::function<int()> call;
        int result;
        std::string users, log;
    } steps[] = {
        {[] { return auth_db_rename_domain("Old.Example", "New.Example"); }, 0,
         "sales@keep.example|NULL|$1$c$d|0|0\ninfo@new.example|NULL|$1$a$b|0|0\n", ""},
        {[] { return auth_db_disable_domain("NEW.example"); }, 0,
         "sales@keep.example|NULL|$1$c$d|0|0\ninfo@new.example|NULL|$1$a$b|0|1\n", ""},
        {[] { return auth_db_set_domain_status("keep.example", 1); }, 0,
         "sales@keep.example|NULL|$1$c$d|0|1\ninfo@new.example|NULL|$1$a$b|0|1\n", ""},
        {[] { return auth_db_enable_domain("keep.example"); }, 0,
         "sales@keep.example|NULL|$1$c$d|0|0\ninfo@new.example|NULL|$1$a$b|0|1\n", ""},
        {[] { return auth_db_enable_domain("nowhere.example"); }, 0,
         "sales@keep.example|NULL|$1$c$d|0|0\ninfo@new.example|NULL|$1$a$b|0|1\n", ""},
        {[] { return auth_db_rename_user("INFO", "Contact", "new.example"); }, 0,
         "sales@keep.example|NULL|$1$c$d|0|0\ncontact@new.example|NULL|$1$a$b|0|1\n", ""},
        {[] { return auth_db_rename_user("info", "contact", "nowhere.example"); }, -1,
         "sales@keep.example|NULL|$1$c$d|0|0\ncontact@new.example|NULL|$1$a$b|0|1\n",
         "3 No such domain 'nowhere.example' in the mail authentication DB\n"},
        {[] { return auth_db_rename_domain("new.example", "keep.example"); }, -1,
         "sales@keep.example|NULL|$1$c$d|0|0\ncontact@new.example|NULL|$1$a$b|0|1\n",
         "3 Unable to execute the mail domain authorization name change query: new.example: UNIQUE constraint "
         "failed: domains.name\n"},
        {[] { return auth_db_remove_domain("new.example"); }, 0, "sales@keep.example|NULL|$1$c$d|0|0\n", ""},
        {[] { return auth_db_remove_domain("new.example"); }, 0, "sales@keep.example|NULL|$1$c$d|0|0\n", ""},
        {[] { return auth_db_remove_user("Sales", "KEEP.example"); }, 0, "", ""},
    };
    for (const auto &step : steps) {
        clear_log();
        EXPECT_EQ(step.result, step.call()) << step.users;
        EXPECT_EQ(step.users, users(kSpoolDb));
        EXPECT_EQ(step.log, log());
    }
    // Removing the last user leaves keep.example behind, while new.example is gone because the
    // domain itself was removed.
    EXPECT_EQ("keep.example|0\n", authdb_test::domains(kSpoolDb));
}

TEST_F(AuthDbTest, CryptPasswordEnciphersAndDeciphersWithTheKeyFile)
{
    // The second argument chooses the direction: 1 enciphers and 0 deciphers. Name and domain
    // serve the messages; with a null domain the message gives the bare name. The returned text
    // belongs to the caller.
    char *enciphered = auth_db_crypt_password("Secret-1", 1, "info", "example.com");
    ASSERT_NE(nullptr, enciphered);
    EXPECT_EQ(1, is_encrypted_with_mail_aes(enciphered));
    EXPECT_EQ("Secret-1", decipher(kSpoolKey, enciphered));
    char *plain = auth_db_crypt_password(enciphered, 0, "info", nullptr);
    EXPECT_STREQ("Secret-1", plain);
    free(plain);
    // A direction that does not exist gives null and is logged as a failed decryption. The text
    // here is a proper enciphered one, so the number 2 alone causes the failure.
    EXPECT_EQ(nullptr, auth_db_crypt_password(enciphered, 2, "info", "example.com"));
    EXPECT_EQ(nullptr, auth_db_crypt_password("not-enciphered", 0, "info", nullptr));
    EXPECT_EQ("3 Failed to decrypt password for mail address 'info@example.com'\n"
              "3 Failed to decrypt password for mail address 'info'\n",
              log());

    // Without a key file nothing is enciphered or stored.
    clear_log();
    // Earlier calls in this case used the key with success, yet the next one fails once the file
    // is gone: without a held cipher the key is read again at a call. The three calls below log
    // the same two lines about the key, and then differ by whether an address is known.
    ASSERT_EQ(0, unlink(kSpoolKey.c_str()));
    EXPECT_EQ(nullptr, auth_db_crypt_password("Secret-1", 1, "info", "example.com"));
    EXPECT_EQ(-1, auth_db_set_user_password("info", "example.com", "Secret-1", 0));
    EXPECT_EQ(-1, auth_db_cipher_init());
    const std::string no_key = "3 Can't read encryption key from '" + kSpoolKey +
                               "': No such file or directory (2)\n"
                               "3 Failed to initialize encryption cipher 'AES-256-CBC:PKCS' with key '" +
                               kSpoolKey + "'\n";
    EXPECT_EQ(no_key + "3 Failed to initialize password cipher context (for mail address 'info@example.com')\n" +
                  no_key + "3 Failed to initialize password cipher context (for mail address 'info@example.com')\n" +
                  no_key + "3 Failed to initialize password cipher context\n",
              log());
    // The failed store left no row, so a password that cannot be enciphered is not stored in plain
    // form instead.
    EXPECT_EQ("", users(kSpoolDb));
    free(enciphered);
}

TEST_F(AuthDbTest, AHeldCipherOutlivesItsKeyFile)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", 0));
    // From here until the cleanup the library keeps the key it has read, and that is what lets the
    // next read succeed with the file removed.
    ASSERT_EQ(0, auth_db_cipher_init());
    ASSERT_EQ(0, unlink(kSpoolKey.c_str()));
    Recorder recorder;
    EXPECT_EQ(1, auth_db_get_user("info@example.com", Recorder::record, &recorder));
    auth_db_cipher_cleanup();
    // The same recorder is used for both reads, so the single line expected below also shows that
    // the failed read did not call the callback.
    EXPECT_EQ(-1, auth_db_get_user("info@example.com", Recorder::record, &recorder));
    EXPECT_EQ("info@example.com|Secret-1|0\n", recorder.calls);
    EXPECT_EQ("3 Can't read encryption key from '" + kSpoolKey +
                  "': No such file or directory (2)\n"
                  "3 Failed to initialize encryption cipher 'AES-256-CBC:PKCS' with key '" +
                  kSpoolKey +
                  "'\n"
                  "3 Failed to initialize password cipher context (for mail address 'info@example.com')\n"
                  "3 Undecipherable password for user info@example.com, skipped\n",
              log());
}

TEST_F(AuthDbTest, ASecondCreateReplacesTheKey)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", 0));
    // The old text is kept aside because the second creation empties the table; afterwards it is
    // put back by add_user, which without the crypted flag stores a text into userPassword as it
    // is given.
    const std::string old_text = stored_password("info@example.com");
    const std::string old_key = file_content(kSpoolKey);
    ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
    EXPECT_EQ(32u, file_content(kSpoolKey).size());
    EXPECT_NE(old_key, file_content(kSpoolKey));
    EXPECT_EQ("", users(kSpoolDb));
    // Under the new key the old text never gives the old password back (the
    // padding check refuses it almost always; what else comes out is noise).
    ASSERT_EQ(0, auth_db_add_user("info", "example.com", old_text.c_str(), 0));
    Recorder recorder;
    // The result is not checked, since it depends on the random key: a wrongly deciphered last
    // block whose final byte happens to be 1 passes as padded, about once in 256 keys. What holds
    // for each key is that the old password does not come out.
    auth_db_get_user("info@example.com", Recorder::record, &recorder);
    EXPECT_NE("info@example.com|Secret-1|0\n", recorder.calls);
}

TEST_F(AuthDbTest, CreateIfMissingKeepsADatabaseWithItsKeyAndMakesAMissingOne)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", 0));
    const std::string key = file_content(kSpoolKey);
    // A second link of the database: as a writer killed after keeping it
    // as its spare, before its rename, leaves it, or another one in the
    // spool.
    for (const std::string &second : {kSpare, std::string("/var/spool/postfix/halvo/passwd.db.other")}) {
        SCOPED_TRACE(second);
        ::unlink(kSpare.c_str());
        ::unlink(second.c_str());
        // The link raises the database's link count to 2. A check that demanded a single link
        // would take the database for unusable, make it anew and lose the user and the key, which
        // the comparisons below would show.
        ASSERT_EQ(0, ::link(kSpoolDb.c_str(), second.c_str()));
        ASSERT_EQ(0, auth_db_create_if_missing(AUTH_DB_LOCATION_POSTFIX_SPOOL));
        EXPECT_EQ(key, file_content(kSpoolKey));
        Recorder kept;
        auth_db_get_user("info@example.com", Recorder::record, &kept);
        EXPECT_EQ("info@example.com|Secret-1|0\n", kept.calls);
        ::unlink(second.c_str());
    }

    // Without its key the database is made anew, with a new key.
    ASSERT_EQ(0, ::unlink(kSpoolKey.c_str()));
    // The enciphered passwords cannot be read without the key, so keeping the rows would keep
    // users who cannot log in. The set-up therefore makes both files anew, and the user is gone.
    ASSERT_EQ(0, auth_db_create_if_missing(AUTH_DB_LOCATION_POSTFIX_SPOOL));
    EXPECT_EQ(32u, file_content(kSpoolKey).size());
    EXPECT_NE(key, file_content(kSpoolKey));
    EXPECT_EQ("", users(kSpoolDb));

    // A link in place of the database is no database.
    ASSERT_EQ(0, ::unlink(kSpoolDb.c_str()));
    ASSERT_EQ(0, ::symlink("/nonexistent", kSpoolDb.c_str()));
    ASSERT_EQ(0, auth_db_create_if_missing(AUTH_DB_LOCATION_POSTFIX_SPOOL));
    struct stat info;
    // lstat looks at the name itself. With stat, a link that had been left in place would be
    // followed, and the check would speak of the file it points to.
    ASSERT_EQ(0, ::lstat(kSpoolDb.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(AuthDbTest, UndecipherablePasswordsAreNeverHandedOn)
{
    // In the enciphered form, but with data that is no whole block, or none.
    const std::string iv = "AAAAAAAAAAAAAAAAAAAAAA==";
    // These texts have the form of an enciphered password, in contrast to the legacy rows of an
    // earlier case. A text without that form is handed on as a plain password after a failed
    // decryption; one that has the form and fails is held back, since the callback would otherwise
    // get cipher text as a password.
    ASSERT_EQ(0, auth_db_add_user("info", "example.com", ("$AES-256-CBC:PKCS$" + iv + "$AAAAAAAAAAAAAA==").c_str(), 0));
    ASSERT_EQ(0, auth_db_add_user("short", "example.com", ("$AES-256-CBC:PKCS$" + iv + "$").c_str(), 0));
    ASSERT_EQ(0, auth_db_set_user_password("sales", "example.com", "Secret-2", 0));
    clear_log();
    Recorder one, every;
    EXPECT_EQ(-1, auth_db_get_user("info@example.com", Recorder::record, &one));
    // The iteration goes past both broken rows, still reports sales and gives 1, whereas the read
    // of the single broken user gives -1.
    EXPECT_EQ(1, auth_db_for_each_user(Recorder::record, &every));
    EXPECT_EQ("", one.calls);
    EXPECT_EQ("sales@example.com|Secret-2|0\n", every.calls);
    const std::string info = "3 Failed to decrypt password for mail address 'info@example.com'\n"
                             "3 Undecipherable password for user info@example.com, skipped\n";
    // The message pair for info comes twice, once from the single read and once from the
    // iteration; the pair for short comes from the iteration alone.
    EXPECT_EQ(info + info +
                  "3 Failed to decrypt password for mail address 'short@example.com'\n"
                  "3 Undecipherable password for user short@example.com, skipped\n",
              log());
}

TEST_F(AuthDbTest, FailingStatementsAreReportedAndChangeNothing)
{
    // A crypted password keeps the cipher out of this case, so the messages below stem from the
    // refused statements alone. The user is stored before the triggers are added, since they would
    // refuse it too.
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "$1$a$b", AUTH_USER_CRYPTED));
    ASSERT_EQ("", exec(kSpoolDb,
                       "CREATE TRIGGER refuse_user_insert BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT, "
                       "'refused'); END;"
                       "CREATE TRIGGER refuse_user_update BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, "
                       "'refused'); END;"
                       "CREATE TRIGGER refuse_user_delete BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, "
                       "'refused'); END;"
                       "CREATE TRIGGER refuse_domain_insert BEFORE INSERT ON domains BEGIN SELECT RAISE(ABORT, "
                       "'refused'); END;"
                       "CREATE TRIGGER refuse_domain_update BEFORE UPDATE ON domains BEGIN SELECT RAISE(ABORT, "
                       "'refused'); END;"
                       "CREATE TRIGGER refuse_domain_delete BEFORE DELETE ON domains BEGIN SELECT RAISE(ABORT, "
                       "'refused'); END;"));
    // The triggers abort each insert, update and delete on both tables, so a call fails at its
    // first statement that touches a row. In the case of new.example two messages come: the
    // refused domain insert is logged, then the look-up that follows finds no such domain and ends
    // the call.
    const struct {
        std::function<int()> call;
        std::string log;
    } cases[] = {
        {[] { return auth_db_add_user("info", "example.com", "$1$x$y", AUTH_USER_CRYPTED); },
         "3 Unable to execute the mail authorization registration query: info@example.com: refused\n"},
        {[] { return auth_db_add_user("info", "new.example", "$1$x$y", AUTH_USER_CRYPTED); },
         "3 Unable to execute the mail domain authentication registration query: refused\n"
         "3 No such domain 'new.example' in the mail authentication DB\n"},
        {[] { return auth_db_remove_user("info", "example.com"); },
         "3 Unable to execute the mail authorization removal query: info@example.com: refused\n"},
        {[] { return auth_db_rename_user("info", "contact", "example.com"); },
         "3 Unable to execute the mail authorization renaming query: info@example.com: refused\n"},
        {[] { return auth_db_copy_user("info", "example.com", "contact", "example.com"); },
         "3 Unable to execute the mail authorization registration query: contact@example.com: refused\n"},
        {[] { return auth_db_remove_domain("example.com"); },
         "3 Unable to execute the domain mail authorization removal query: example.com: refused\n"},
        {[] { return auth_db_rename_domain("example.com", "new.example"); },
         "3 Unable to execute the mail domain authorization name change query: example.com: refused\n"},
        {[] { return auth_db_disable_domain("example.com"); },
         "3 Unable to execute the mail domain authorization status change query: example.com: refused\n"},
    };
    for (const auto &c : cases) {
        clear_log();
        EXPECT_EQ(-1, c.call()) << c.log;
        EXPECT_EQ(c.log, log());
        // The single user must look the same after each failure, its domain status included, so a
        // failed call left neither a part of its work nor a lock that would keep this reader out.
        EXPECT_EQ("info@example.com|NULL|$1$a$b|0|0\n", users(kSpoolDb));
    }
}

TEST_F(AuthDbTest, MissingAndEmptyDatabasesAreReported)
{
    // There are two kinds of unusable database: here the directory does not exist, so opening
    // fails; the other file opens well but has none of the tables, so the first statement that
    // needs one fails.
    const std::string missing = "/var/lib/halvo/missing/passwd.db";
    const std::string empty = "/var/lib/halvo/mail/auth/empty.db";
    {
        sqlite3 *database = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(empty.c_str(), &database));
        // SQLite writes a new database file out at its first change, so a table is needed for the
        // file to exist at all. Its name must not be one that the library uses.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(database, "CREATE TABLE other (x)", nullptr, nullptr, nullptr));
        sqlite3_close(database);
    }
    const std::string select_domain =
        "3 Unable to prepare SQL statement for query 'SELECT id FROM domains WHERE name=LOWER(?)': no such table: "
        "domains\n";
    const std::string select_user =
        "3 Unable to prepare SQL statement for query 'SELECT u.userPassword AS password, u.cmusaslsecretPLAIN AS "
        "encPassword, u.status AS userDisabled, d.status AS domainDisabled FROM users AS u, domains AS d WHERE "
        "u.dom_id = d.id AND u.name=LOWER(?) AND d.name=LOWER(?)': no such table: users\n";
    const std::string no_writer = "3 Unable to open database " + missing + ": unable to open database file\n";
    const std::string no_reader =
        "3 Unable to open database(readonly) " + missing + ": unable to open database file\n";
    // Writers and readers report a failed opening differently, with "(readonly)" for the readers.
    // A presence question on such a database gives -1, not 0, so callers must not take it for "no
    // such user". The null given to the callback is not used, because these calls fail before they
    // reach a user.
    const struct {
        std::string path;
        std::function<int()> call;
        std::string log;
    } cases[] = {
        {missing, [] { return auth_db_add_user("info", "example.com", "x", 0); }, no_writer},
        {missing, [] { return auth_db_remove_domain("example.com"); }, no_writer},
        {missing, [] { return auth_db_get_user("info@example.com", Recorder::record, nullptr); }, no_reader},
        {missing, [] { return auth_db_for_each_user(Recorder::record, nullptr); }, no_reader},
        {missing, [] { return auth_db_has_user("info", "example.com"); }, no_reader},
        {empty, [] { return auth_db_has_domain("example.com"); },
         "3 Unable to prepare SQL statement for query 'SELECT 1 FROM domains WHERE name=LOWER(?)': no such table: "
         "domains\n"},
        {missing, [] { return auth_db_copy_user("info", "example.com", "info", "alias.example"); },
         no_reader + "3 Unable to get users list from MTA password database\n"},
        {empty, [] { return auth_db_add_user("info", "example.com", "x", 0); },
         select_domain + "3 No such domain 'example.com' in the mail authentication DB\n"},
        {empty, [] { return auth_db_remove_user("info", "example.com"); },
         select_domain + "3 Unable to get mail domain id for: example.com\n"},
        {empty, [] { return auth_db_rename_user("info", "sales", "example.com"); },
         select_domain + "3 Unable to get mail domain id for: example.com\n"},
        {empty, [] { return auth_db_get_user("info@example.com", Recorder::record, nullptr); }, select_user},
        {empty, [] { return auth_db_copy_user("info", "example.com", "info", "alias.example"); },
         "3 Unable to prepare SQL statement for query 'SELECT id, status FROM domains WHERE name=LOWER(?)': no "
         "such table: domains\n3 Unable to get users list from MTA password database\n"},
    };
    for (const auto &c : cases) {
        // The path is left on the last database of the table when the loop ends; the next case's
        // SetUp selects the spool location again.
        auth_db_set_path(c.path.c_str());
        clear_log();
        EXPECT_EQ(-1, c.call()) << c.log;
        EXPECT_EQ(c.log, log());
    }
    struct stat status;
    EXPECT_NE(0, stat("/var/lib/halvo/missing", &status)) << "a writer makes no directory";
    unlink(empty.c_str());
}

// ------------------------------------------------------------------ busy --

// True when process `pid` has the file at path open.
bool has_open(pid_t pid, const std::string &path)
{
    // Each entry of this directory is a link to the open file's path. The comparison is by text,
    // so the path must be absolute and free of links, and a file that was since replaced does not
    // match, because Linux then adds " (deleted)" to its name. A process that is gone or not
    // readable counts as not having the file open.
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    DIR *listing = opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    bool found = false;
    while (dirent *entry = readdir(listing)) {
        char target[4096];
        // readlink does not end the text with a null byte, so the length it returns is used to
        // build the string. For "." and "..", which are no links, it gives -1, and they are passed
        // over.
        const ssize_t length =
            readlink((directory + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length > 0 && path == std::string(target, static_cast<size_t>(length)))
            found = true;
    }
    closedir(listing);
    return found;
}

// A child that runs `statements` in an exclusive transaction on the database
// and commits them only once this process has the database open as well, and
// then has waited out several busy timeouts: a call made after the holder
// started sees the database locked until the commit.
class ExclusiveHolder {
public:
    // Returns once the child has its lock or has failed. The caller must check held() and must not
    // have the database open at that time, or the child would take that for the waiting call and
    // commit too early.
    ExclusiveHolder(const std::string &path, const std::string &statements)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        // Taken before the fork, because the child watches this process and getpid() in the child
        // would give the child itself.
        const pid_t waiting = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The connection is opened after the fork, since an SQLite connection must not be
            // carried into a child. The exit codes 10 to 13 name the step that failed, and
            // finish() hands them to the case.
            sqlite3 *database = nullptr;
            if (sqlite3_open(path.c_str(), &database) != SQLITE_OK ||
                sqlite3_exec(database, ("BEGIN EXCLUSIVE;" + statements).c_str(), nullptr, nullptr, nullptr) !=
                    SQLITE_OK)
                _exit(10);
            if (write(ready[1], "x", 1) != 1)
                _exit(11);
            // Polled until seen (or given up after a minute: the case fails).
            for (int polls = 0; !has_open(waiting, path); ++polls) {
                if (polls == 60000)
                    _exit(12);
                // One millisecond a poll, so the limit of 60000 polls is about a minute. It keeps
                // a case from hanging when the call under test returns without ever opening the
                // database.
                usleep(1000);
            }
            // Seeing the file open only proves that the call has begun. The further 0.3 seconds
            // make sure that it runs into the lock and has to wait.
            usleep(300 * 1000);
            _exit(sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 13);
        }
        // With this end closed here, a child that dies before writing its byte closes the last
        // one, so the read below returns 0 and held_ stays false instead of the read blocking.
        close(ready[1]);
        char byte;
        held_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    bool held() const { return held_; }
    // The child's exit status: 0 when it saw the waiting call and committed.
    int finish()
    {
        // To be called once, after the call that was to wait: the child ends only when it has seen
        // that call. A second call finds no child and gives -1, as does a child that was killed.
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(AuthDbTest, CallsWaitOutAnotherConnectionsWriteTransaction)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "$1$before", AUTH_USER_CRYPTED));
    const struct {
        const char *name;
        std::string held;
        std::function<int()> call;
        int result;
        std::string users;
    } cases[] = {
        // The writer finds the domain row that the holder committed.
        {"writer", "INSERT INTO domains (name, status) VALUES ('held.example', 1);",
         [] { return auth_db_add_user("sales", "held.example", "$1$s", AUTH_USER_CRYPTED); }, 0,
         "info@example.com|NULL|$1$before|0|0\nsales@held.example|NULL|$1$s|0|1\n"},
        // The reader sees the password that the holder committed.
        {"reader", "UPDATE users SET cmusaslsecretPLAIN = '$1$after' WHERE name = 'info';",
         [] {
             // The recorder lives inside the call, so what it recorded is checked here; -100 is no
             // result of the library and makes a wrong password fail the comparison of results.
             Recorder recorder;
             const int result = auth_db_get_user("info@example.com", Recorder::record, &recorder);
             return recorder.calls == "info@example.com|$1$after|1\n" ? result : -100;
         },
         1, "info@example.com|NULL|$1$after|0|0\nsales@held.example|NULL|$1$s|0|1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        ExclusiveHolder holder(kSpoolDb, c.held);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(0, holder.finish()) << "the holder saw the call waiting and committed";
        EXPECT_EQ(c.users, users(kSpoolDb));
        // Waiting for the lock is no failure, so nothing may be logged for it.
        EXPECT_EQ("", log());
    }
}

// User postfix may put a link in place of passwd.db in the maps directory:
// root's writers refuse it, so no file appears where it points and nothing
// is written there.
TEST_F(AuthDbTest, WritersRefuseALinkInPlaceOfTheDatabase)
{
    const std::string rootOnly = "/root/authdb-link-target";
    // The directory exists and root may write to it, so a writer that followed the link would
    // succeed in making the file. Its absence in the end is then due to the refusal and not to a
    // missing directory.
    ASSERT_EQ(0, mkdir(rootOnly.c_str(), 0700));
    const std::string target = rootOnly + "/passwd.db";
    ASSERT_EQ(0, unlink(kSpoolDb.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), kSpoolDb.c_str()));
    const passwd *postfix = getpwnam("postfix");
    ASSERT_NE(nullptr, postfix);
    // lchown changes the link itself; chown would follow it to a file that does not exist and
    // fail.
    ASSERT_EQ(0, lchown(kSpoolDb.c_str(), postfix->pw_uid, postfix->pw_gid));

    EXPECT_EQ(-1, auth_db_add_user("info", "example.com", "$1$pw", AUTH_USER_CRYPTED));
    EXPECT_EQ(-1, auth_db_remove_domain("example.com"));
    const std::string refused = "3 Unable to open database " + kSpoolDb + ": unable to open database file\n";
    EXPECT_EQ(refused + refused, log());
    struct stat status;
    EXPECT_NE(0, lstat(target.c_str(), &status)) << "nothing was made through the link";
}

// Eight writers store the first users of 250 new domains, all eight of one
// domain released at once: every one of the 2000 users is stored, under one
// row of its domain.
TEST_F(AuthDbTest, ParallelFirstUsersOfANewDomainAreAllStored)
{
    constexpr int kWriters = 8;
    constexpr int kDomains = 250;
    // The parent sends one byte per writer and round through go, and a writer answers each byte
    // through done when its store has ended. Over the run that makes 8 * 250 = 2000 bytes in each
    // direction.
    int go[2], done[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(done));
    pid_t writers[kWriters];
    for (int writer = 0; writer < kWriters; ++writer) {
        writers[writer] = fork();
        ASSERT_GE(writers[writer], 0);
        if (writers[writer] == 0) {
            // A writer closes the ends it does not use. If it kept go[1], its own copy would hold
            // the pipe open, and its read could not see the end when the parent stops.
            close(go[1]);
            close(done[0]);
            int failures = 0;
            char byte;
            for (int domain = 0; domain < kDomains; ++domain) {
                if (read(go[0], &byte, 1) != 1)
                    _exit(100);
                const std::string name = "user" + std::to_string(writer);
                const std::string domainName = "new" + std::to_string(domain) + ".example";
                if (auth_db_add_user(name.c_str(), domainName.c_str(), "$1$pw", AUTH_USER_CRYPTED) != 0)
                    ++failures;
                if (write(done[1], "x", 1) != 1)
                    _exit(101);
            }
            // A count of failures is at most 250, which fits the 8 bits of an exit status, so it
            // cannot wrap round to 0 and pass for success.
            _exit(failures);
        }
    }
    close(go[0]);
    // With the parent's copy closed, the reads below return 0 once all writers are gone, and the
    // case fails instead of waiting for bytes that will not come.
    close(done[1]);
    // Each domain's round starts once every writer has finished the one
    // before, so all eight meet the domain while it is still missing.
    const std::string release(kWriters, 'x');
    for (int domain = 0; domain < kDomains; ++domain) {
        ASSERT_EQ(kWriters, write(go[1], release.data(), release.size()));
        for (int finished = 0; finished < kWriters; ++finished) {
            char byte;
            ASSERT_EQ(1, read(done[0], &byte, 1));
        }
    }
    close(go[1]);
    close(done[0]);
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(writer, waitpid(writer, &status, 0));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "failed stores of writer " << writer;
    }
    // The two queries together exclude duplicates: 2000 users refer to 250 different domain ids,
    // and the domains table has just 250 rows. A writer that lost the race for a domain must have
    // used the winner's row.
    EXPECT_EQ(std::to_string(kWriters * kDomains) + "|" + std::to_string(kDomains) + "\n",
              rows(kSpoolDb, "SELECT COUNT(*), COUNT(DISTINCT dom_id) FROM users"));
    EXPECT_EQ(std::to_string(kDomains) + "\n", rows(kSpoolDb, "SELECT COUNT(*) FROM domains"));
}

// name@example.com stored with a crypted password, as users() shows it.
int store(const std::string &name, const std::string &password)
{
    // The crypted form needs no key, and storing a user who exists replaces the row. The cases
    // below rely on both when they store the same name again.
    return auth_db_add_user(name.c_str(), "example.com", password.c_str(), AUTH_USER_CRYPTED);
}

std::string user_line(const std::string &name, const std::string &password)
{
    return name + "@example.com|NULL|" + password + "|0|0\n";
}

std::string integrity()
{
    return rows(kSpoolDb, "PRAGMA integrity_check");
}

// The users' names as a connection of the test's own reads them, each
// followed by a blank.
std::string names_read(sqlite3 *reader)
{
    // The query runs on the caller's connection, so it reads the file which that connection
    // opened, even when another file has been renamed over passwd.db since. An error gives the
    // names read so far, and the cases compare with a text that is not empty.
    std::string names;
    sqlite3_exec(
        reader, "SELECT name FROM users ORDER BY name",
        [](void *out, int, char **values, char **) {
            *static_cast<std::string *>(out) += std::string(values[0]) + " ";
            return 0;
        },
        &names, nullptr);
    return names;
}

// The file a change replaces is the next change's copy, brought up to date:
// the database's files take turns. A reader that opened one while it was
// the database and keeps it open goes on reading what it read, since that
// file is then copied instead of changed.
TEST_F(AuthDbTest, TheReplacedFileIsTheNextCopyOnlyWhileNobodyHasItOpen)
{
    // Call the files A, B and C. The first change copies A to B and keeps A as the spare; the
    // second takes A, and B becomes the spare. The reader opens A, the third change publishes B,
    // and the fourth finds A in use and copies to C.
    const ino_t created = inode_of(kSpoolDb);
    ASSERT_EQ(0, store("a", "$1$one"));
    const ino_t first = inode_of(kSpoolDb);
    EXPECT_EQ(created, inode_of(kSpare));
    ASSERT_EQ(0, store("b", "$1$two"));
    EXPECT_EQ(created, inode_of(kSpoolDb));
    EXPECT_EQ(first, inode_of(kSpare));
    const std::string two = user_line("a", "$1$one") + user_line("b", "$1$two");
    ASSERT_EQ(two, users(kSpoolDb));

    sqlite3 *reader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(kSpoolDb.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr));
    const auto seen = [reader] { return names_read(reader); };
    ASSERT_EQ("a b ", seen());
    ASSERT_EQ(0, store("c", "$1$three"));
    EXPECT_EQ(first, inode_of(kSpoolDb));
    // The reader's file is the spare now: this change copies.
    ASSERT_EQ(0, store("d", "$1$four"));
    EXPECT_NE(created, inode_of(kSpoolDb));
    EXPECT_EQ("a b ", seen()) << "the file the reader has open was changed";
    sqlite3_close(reader);

    // The file that the fourth change copied to is the database now. The fifth change takes the
    // spare nobody has open, and the sixth must come back to this file, so the files take turns
    // again after the copy.
    const ino_t third = inode_of(kSpoolDb);
    ASSERT_EQ(0, store("e", "$1$five"));
    ASSERT_EQ(0, store("f", "$1$six"));
    EXPECT_EQ(third, inode_of(kSpoolDb));
    EXPECT_EQ(two + user_line("c", "$1$three") + user_line("d", "$1$four") + user_line("e", "$1$five") +
                  user_line("f", "$1$six"),
              users(kSpoolDb));
    EXPECT_EQ("ok\n", integrity());
}

// The SASL daemon keeps the file of its last check open until its next
// check. Once a change found the spare so held and copied, the held file is
// kept beside the spare, and the database's three files take turns: changes
// back to back after a check each take a file nobody has open, never copy,
// and the reader goes on reading what it read.
TEST_F(AuthDbTest, ChangesBackToBackAfterACheckTakeAFileNobodyHasOpen)
{
    ASSERT_EQ(0, store("a", "$1$one"));
    ASSERT_EQ(0, store("b", "$1$two"));
    std::string expected = user_line("a", "$1$one") + user_line("b", "$1$two");
    int stored = 0;
    for (int check = 0; check < 4; ++check) {
        SCOPED_TRACE("check " + std::to_string(check));
        sqlite3 *reader = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(kSpoolDb.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr));
        const auto names = [reader] { return names_read(reader); };
        const std::string seen = names();
        ASSERT_NE("", seen);
        // Noted after the reader has opened the database and before the changes. With the file
        // being read as X, the spare Y and the held spare Z, the first change takes Y and X
        // becomes the spare; the second finds X open and takes Z. Both results are in this set,
        // while a copy would bring a new inode.
        const std::set<ino_t> files = {inode_of(kSpoolDb), inode_of(kSpare),
                                       inode_of(kWorkDir + "/passwd.db.spare-held")};
        for (int change = 0; change < 2; ++change) {
            const std::string name = "u" + std::to_string(++stored);
            ASSERT_EQ(0, store(name, "$1$" + name));
            expected += user_line(name, "$1$" + name);
            // The first round has no third file yet: its second change copies.
            if (check > 0) {
                EXPECT_EQ(1u, files.count(inode_of(kSpoolDb))) << "change " << change << " copied";
            }
            // The reader answers as before because neither change wrote to its file. Had one taken
            // that file, the new name would show up here.
            EXPECT_EQ(seen, names()) << "the file the reader has open was changed";
        }
        sqlite3_close(reader);
        EXPECT_EQ(expected, users(kSpoolDb));
        EXPECT_EQ("ok\n", integrity());
    }
}

// A spare is taken only as it was left, for the database as it was left:
// anything else makes the change copy the database, whose rows it keeps.
TEST_F(AuthDbTest, ASpareOrDatabaseTouchedSinceIsNotTaken)
{
    // Each touch breaks one condition for taking the spare: the database must be as the last
    // change left it, the spare must have its recorded state and a single link, and the record
    // must be whole.
    const struct {
        const char *what;
        std::function<void()> touch;
    } cases[] = {
        {"the database changed in place", [] { exec(kSpoolDb, "UPDATE users SET status = 1 WHERE name = 'a'"); }},
        {"the spare grown", [] { std::ofstream(kSpare, std::ios::app) << std::string(4096, 'x'); }},
        {"the record cut short", [] { ASSERT_EQ(0, truncate(kSpareRecord.c_str(), 100)); }},
        {"the record gone", [] { ASSERT_EQ(0, unlink(kSpareRecord.c_str())); }},
        {"a second link of the spare", [] { ASSERT_EQ(0, link(kSpare.c_str(), (kWorkDir + "/held").c_str())); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the link that a round before may have left; link() fails when the name exists
        // already.
        unlink((kWorkDir + "/held").c_str());
        ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
        ASSERT_EQ(0, store("a", "$1$one"));
        const ino_t spare = inode_of(kSpare);
        ASSERT_NE(0u, spare);
        c.touch();
        // Read after the touch, since the first case changes the database itself: user a then has
        // status 1, and the next change has to keep that and not bring back the rows of the older
        // spare.
        const std::string touched = users(kSpoolDb);
        ASSERT_EQ(0, store("b", "$1$two"));
        EXPECT_NE(spare, inode_of(kSpoolDb));
        EXPECT_EQ(touched + user_line("b", "$1$two"), users(kSpoolDb));
        EXPECT_EQ("ok\n", integrity());
    }
    unlink((kWorkDir + "/held").c_str());
}

// Kills a change of "a" that takes the spare at spare_path at each of its
// writes in turn, after prepare() readied the round (and the spare): the
// last committed rows stay, the change run again completes, and a change
// that was not killed took the spare.
void kill_at_each_write(const std::string &spare_path, const std::function<void()> &prepare)
{
    // From killedAt, 1 means the change was killed at that write, 0 that it ran to its end, and a
    // negative value that the trial failed. Starting with 1 lets the loop begin.
    int killed = 1;
    unsigned kills = 0;
    // The point moves on by one write a round until a change gets through. A change with 5 writes
    // is killed in rounds 1 to 5 and completes in round 6, which ends the loop. The limit of 100
    // stops a loop that would not end, and the check for 0 after it then fails.
    for (unsigned point = 1; killed == 1 && point <= 100; ++point) {
        SCOPED_TRACE("killed at write " + std::to_string(point));
        ASSERT_NO_FATAL_FAILURE(prepare());
        const std::string before = users(kSpoolDb);
        const ino_t spare = inode_of(spare_path);
        ASSERT_NE(0u, spare);
        // A password of its own for each round: a row left from an earlier round cannot be
        // mistaken for the one this round should have stored.
        const std::string password = "$1$p" + std::to_string(point);
        killed = authdb_test::killedAt(point, [&] { return store("a", password); });
        ASSERT_GE(killed, 0);
        if (killed == 1) {
            ++kills;
            // The kill must leave the rows as they were, whichever write it struck: a spare half
            // brought up to date must not be visible to a reader of passwd.db.
            EXPECT_EQ(before, users(kSpoolDb));
            ASSERT_EQ(0, store("a", password));
        } else {
            // Without this the rounds might have tested a change that copied the database, which
            // has other writes than the one meant here.
            EXPECT_EQ(spare, inode_of(kSpoolDb)) << "the change did not take the spare";
        }
        EXPECT_EQ(user_line("a", password) + user_line("b", "$1$other"), users(kSpoolDb));
        EXPECT_EQ("ok\n", integrity());
    }
    EXPECT_EQ(0, killed);
    // Guards the test itself: if no kill ever struck, the loop would end after its first round and
    // have proved nothing.
    EXPECT_GT(kills, 0u);
}

// A change that takes the spare, killed at each of its writes in turn (the
// spare brought up to date counts as one), leaves the last committed rows;
// the change run again completes, and the one after takes the spare.
TEST_F(AuthDbTest, AChangeOnTheSpareKilledAtAnyWriteLeavesTheLastCommittedRows)
{
    // Stores user a first, so that the prepared change of user b in each round replaces a database
    // with both rows as expected, and leaves the file it replaced as the spare for the change
    // under test.
    ASSERT_EQ(0, store("a", "$1$start"));
    // A spare for each round.
    kill_at_each_write(kSpare, [] { ASSERT_EQ(0, store("b", "$1$other")); });
}

// The same for a change that takes the held spare (a reader holds the file
// of its last check, the spare of the change before): brought up to date by
// the writes of both changes, killed at each of its writes in turn.
TEST_F(AuthDbTest, AChangeOnTheHeldSpareKilledAtAnyWriteLeavesTheLastCommittedRows)
{
    const std::string held = kWorkDir + "/passwd.db.spare-held";
    sqlite3 *reader = nullptr;
    // Plays the daemon's next check: lets go of the file read before and opens the one that is the
    // database now. Closing a null connection does nothing, so the first call needs no special
    // case. The query makes sure that the file is really read.
    const auto check = [&reader] {
        sqlite3_close(reader);
        reader = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(kSpoolDb.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "SELECT COUNT(*) FROM users", nullptr, nullptr, nullptr));
    };
    ASSERT_EQ(0, store("a", "$1$start"));
    ASSERT_EQ(0, store("b", "$1$other"));
    kill_at_each_write(held, [&] {
        ASSERT_NO_FATAL_FAILURE(check());
        // This change replaces the file the reader has just opened, so that file becomes the
        // spare. The change under test then finds the spare in use and has to turn to the held
        // one.
        ASSERT_EQ(0, store("b", "$1$other"));
        // A change run again after a kill may have taken the held spare:
        // the reader's file is made the held one again.
        if (inode_of(held) == 0) {
            // With no held spare there, this change finds the spare in use, copies the database
            // and puts the reader's file aside as the held one. The reader then moves to the new
            // database, and one more change makes that file the spare, which is the state that the
            // round needs.
            ASSERT_EQ(0, store("b", "$1$other"));
            ASSERT_NO_FATAL_FAILURE(check());
            ASSERT_EQ(0, store("b", "$1$other"));
        }
    });
    sqlite3_close(reader);
}

// A handler that does nothing is needed here: a signal set to be ignored would not interrupt a
// sleep, while one that is handled makes the sleep end early with EINTR.
void ignore_signal(int) {}

TEST_F(AuthDbTest, APauseThatCannotBeTakenEndsTheWaiting)
{
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "$1$a", AUTH_USER_CRYPTED));
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    // Holds the database exclusively until the pipe closes.
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        sqlite3 *database = nullptr;
        if (sqlite3_open(kSpoolDb.c_str(), &database) != SQLITE_OK ||
            sqlite3_exec(database, "BEGIN EXCLUSIVE; DELETE FROM users;", nullptr, nullptr, nullptr) != SQLITE_OK ||
            write(ready[1], "x", 1) != 1)
            _exit(1);
        char byte;
        // Blocks until the parent closes its end of the pipe. The child closed its own copy above,
        // or this read would not see the end. It exits without a COMMIT, so its DELETE does not
        // take effect.
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte;
    // This must come before the timer is started, since the signal would interrupt this read as
    // well and the case would fail for the wrong reason.
    ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the holder took its lock";
    close(ready[0]);

    // A signal every millisecond interrupts the pause at the latest once it
    // has grown to that length.
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = ignore_signal;
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &saved));
    // The first pair is the interval and the second the time to the first signal, both in seconds
    // and microseconds: 1000 microseconds are one millisecond.
    itimerval every{{0, 1000}, {0, 1000}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &every, nullptr));
    Recorder recorder;
    const int result = auth_db_get_user("info@example.com", Recorder::record, &recorder);
    // The timer is stopped before the old handler returns, because by default SIGALRM ends the
    // process. It is also stopped before waitpid, which it could interrupt.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    // Lets the holder end. It must be gone before the users are read below, or that read would
    // meet the lock too.
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);

    EXPECT_EQ(-1, result);
    EXPECT_EQ("", recorder.calls);
    // The failed pause is logged with its cause, and then the waiting is given up, so the
    // statement fails with "database is locked". The call neither goes on without a pause nor
    // waits for ever.
    EXPECT_EQ("3 System error: Interrupted system call\n"
              "3 Unable to prepare SQL statement for query 'SELECT u.userPassword AS password, u.cmusaslsecretPLAIN "
              "AS encPassword, u.status AS userDisabled, d.status AS domainDisabled FROM users AS u, domains AS d "
              "WHERE u.dom_id = d.id AND u.name=LOWER(?) AND d.name=LOWER(?)': database is locked\n",
              log());
    EXPECT_EQ("info@example.com|NULL|$1$a|0|0\n", users(kSpoolDb)) << "the holder's change was not committed";
}

// ------------------------------------------------ a long-running reader --

void write_file(const std::string &path, const std::string &content)
{
    // Writes over an existing file without replacing it, so the inode stays the same. The steps
    // below use this beside a rename, because a held key has to follow both kinds of change. The
    // stream closes at the end of the function, so the content is complete for the caller.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

// A statement on passwd.db that must succeed.
void change(const std::string &statements)
{
    ASSERT_EQ("", exec(kSpoolDb, statements));
}

TEST_F(AuthDbTest, AHeldReaderAnswersAsAConnectionOfItsOwnWould)
{
    const std::string key_a(32, 'a');
    const std::string key_b(32, 'b');
    const std::string staged = "/var/spool/postfix/halvo/staged";
    const std::string second = "/var/spool/postfix/halvo/second.db";
    // The user is stored and the cipher and the reader are held before the steps begin, so each
    // step meets a process that already has a key, and from the second step on also a database it
    // has read before.
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", 0));
    ASSERT_EQ(0, auth_db_cipher_init());
    auth_db_hold_reader();
    // Gives back the reader, the cipher and the path even when a failed assertion leaves the test
    // early. Otherwise the next case would start with this key held and perhaps with the path of
    // the second database.
    struct Release {
        ~Release()
        {
            auth_db_release_reader();
            auth_db_cipher_cleanup();
            auth_db_set_path(kSpoolDb.c_str());
        }
    } release;

    // The steps form one history and cannot be reordered. Each changes something behind the held
    // reader's back, and the read after it must answer as a fresh connection would: 0 for the user
    // found, 1 when the user is gone, -1 when the database or the key cannot be used.
    const struct {
        std::string title;
        std::function<void()> change;
        int result;
        std::string calls;
    } steps[] = {
        {"the first call", [] {}, 0, "info@example.com|Secret-1|0\n"},
        {"a password stored through the library",
         [] { ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-2", 0)); }, 0,
         "info@example.com|Secret-2|0\n"},
        {"the user disabled by another connection", [] { change("UPDATE users SET status = 1"); }, 0,
         "info@example.com|Secret-2|2\n"},
        {"and the domain too", [] { change("UPDATE domains SET status = 1"); }, 0, "info@example.com|Secret-2|6\n"},
        {"both enabled again", [] { change("UPDATE users SET status = 0; UPDATE domains SET status = 0"); }, 0,
         "info@example.com|Secret-2|0\n"},
        {"the user removed", [] { ASSERT_EQ(0, auth_db_remove_user("info", "example.com")); }, 1, ""},
        {"the user back with a crypted password",
         [] { ASSERT_EQ(0, auth_db_add_user("info", "example.com", "$1$x$crypted", AUTH_USER_CRYPTED)); }, 0,
         "info@example.com|$1$x$crypted|1\n"},
        {"the database replaced by a copy renamed over it",
         [&] {
             // The copy is made in the same directory, so the rename stays within one file system
             // and replaces the database in one step. The reader still has the old file open and
             // must notice that the name now leads to another one.
             ASSERT_TRUE(std::filesystem::copy_file(kSpoolDb, staged));
             ASSERT_EQ("", exec(staged, "UPDATE users SET cmusaslsecretPLAIN = '$1$x$copied'"));
             ASSERT_EQ(0, rename(staged.c_str(), kSpoolDb.c_str()));
         },
         0, "info@example.com|$1$x$copied|1\n"},
        {"the database gone", [] { ASSERT_EQ(0, unlink(kSpoolDb.c_str())); }, -1, ""},
        {"a new database and key made by the set-up",
         [] {
             // Database and key are both new here. The read must follow both, for with the old key
             // held the password just enciphered could not be deciphered.
             ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
             ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-3", 0));
         },
         0, "info@example.com|Secret-3|0\n"},
        {"another key file renamed over the key, a password enciphered under it",
         [&] {
             write_file(staged, key_a);
             ASSERT_EQ(0, rename(staged.c_str(), kSpoolKey.c_str()));
             change("UPDATE users SET userPassword = '" + encipheredUnder(key_a, "Secret-4") + "'");
         },
         0, "info@example.com|Secret-4|0\n"},
        {"the key file written over in place",
         [&] {
             // The file keeps its inode here, so comparing inodes alone would miss this change.
             // The password is enciphered under the new key, and a reader that kept the old one
             // could not give it.
             write_file(kSpoolKey, key_b);
             change("UPDATE users SET userPassword = '" + encipheredUnder(key_b, "Secret-5") + "'");
         },
         0, "info@example.com|Secret-5|0\n"},
        {"the key file gone: the held key stays", [] { ASSERT_EQ(0, unlink(kSpoolKey.c_str())); }, 0,
         "info@example.com|Secret-5|0\n"},
        {"a key file too short for the key", [] { write_file(kSpoolKey, "short"); }, -1, ""},
        {"the key back", [&] { write_file(kSpoolKey, key_b); }, 0, "info@example.com|Secret-5|0\n"},
        {"another database path",
         [&] {
             // The copy differs from the first database just by the user's status, so the number 2
             // at the callback tells which of the two has answered.
             ASSERT_TRUE(std::filesystem::copy_file(kSpoolDb, second));
             ASSERT_EQ("", exec(second, "UPDATE users SET status = 1"));
             auth_db_set_path(second.c_str());
         },
         0, "info@example.com|Secret-5|2\n"},
        {"the first path again", [] { auth_db_set_path(kSpoolDb.c_str()); }, 0, "info@example.com|Secret-5|0\n"},
    };
    for (const auto &step : steps) {
        step.change();
        Recorder recorder;
        // With 0 as the callback's answer, a user who was found gives 0 and stays apart from the 1
        // that a missing user gives.
        recorder.answer = 0;
        EXPECT_EQ(step.result, auth_db_get_user("info@example.com", Recorder::record, &recorder)) << step.title;
        EXPECT_EQ(step.calls, recorder.calls) << step.title;
    }
    // The log has gathered the messages of all steps, so the two expected failures are searched
    // for instead of comparing the whole text. They come from the step without a database and from
    // the one with the short key.
    EXPECT_NE(std::string::npos, log().find("3 Unable to open database(readonly) " + kSpoolDb)) << log();
    EXPECT_NE(std::string::npos, log().find("3 Failed to read entire encryption key from '" + kSpoolKey)) << log();
}


}  // namespace
