// libhalvoauxprop as the real SASL library loads and drives it: libsasl2's
// server API finds the plug-in in the build directory (PLAIN and LOGIN from
// the system's plug-in directory), configured through SASL_CB_GETOPT with
// "pwcheck_method: auxprop" and "auxprop_plugin: halvo", and checks
// passwords against a passwd.db made by the library's own writers at the
// plug-in's fixed location. The entries of the plug-in are also called
// directly, with the library's global utilities and a property context of
// its own, for the cases the server API does not reach.
#include <dlfcn.h>
#include <pwd.h>
#include <sys/wait.h>
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sasl/prop.h>
#include <sasl/sasl.h>
#include <sasl/saslplug.h>

#include "mail/authdb/auth_db.h"
#include "tests/support/authdb_support.h"
#include "sasl/tests/locking_session.h"
#include "tests/support/ProgramRun.h"

extern "C" {
// Set by the library when it is initialised, so it is of use only after start_library; the fixture
// for the direct calls asserts that before it hands the pointer on.
extern const sasl_utils_t *sasl_global_utils;
}

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;

// The tests open, lock and delete files by these paths, so they must name the directory that
// AUTH_DB_LOCATION_POSTFIX_SPOOL selects for the writers.
const char kDatabase[] = "/var/spool/postfix/halvo/passwd.db";
const char kKeyFile[] = "/var/spool/postfix/halvo/passwd_db_key";
// Also the domain of one user in make_database, which spells it out again; the two must stay equal
// for a bare "info" to find its password.
const char kServerName[] = "sandbox.halvo.test";

// Every message of the SASL library's log, as "<level> <text>".
std::vector<std::string> sasl_log;

// What the library logs for a connection arrives here. Messages logged without a connection go to
// syslog instead, which is why some tests read this list and others syslog_lines.
int log_message(void *, int level, const char *message)
{
    sasl_log.push_back(std::to_string(level) + " " + message);
    return SASL_OK;
}

// Two directories separated by a colon. get_path hands out this string's own buffer, so it must
// not change while the library is in use.
std::string plugin_path = std::string(HALVO_AUXPROP_PLUGIN_DIR) + ":" + HALVO_SASL_SYSTEM_PLUGIN_DIR;

int get_path(void *, const char **path)
{
    *path = plugin_path.c_str();
    return SASL_OK;
}

// get_option returns pointers into these values, so the entries must stay as they are while the
// library runs. For an option not listed here it answers SASL_FAIL, and the library falls back on
// its default.
std::map<std::string, std::string> options = {
    {"pwcheck_method", "auxprop"},
    {"auxprop_plugin", "halvo"},
    {"mech_list", "PLAIN LOGIN"},
};

int get_option(void *, const char *, const char *option, const char **result, unsigned *length)
{
    const auto found = options.find(option);
    if (found == options.end())
        return SASL_FAIL;
    *result = found->second.c_str();
    // The length is optional for the caller; the text is NUL-terminated in either case.
    if (length != nullptr)
        *length = static_cast<unsigned>(found->second.size());
    return SASL_OK;
}

typedef int (*callback_function)(void);

// A callback in the library's generic form (void (*)() is the type GCC lets
// every function pointer pass through).
template <typename Function>
callback_function generic(Function *function)
{
    return reinterpret_cast<callback_function>(reinterpret_cast<void (*)()>(function));
}

// The library casts each pointer back to the signature that belongs to the id beside it. The
// compiler cannot check that pairing after the cast, so a changed callback must keep its
// signature. The last entry ends the list, which carries no count.
const sasl_callback_t callbacks[] = {
    {SASL_CB_GETPATH, generic(get_path), nullptr},
    {SASL_CB_GETOPT, generic(get_option), nullptr},
    {SASL_CB_LOG, generic(log_message), nullptr},
    {SASL_CB_LIST_END, nullptr, nullptr},
};

// Every line gets its newline, the last one too, so expected texts end in "\n" and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// The messages of the plug-in among the library's log (the library adds
// its own, such as the plug-ins it could not load).
std::vector<std::string> plugin_messages()
{
    // The choice is made by fragments of the known messages. A new plug-in message holding none of
    // them would go unnoticed by the tests that compare this list.
    std::vector<std::string> found;
    for (const std::string &line : sasl_log)
        if (line.find("halvo_auxprop_lookup") != std::string::npos ||
            line.find("Failed to") != std::string::npos || line.find("Unable to") != std::string::npos ||
            line.find("encryption key") != std::string::npos)
            found.push_back(line);
    return found;
}

// What reached syslog since the previous call (or the start of the
// program), one "<PRI> message" line per entry. Messages of the plug-in
// logged without a connection reach syslog (LOG_AUTH) through the library's
// default logger; the sandbox's /dev/log catches them. A marker logged last
// shows that everything before it has been written.
std::vector<std::string> syslog_lines()
{
    // Kept for the whole program, across tests: a test calls the function once and ignores the
    // result to skip older entries, then again to see what its own step logged.
    static size_t offset = 0;
    static unsigned markers = 0;
    // A new number for each call, so the marker of an earlier call cannot end the wait too soon.
    const std::string marker = "end of case " + std::to_string(++markers);
    syslog(LOG_AUTH | LOG_ERR, "%s", marker.c_str());
    const std::string path = std::string(getenv("HALVO_SANDBOX_STATE")) + "/syslog.log";
    std::string text;
    // The file is read again from its start up to 500 times with 10 ms between, about five seconds
    // in all; after that the function goes on with what is there.
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream file(path);
        std::stringstream content;
        content << file.rdbuf();
        text = content.str();
        if (text.find(": " + marker + "\n", offset) != std::string::npos)
            break;
        usleep(10000);
    }
    std::vector<std::string> lines;
    // substr throws for a start beyond the end, which could happen if the file cannot be read and
    // the text is empty; the smaller of the two numbers avoids that.
    std::istringstream stream(text.substr(std::min(offset, text.size())));
    std::string line;
    while (std::getline(stream, line)) {
        // The first ": " is taken as the end of the program's tag, so "<35>... tag: query:
        // database is locked" becomes "<35> query: database is locked". Lines without a priority
        // or a tag are skipped.
        const size_t priority_end = line.find('>');
        const size_t message = line.find(": ");
        if (priority_end == std::string::npos || message == std::string::npos)
            continue;
        const std::string entry = line.substr(0, priority_end + 1) + " " + line.substr(message + 2);
        if (line.compare(message + 2, std::string::npos, marker) == 0)
            break;
        lines.push_back(entry);
    }
    const size_t end = text.find(": " + marker + "\n", offset);
    // The 3 stands for the ": " before the marker and the newline after it: "end of case 1" has 13
    // characters, so the next call starts 16 past the place found. Without a marker, all the text
    // read counts as consumed.
    offset = end == std::string::npos ? text.size() : end + marker.size() + 3;
    return lines;
}

// passwd.db at the plug-in's location with a fresh key: the users of the
// cases, written by the library's writers.
void make_database()
{
    ASSERT_EQ(auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL), 0);
    ASSERT_EQ(auth_db_set_user_password("info", "example.com", "secret", 0), 0);
    ASSERT_EQ(auth_db_set_user_password("other", "example.com", "another secret", 0), 0);
    ASSERT_EQ(auth_db_set_user_password("off", "example.com", "secret", AUTH_USER_DISABLED), 0);
    ASSERT_EQ(auth_db_set_user_password("info", "disabled.example", "secret", AUTH_DOMAIN_DISABLED), 0);
    // The name "info" exists in several domains, and here its password differs from the one in
    // example.com. A lookup that picks the wrong realm therefore shows itself by the wrong text.
    ASSERT_EQ(auth_db_set_user_password("info", "sandbox.halvo.test", "local secret", 0), 0);
    // A password stored before passwords were enciphered, and a crypt() hash.
    ASSERT_EQ(auth_db_add_user("legacy", "example.com", "plain text", 0), 0);
    // In the lookups this user ends in SASL_NOUSER without a message, while "legacy" ends in
    // SASL_FAIL with one.
    ASSERT_EQ(auth_db_add_user("hashed", "example.com", "$1$salt$hash", AUTH_USER_CRYPTED), 0);
}

// Gives each test a new database but leaves starting the library to the test, so that one can
// spoil the installation first, as the test without a key file does. TearDown undoes only the
// steps that were reached.
class AuxpropPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The location is selected first because the calls that store users name none themselves.
        auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
        make_database();
        sasl_log.clear();
    }

    void TearDown() override
    {
        // Connections go before the library they belong to. The flag keeps sasl_server_done from
        // being called when the library was not started or failed to start.
        if (connection_ != nullptr)
            sasl_dispose(&connection_);
        if (initialised_)
            sasl_server_done();
    }

    void start_library()
    {
        // The plug-ins are loaded in here and halvo reads its key at that point, so the database
        // directory must be complete before this call.
        ASSERT_EQ(sasl_server_init(callbacks, "halvo-test"), SASL_OK) << joined(sasl_log);
        initialised_ = true;
        // The server name is the realm for names that bring none, since no user realm is given:
        // "info" is then checked against "local secret".
        ASSERT_EQ(sasl_server_new("smtp", kServerName, nullptr, nullptr, nullptr, nullptr, 0, &connection_),
                  SASL_OK);
    }

    // A new connection for the next exchange.
    void renew_connection()
    {
        // A connection carries the outcome of its last exchange, so reusing it could let one case
        // colour the next.
        sasl_dispose(&connection_);
        ASSERT_EQ(sasl_server_new("smtp", kServerName, nullptr, nullptr, nullptr, nullptr, 0, &connection_),
                  SASL_OK);
    }

    // Under the configured options the library asks the plug-in for the served password and
    // compares the two itself; the plug-in does not get to see the password offered here.
    int checkpass(const std::string &user, const std::string &password)
    {
        return sasl_checkpass(connection_, user.data(), static_cast<unsigned>(user.size()), password.data(),
                              static_cast<unsigned>(password.size()));
    }

    std::string authenticated_user()
    {
        // A null name is caught as well as a failing call, because building a std::string from
        // null is undefined.
        const void *name = nullptr;
        if (sasl_getprop(connection_, SASL_USERNAME, &name) != SASL_OK || name == nullptr)
            return "(none)";
        return static_cast<const char *>(name);
    }

    sasl_conn_t *connection_ = nullptr;
    bool initialised_ = false;
};

struct PasswordCase {
    const char *user;
    const char *password;
    int expected;
};

// The wrong password meets the served one; a user without a served password
// (missing, disabled, in a disabled domain, stored in an older form) is
// unknown to the library.
const PasswordCase kPasswordCases[] = {
    {"info@example.com", "secret", SASL_OK},
    {"Info@Example.COM", "secret", SASL_OK},
    {"other@example.com", "another secret", SASL_OK},
    {"info", "local secret", SASL_OK},
    {"info@example.com", "wrong", SASL_BADAUTH},
    {"info@example.com", "another secret", SASL_BADAUTH},
    {"info@example.com", "", SASL_BADAUTH},
    {"off@example.com", "secret", SASL_NOUSER},
    {"info@disabled.example", "secret", SASL_NOUSER},
    {"nobody@example.com", "secret", SASL_NOUSER},
    {"info@nowhere.example", "secret", SASL_NOUSER},
    {"hashed@example.com", "$1$salt$hash", SASL_NOUSER},
};

TEST_F(AuxpropPlugin, CheckpassAcceptsOnlyTheRightPasswordOfAnEnabledUser)
{
    start_library();
    for (const PasswordCase &c : kPasswordCases) {
        renew_connection();
        EXPECT_EQ(checkpass(c.user, c.password), c.expected) << c.user << " / " << c.password;
    }
}

// A writer of passwd.db killed at each of its writes to the database in
// turn, as one killed in its commit: the plug-in, in a process of the user
// postfix as in smtpd, still accepts the password of the user the writer did
// not touch, and the changed user's password of before (or the new one, once
// the change is whole); the writer run again completes the change.
TEST_F(AuxpropPlugin, WriterKilledAtAnyWriteLeavesTheLastCommittedPasswords)
{
    const passwd *postfix = getpwnam("postfix");
    ASSERT_NE(postfix, nullptr);
    // Started before any fork, so the child inherits a library and a plug-in that were loaded with
    // the parent's rights, much as smtpd loads them before it gives up root.
    start_library();
    // The checks' results as the unprivileged process saw them, one bit each.
    const auto checks_as_postfix = [&] {
        // A process of its own, because giving up root cannot be undone and the parent still needs
        // its rights to write the database again.
        const pid_t child = fork();
        if (child == 0) {
            // The group goes first: once the user is changed, the process may no longer change its
            // group. 255 cannot be confused with a result, as the three bits add up to 7 at most.
            if (setgid(postfix->pw_gid) != 0 || setuid(postfix->pw_uid) != 0)
                _exit(255);
            renew_connection();
            int seen = checkpass("other@example.com", "another secret") == SASL_OK ? 1 : 0;
            renew_connection();
            seen |= checkpass("info@example.com", "secret") == SASL_OK ? 2 : 0;
            renew_connection();
            seen |= checkpass("info@example.com", "changed") == SASL_OK ? 4 : 0;
            // _exit ends the child without running exit handlers or flushing buffers inherited
            // from the test program.
            _exit(seen);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which equals none of the accepted values. Bit 1 is
        // the untouched user, 2 the old password and 4 the new one.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto change = [] { return auth_db_set_user_password("info", "example.com", "changed", 0); };
    int killed = 1;
    unsigned kills = 0;
    // The point moves on by one write until the writer gets through alive. For a change of four
    // writes, points 1 to 4 kill it and point 5 does not, which leaves killed at 0 and kills at 4.
    // The limit of 100 keeps the loop finite.
    for (unsigned point = 1; killed == 1 && point <= 100; ++point) {
        killed = authdb_test::killedAt(point, change);
        kills += killed == 1 ? 1 : 0;
        const int seen = checks_as_postfix();
        // After a kill only 3 will do: the other user and the old password. 5, with the new
        // password, is accepted only from the run that was not killed. A 7 would mean that both
        // passwords work, a 2 that the untouched user was lost.
        EXPECT_TRUE(seen == (1 | 2) || (killed == 0 && seen == (1 | 4))) << "killed at write " << point << ": " << seen;
        // The same change, now undisturbed, has to succeed on whatever the killed writer left
        // behind.
        ASSERT_EQ(change(), 0);
        EXPECT_EQ(checks_as_postfix(), 1 | 4) << "killed at write " << point;
        // Puts the old password back, so that each point starts from the same contents.
        ASSERT_EQ(auth_db_set_user_password("info", "example.com", "secret", 0), 0);
    }
    // Shows that the loop ended because the change went through and not at its limit; the next
    // line shows that at least one writer was really killed, without which the checks would prove
    // little.
    EXPECT_EQ(killed, 0);
    EXPECT_GT(kills, 0u);
}

// The password offered equals the stored text, so an acceptance would mean that undeciphered text
// is served. The message arrives in the log callback because this lookup runs on a connection; the
// direct calls find the same message in syslog.
TEST_F(AuxpropPlugin, PasswordThatDoesNotDecipherFailsTheCheckAndIsLogged)
{
    start_library();
    EXPECT_EQ(checkpass("legacy@example.com", "plain text"), SASL_FAIL);
    EXPECT_EQ(joined(plugin_messages()),
              std::to_string(SASL_LOG_ERR) + " Failed to decrypt password for mail address 'legacy@example.com'\n");
}

std::string plain_response(const std::string &authzid, const std::string &authcid, const std::string &password)
{
    return authzid + std::string(1, '\0') + authcid + std::string(1, '\0') + password;
}

TEST_F(AuxpropPlugin, PlainExchangeSucceedsForTheRightPasswordOnly)
{
    start_library();
    const PasswordCase cases[] = {
        {"info@example.com", "secret", SASL_OK},
        {"info@example.com", "wrong", SASL_BADAUTH},
        {"off@example.com", "secret", SASL_NOUSER},
        {"info@disabled.example", "secret", SASL_NOUSER},
    };
    for (const PasswordCase &c : cases) {
        renew_connection();
        const std::string response = plain_response("", c.user, c.password);
        const char *out = nullptr;
        unsigned out_length = 0;
        // The client's whole message goes along with the start, so the verdict comes from this one
        // call without a step.
        EXPECT_EQ(sasl_server_start(connection_, "PLAIN", response.data(), static_cast<unsigned>(response.size()),
                                    &out, &out_length),
                  c.expected)
            << c.user << " / " << c.password;
        // The name is asked for only after a success. With an empty authzid the library takes the
        // authenticated name for it, so the two must be equal.
        if (c.expected == SASL_OK) {
            EXPECT_EQ(authenticated_user(), c.user);
        }
    }
}

TEST_F(AuxpropPlugin, LoginExchangeSucceedsForTheRightPasswordOnly)
{
    start_library();
    const PasswordCase cases[] = {
        {"info@example.com", "secret", SASL_OK},
        {"info@example.com", "wrong", SASL_BADAUTH},
        {"info@disabled.example", "secret", SASL_NOUSER},
    };
    for (const PasswordCase &c : cases) {
        renew_connection();
        const char *out = nullptr;
        unsigned out_length = 0;
        // LOGIN starts without a client message and asks for the name, then for the password. The
        // disabled domain's user also gets SASL_CONTINUE after the name; the refusal comes only
        // with the last step.
        ASSERT_EQ(sasl_server_start(connection_, "LOGIN", nullptr, 0, &out, &out_length), SASL_CONTINUE);
        ASSERT_EQ(sasl_server_step(connection_, c.user, static_cast<unsigned>(strlen(c.user)), &out, &out_length),
                  SASL_CONTINUE);
        EXPECT_EQ(sasl_server_step(connection_, c.password, static_cast<unsigned>(strlen(c.password)), &out,
                                   &out_length),
                  c.expected)
            << c.user << " / " << c.password;
    }
}

TEST_F(AuxpropPlugin, MissingKeyFileKeepsThePluginOutAndSaysWhy)
{
    // Must happen between SetUp, which makes the key, and start_library, which loads the plug-in
    // that reads it.
    ASSERT_EQ(unlink(kKeyFile), 0);
    // Discards what was logged earlier, so the comparison below sees the messages from the load
    // onwards.
    syslog_lines();
    start_library();
    // The library itself starts without the plug-in; only the check fails, as no auxprop plug-in
    // is there to answer it.
    EXPECT_EQ(checkpass("info@example.com", "secret"), SASL_NOMECH);
    EXPECT_EQ(joined(syslog_lines()),
              std::string("<35> Can't read encryption key from '") + kKeyFile +
                  "': No such file or directory (2)\n"
                  "<35> Failed to initialize encryption cipher 'AES-256-CBC:PKCS' with key '" +
                  kKeyFile +
                  "'\n"
                  "<35> Failed to initialize password cipher context\n"
                  // The library's own account of it.
                  "<35> auxpropfunc error no mechanism available\n"
                  "<39> _sasl_plugin_load failed on sasl_auxprop_plug_init for plugin: halvoauxprop\n");
    EXPECT_NE(joined(sasl_log).find("could not find auxprop plugin, was searching for 'halvo'"), std::string::npos)
        << joined(sasl_log);
}

// ------------------------------------------------ the entries, called directly --

// The plug-in's descriptor and log hook, from the copy the library loaded.
class AuxpropEntries : public AuxpropPlugin {
protected:
    void SetUp() override
    {
        AuxpropPlugin::SetUp();
        start_library();
        // RTLD_NOLOAD gives a handle only for a copy already in memory, so the tests work on the
        // very one the library uses, with its cipher and log hooks. The handle counts as a
        // reference, which TearDown gives back.
        handle_ = dlopen(HALVO_AUXPROP_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle_, nullptr) << "the library has the plug-in loaded";
        plugin_ = static_cast<sasl_auxprop_plug_t *>(dlsym(handle_, "halvo_auxprop_plugin"));
        init_ = reinterpret_cast<sasl_auxprop_init_t *>(dlsym(handle_, "halvo_auxprop_plug_init"));
        ASSERT_NE(plugin_, nullptr);
        ASSERT_NE(init_, nullptr);
        ASSERT_NE(sasl_global_utils, nullptr);
        context_ = prop_new(0);
        // These utilities belong to no connection, so what the entries log through them goes to
        // syslog and not to sasl_log.
        parameters_.utils = sasl_global_utils;
        parameters_.serverFQDN = kServerName;
        // The length leaves out the closing NUL: 18 for "sandbox.halvo.test", whose array has 19
        // bytes.
        parameters_.slen = sizeof kServerName - 1;
        parameters_.propctx = context_;
        // Drops what starting the library logged, so that a test can demand an empty log.
        sasl_log.clear();
    }

    void TearDown() override
    {
        // Closing the handle drops only this fixture's reference; the base's TearDown comes last
        // because it ends the library.
        prop_dispose(&context_);
        if (handle_ != nullptr)
            dlclose(handle_);
        AuxpropPlugin::TearDown();
    }

    void request(std::vector<const char *> names)
    {
        // prop_request expects a null pointer after the last name; the list is taken by value so
        // it can be added here. Names add to those requested before, hence the prop_clear in tests
        // that loop over cases.
        names.push_back(nullptr);
        ASSERT_EQ(prop_request(context_, names.data()), SASL_OK);
    }

    int lookup(const std::string &user, unsigned flags)
    {
        // Calls the entry through the descriptor, as the library would, without a global context.
        // Tests steer it by changing parameters_ first, such as the user realm or the utilities.
        return plugin_->auxprop_lookup(nullptr, &parameters_, flags, user.data(), static_cast<unsigned>(user.size()));
    }

    // The value of a property, "(unset)" when it has none.
    std::string value(const char *name)
    {
        // The list ends with an entry whose name is null. A name that was never requested gets an
        // answer of its own, so a misspelt property in a test cannot pass as unset.
        for (const struct propval *property = prop_get(context_); property->name != nullptr; ++property)
            if (strcmp(property->name, name) == 0) {
                if (property->values == nullptr || property->values[0] == nullptr)
                    return "(unset)";
                return property->values[0];
            }
        return "(not requested)";
    }

    void *handle_ = nullptr;
    sasl_auxprop_plug_t *plugin_ = nullptr;
    sasl_auxprop_init_t *init_ = nullptr;
    struct propctx *context_ = nullptr;
    sasl_server_params_t parameters_ = {};
};

TEST_F(AuxpropEntries, DescriptorNamesThePluginAndItsEntries)
{
    EXPECT_STREQ(plugin_->name, "halvo");
    EXPECT_EQ(plugin_->features, 0);
    EXPECT_EQ(plugin_->spare_int1, 0);
    EXPECT_EQ(plugin_->glob_context, nullptr);
    // The descriptor must point at the exported functions themselves; the casts to void pointers
    // make them comparable with what dlsym returns.
    EXPECT_EQ(reinterpret_cast<void *>(plugin_->auxprop_lookup), dlsym(handle_, "halvo_auxprop_lookup"));
    EXPECT_EQ(reinterpret_cast<void *>(plugin_->auxprop_store), dlsym(handle_, "halvo_auxprop_store"));
    EXPECT_EQ(reinterpret_cast<void *>(plugin_->auxprop_free), dlsym(handle_, "halvo_auxprop_free"));
}

TEST_F(AuxpropEntries, InitRefusesOlderInterfacesAndMissingOutArguments)
{
    int version = -1;
    sasl_auxprop_plug_t *plugin = nullptr;
    EXPECT_EQ(init_(sasl_global_utils, 3, &version, &plugin, "halvo"), SASL_BADVERS);
    EXPECT_EQ(init_(sasl_global_utils, SASL_AUXPROP_PLUG_VERSION - 1, &version, &plugin, "halvo"), SASL_BADVERS);
    EXPECT_EQ(init_(sasl_global_utils, SASL_AUXPROP_PLUG_VERSION, nullptr, &plugin, "halvo"), SASL_BADPARAM);
    EXPECT_EQ(init_(sasl_global_utils, SASL_AUXPROP_PLUG_VERSION, &version, nullptr, "halvo"), SASL_BADPARAM);
    // A refused call leaves both results as they were, so the starting values must still be there.
    EXPECT_EQ(version, -1);
    EXPECT_EQ(plugin, nullptr);

    // The name under which the library looks for the entry. It hands out the same descriptor the
    // library already holds, not a second one.
    auto *entry = reinterpret_cast<sasl_auxprop_init_t *>(dlsym(handle_, "sasl_auxprop_plug_init"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(sasl_global_utils, SASL_AUXPROP_PLUG_VERSION, &version, &plugin, "halvo"), SASL_OK);
    EXPECT_EQ(version, SASL_AUXPROP_PLUG_VERSION);
    EXPECT_EQ(plugin, plugin_);
    // One free for the one init that succeeded in this test.
    plugin->auxprop_free(nullptr, sasl_global_utils);
    EXPECT_EQ(joined(sasl_log), "");
}

TEST_F(AuxpropEntries, StarredPasswordOfAMailAddressIsServedDeciphered)
{
    // Both spellings are requested, so the test also sees which one is left out. The star marks
    // properties of the authentication identity, which is what a lookup with flags 0 is about.
    request({"*userPassword", "userPassword"});
    EXPECT_EQ(lookup("info@example.com", 0), SASL_OK);
    EXPECT_EQ(value("*userPassword"), "secret");
    EXPECT_EQ(value("userPassword"), "(unset)");
    EXPECT_EQ(joined(sasl_log), "");
}

TEST_F(AuxpropEntries, AuthzidLookupServesTheBareNamesOnly)
{
    request({"*userPassword", "userPassword"});
    // SASL_AUXPROP_AUTHZID turns the choice round: the same two requests, but now the bare name is
    // filled and the starred one stays unset.
    EXPECT_EQ(lookup("other@example.com", SASL_AUXPROP_AUTHZID), SASL_OK);
    EXPECT_EQ(value("userPassword"), "another secret");
    EXPECT_EQ(value("*userPassword"), "(unset)");
}

struct RealmCase {
    const char *user;
    const char *user_realm;
    const char *expected;
};

// "info" with the user realm "example.com" finds "secret", but a realm written in the name wins
// over the user realm. An empty user realm counts as none. "other" alone becomes a user of the
// server's domain, who does not exist.
TEST_F(AuxpropEntries, NameWithoutRealmTakesTheUserRealmElseTheServerName)
{
    const RealmCase cases[] = {
        {"info", nullptr, "local secret"},
        {"info", "", "local secret"},
        {"info", "example.com", "secret"},
        {"info@sandbox.halvo.test", "example.com", "local secret"},
        {"other", nullptr, "(unset)"},
    };
    for (const RealmCase &c : cases) {
        // The 1 drops the requested names along with their values, so each case starts with only
        // its own request.
        prop_clear(context_, 1);
        request({"*userPassword"});
        parameters_.user_realm = c.user_realm;
        lookup(c.user, 0);
        EXPECT_EQ(value("*userPassword"), c.expected) << c.user << " in " << (c.user_realm ? c.user_realm : "(null)");
    }
}

struct UnservedCase {
    const char *user;
    const char *property;
    int expected;
    // The exact syslog text the lookup must cause; an empty one demands silence.
    const char *log;
};

// Names the plug-in does not serve are no failure and end in SASL_OK: the cmusaslsecret ones
// silently, "mailQuota" with a notice that names it without its star. A password that cannot be
// served gives an error code instead.
TEST_F(AuxpropEntries, UnservedPropertiesStayUnset)
{
    const UnservedCase cases[] = {
        {"info@example.com", "*cmusaslsecretPLAIN", SASL_OK, ""},
        {"info@example.com", "*cmusaslsecretOTHER", SASL_OK, ""},
        {"info@example.com", "*mailQuota", SASL_OK,
         "<37> halvo_auxprop_lookup():   skipped unknown property 'mailQuota'\n"},
        {"info@disabled.example", "*userPassword", SASL_NOUSER, ""},
        {"off@example.com", "*userPassword", SASL_NOUSER, ""},
        {"nobody@example.com", "*userPassword", SASL_NOUSER, ""},
        {"legacy@example.com", "*userPassword", SASL_FAIL,
         "<35> Failed to decrypt password for mail address 'legacy@example.com'\n"},
        {"hashed@example.com", "*userPassword", SASL_NOUSER, ""},
    };
    for (const UnservedCase &c : cases) {
        prop_clear(context_, 1);
        request({c.property});
        // Called right before the lookup, so the second call returns only what this case logged.
        syslog_lines();
        EXPECT_EQ(lookup(c.user, 0), c.expected) << c.user << " " << c.property;
        EXPECT_EQ(value(c.property), "(unset)") << c.user << " " << c.property;
        // SASL_LOG_NOTE reaches syslog as LOG_NOTICE, SASL_LOG_ERR as LOG_ERR.
        EXPECT_EQ(joined(syslog_lines()), c.log) << c.user << " " << c.property;
    }
}

TEST_F(AuxpropEntries, UserWithANulIsRefused)
{
    request({"*userPassword"});
    // The count keeps the NUL and what follows it: 16 characters, the NUL and 5 more make 22. The
    // part before the NUL is a valid user, so a lookup that stopped there would wrongly find a
    // password.
    const std::string user("info@example.com\0.evil", 22);
    EXPECT_EQ(lookup(user, 0), SASL_BADPARAM);
    EXPECT_EQ(value("*userPassword"), "(unset)");
}

// Three steps on one context: without the override flag the earlier value stands, with it the
// stored password takes its place, and for a disabled user the old value is erased though nothing
// replaces it.
TEST_F(AuxpropEntries, ValueAlreadySetIsReplacedOnlyWithOverride)
{
    request({"*userPassword"});
    ASSERT_EQ(prop_set(context_, "*userPassword", "earlier", 7), SASL_OK);
    lookup("info@example.com", 0);
    EXPECT_EQ(value("*userPassword"), "earlier");

    EXPECT_EQ(lookup("info@example.com", SASL_AUXPROP_OVERRIDE), SASL_OK);
    EXPECT_EQ(value("*userPassword"), "secret");

    // Erased even when the database then yields nothing.
    EXPECT_EQ(lookup("off@example.com", SASL_AUXPROP_OVERRIDE), SASL_NOUSER);
    EXPECT_EQ(value("*userPassword"), "(unset)");
}

TEST_F(AuxpropEntries, LookupWithoutParametersOrUserDoesNothing)
{
    request({"*userPassword"});
    // All other arguments are good (16 is the name's length), so the refusal can only come from
    // the missing parameters; the next call leaves out the user instead.
    EXPECT_EQ(plugin_->auxprop_lookup(nullptr, nullptr, 0, "info@example.com", 16), SASL_BADPARAM);
    EXPECT_EQ(plugin_->auxprop_lookup(nullptr, &parameters_, 0, nullptr, 0), SASL_BADPARAM);
    EXPECT_EQ(value("*userPassword"), "(unset)");
}

void *no_memory(size_t)
{
    return nullptr;
}

// The texts handed to seterror, one line each.
std::string errors_set;

// Takes the place of the utilities' seterror and must keep its signature. The flags go in front of
// the formatted text, so a test can compare both at once; the connection is ignored.
void record_error(sasl_conn_t *, unsigned flags, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    errors_set += std::to_string(flags) + " " + text + "\n";
}

// The library's utilities with an allocator that has nothing to give.
TEST_F(AuxpropEntries, NoMemoryForTheUserNameSetsNothingAndSaysWhere)
{
    // Works on a copy, so the library's own utilities keep their allocator and only calls given
    // this copy run out of memory.
    sasl_utils_t starved = *sasl_global_utils;
    starved.malloc = no_memory;
    starved.seterror = record_error;
    parameters_.utils = &starved;
    request({"*userPassword"});
    errors_set.clear();
    EXPECT_EQ(lookup("info@example.com", 0), SASL_NOMEM);
    EXPECT_EQ(value("*userPassword"), "(unset)");
    EXPECT_EQ(plugin_->auxprop_store(nullptr, &parameters_, context_, "info@example.com", 16), SASL_NOMEM);
    // The lookup's text comes first and the store's second; they differ in their number, which
    // shows which call reported the failure.
    EXPECT_EQ(errors_set,
              "0 Out of Memory in halvoauxprop near line 60\n0 Out of Memory in halvoauxprop near line 230\n");
}

TEST_F(AuxpropEntries, StoreWritesNothing)
{
    // Taken before the first store and compared after the direct calls and again after the call
    // through the library.
    const std::string before = authdb_test::users(kDatabase);
    // Without a property context there is nothing to store and the answer is SASL_OK; with one,
    // the store below is turned down with SASL_NOUSER.
    EXPECT_EQ(plugin_->auxprop_store(nullptr, &parameters_, nullptr, "info@example.com", 16), SASL_OK);
    request({"userPassword"});
    ASSERT_EQ(prop_set(context_, "userPassword", "new secret", 10), SASL_OK);
    EXPECT_EQ(plugin_->auxprop_store(nullptr, &parameters_, context_, "info@example.com", 16), SASL_NOUSER);
    EXPECT_EQ(plugin_->auxprop_store(nullptr, nullptr, context_, "info@example.com", 16), SASL_BADPARAM);
    EXPECT_EQ(plugin_->auxprop_store(nullptr, &parameters_, context_, nullptr, 0), SASL_BADPARAM);
    EXPECT_EQ(authdb_test::users(kDatabase), before);

    // Through the library as well.
    EXPECT_NE(sasl_auxprop_store(connection_, context_, "info@example.com"), SASL_OK);
    EXPECT_EQ(authdb_test::users(kDatabase), before);
}

struct SqliteCase {
    const char *path;
    const char *property;
    const char *user;
    const char *realm;
    int expected;
    std::string log;
};

TEST_F(AuxpropEntries, SqliteLookupGivesTheStoredValueOrSaysWhyNot)
{
    typedef int get_property_t(const sasl_utils_t *, const char *, const char *, const char *, const char *,
                               char **);
    // dlsym knows no types, so the signature repeated above must follow the declaration in
    // sqlite.h by hand.
    auto *get_property = reinterpret_cast<get_property_t *>(dlsym(handle_, "halvo_sqlite_get_property"));
    ASSERT_NE(get_property, nullptr);
    const std::string err = "<35> ";
    // Only seterror is replaced; malloc stays the library's, so values made with this copy can be
    // freed through sasl_global_utils.
    sasl_utils_t utils = *sasl_global_utils;
    utils.seterror = record_error;
    const std::string parameter_error = "0 Parameter Error in sqlite near line 22\n";
    // The last two cases fail at different steps: SQLite reports the missing file when opening it,
    // but reads an existing one only when the query is prepared, and finds there that it is not a
    // database.
    const SqliteCase cases[] = {
        {kDatabase, "userPassword", "INFO", "example.com", SASL_OK, ""},
        {kDatabase, "userPassword", "off", "example.com", SASL_NOUSER, ""},
        {kDatabase, "userPassword", "info", "disabled.example", SASL_NOUSER, ""},
        {kDatabase, "cmusaslsecretPLAIN", "hashed", "example.com", SASL_BADPARAM, parameter_error},
        {kDatabase, nullptr, "info", "example.com", SASL_BADPARAM, parameter_error},
        {kDatabase, "userPassword", nullptr, "example.com", SASL_BADPARAM, parameter_error},
        {kDatabase, "userPassword", "info", nullptr, SASL_BADPARAM, parameter_error},
        {"/var/spool/postfix/halvo/missing.db", "userPassword", "info", "example.com", SASL_FAIL,
         err + "Unable to open database(readonly) /var/spool/postfix/halvo/missing.db: unable to open database file\n"},
        {"/etc/oxa/oxa.conf", "userPassword", "info", "example.com", SASL_FAIL,
         err + "Unable to prepare SQL statement for query 'SELECT u.userPassword FROM domains d, users u WHERE "
               "u.dom_id=d.id   AND u.name=LOWER(?) AND d.name=LOWER(?)   AND u.status=0 AND d.status=0': file is "
               "not a database\n"},
    };
    for (const SqliteCase &c : cases) {
        syslog_lines();
        errors_set.clear();
        char *value = nullptr;
        EXPECT_EQ(get_property(&utils, c.path, c.property, c.user, c.realm, &value), c.expected)
            << c.path << " " << (c.user ? c.user : "(null)");
        if (c.expected == SASL_OK) {
            ASSERT_NE(value, nullptr);
            // The value still begins with the cipher's mark, so this function returns the
            // enciphered form and deciphering is left to its caller. rfind from position 0
            // compares only the beginning.
            EXPECT_EQ(std::string(value).rfind("$AES-256-CBC:PKCS$", 0), 0u) << value;
            sasl_global_utils->free(value);
        } else {
            // A failing call must leave the null in place, since a caller could otherwise free a
            // text it does not own.
            EXPECT_EQ(value, nullptr);
        }
        // Argument errors arrive through seterror and database failures through syslog, so joining
        // the two also shows that a case used only the expected way.
        EXPECT_EQ(errors_set + joined(syslog_lines()), c.log) << c.path << " " << (c.user ? c.user : "(null)");
    }
    // Without utilities there is nowhere to report to, so the call just returns its code. They are
    // checked before the other arguments, of which the last is missing here too.
    EXPECT_EQ(get_property(nullptr, kDatabase, "userPassword", "info", "example.com", nullptr), SASL_BADPARAM);
}

// Ends a locking session when told, or after a while by itself, so that a
// lookup that would wait for ever still comes back (and fails the test).
class TimedRelease {
public:
    // The session is held by reference and must outlive this object.
    TimedRelease(sasl_test::LockingSession &session, std::chrono::seconds after)
        : releaser_([this, &session, after] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The condition covers a notice sent before the wait begins as well as a wakeup
              // without cause: done_ decides, not the notification. Both ways out lead to the
              // release.
              told_.wait_for(lock, after, [this] { return done_; });
              session.release();
          })
    {
    }
    ~TimedRelease()
    {
        {
            // The inner block gives the mutex back before the join. Holding it there would hang,
            // as the thread needs the mutex to return from its wait.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        told_.notify_one();
        // After this the session has been released, which the check following the block in the
        // test relies on.
        releaser_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable told_;
    bool done_ = false;
    // Declared last on purpose: members are built in this order, and the thread uses the other
    // three as soon as it starts.
    std::thread releaser_;
};

TEST_F(AuxpropEntries, LockedDatabaseFailsTheLookupWithinTheBoundAndSaysWhy)
{
    typedef int get_property_t(const sasl_utils_t *, const char *, const char *, const char *, const char *,
                               char **);
    auto *get_property = reinterpret_cast<get_property_t *>(dlsym(handle_, "halvo_sqlite_get_property"));
    ASSERT_NE(get_property, nullptr);
    sasl_test::LockingSession session(kDatabase);
    // Without this wait the lookup could run before the session holds its lock, and succeed.
    ASSERT_TRUE(sasl_test::waitUntilBusy(kDatabase)) << "the sqlite3 session took no lock";
    syslog_lines();
    {
        // The lookup waits a second at most and fails while the lock is
        // still held: one that waited for the lock would get it after half
        // a minute, when the session ends by itself, and succeed.
        TimedRelease release(session, std::chrono::seconds(30));
        char *value = nullptr;
        // The lock outlasts the one-second bound, so the result must be SASL_FAIL. The message
        // names the prepare because that is the first step that has to read the database.
        EXPECT_EQ(get_property(sasl_global_utils, kDatabase, "userPassword", "info", "example.com", &value),
                  SASL_FAIL);
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(joined(syslog_lines()),
                  "<35> Unable to prepare SQL statement for query 'SELECT u.userPassword FROM domains d, users u "
                  "WHERE u.dom_id=d.id   AND u.name=LOWER(?) AND d.name=LOWER(?)   AND u.status=0 AND "
                  "d.status=0': database is locked\n");
        // Through the library: the check fails rather than waiting.
        EXPECT_NE(checkpass("info@example.com", "secret"), SASL_OK);
    }
    // Free again: the same lookup succeeds.
    EXPECT_EQ(checkpass("info@example.com", "secret"), SASL_OK);
}

struct BridgeCase {
    int priority;
    std::string text;
    std::string expected;
};

// The hook hands each message to the library's log without a connection,
// which the library writes to syslog (LOG_AUTH) by its SASL level: LOG_CRIT
// arrives as LOG_ERR, and what the bridge drops (LOG_INFO and LOG_DEBUG) does
// not arrive at all.
TEST_F(AuxpropEntries, LogHookReachesTheLibraryLogByLevel)
{
    typedef void log_t(int, const char *, ...);
    // The symbol is a variable holding a function pointer, so dlsym returns the address of the
    // pointer. Calling through it runs whatever the plug-in put there when it was loaded.
    auto **hook = static_cast<log_t **>(dlsym(handle_, "halvo_log"));
    ASSERT_NE(hook, nullptr);
    const std::string long_text(2000, 'x');
    // The two long texts sit on either side of the limit: 1023 characters and the NUL just fill
    // 1024 bytes and stay whole, while 2000 are cut to 1020 and three dots, again 1023. An empty
    // text is dropped even at LOG_ERR.
    const BridgeCase cases[] = {
        {LOG_CRIT, "critical", "<35> critical\n"},
        {LOG_ERR, "error", "<35> error\n"},
        {LOG_WARNING, "warning", "<36> warning\n"},
        {LOG_NOTICE, "notice", "<37> notice\n"},
        {LOG_INFO, "information", ""},
        {LOG_DEBUG, "debugging", ""},
        {LOG_ERR, "", ""},
        {LOG_ERR, std::string(1023, 'y'), "<35> " + std::string(1023, 'y') + "\n"},
        {LOG_ERR, long_text, "<35> " + std::string(1020, 'x') + "...\n"},
    };
    for (const BridgeCase &c : cases) {
        syslog_lines();
        (*hook)(c.priority, "%s", c.text.c_str());
        EXPECT_EQ(joined(syslog_lines()), c.expected) << c.priority << " " << c.text.size();
    }
    // The hook has no connection to log on, so the log callback stays unused for all the cases.
    EXPECT_EQ(joined(sasl_log), "");
}

// ------------------------------------------------------------ the plug-in viewer --

TEST_F(AuxpropPlugin, PluginViewerListsThePlugin)
{
#if defined(HALVO_SANITIZED_BUILD)
    // The skip returns from the test, so nothing below it runs in such a build.
    GTEST_SKIP() << "the plug-in carries the sanitizer runtime, which saslpluginviewer cannot load";
#endif
    // The viewer is a program of its own and loads the plug-in afresh from the same search path.
    // SetUp has already made the key the plug-in needs for that, so start_library is not called.
    const ProgramRun run = runProgram("/usr/sbin/saslpluginviewer", {"-a", "-p", plugin_path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Plugin \"halvo\""), std::string::npos) << run.out << run.err;
}

}  // namespace
