#include "tools/split/mailname/DomainRename.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/process/Spawn.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/kill_seam.h"
#include "mail/DomainManager_fs.h"
#include "mail/UndoGuard.h"
#include "mail/authdb/auth_db.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/common/ProcessInterrupt.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/split/options/NameOptionTypes.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

const char* const kRenamePluginDirectory = "/usr/lib/halvo-9.0/movehooks";

namespace {

namespace po = boost::program_options;

using postfix::PostfixAuthenticationDBError;
using postfix::mxadm_commands::CommandOptions;
using postfix::PostfixError;

typedef int (*rename_domain_function)(const char*, const char*);

// The handlers of the domain's addresses and of the domain itself under the
// new name; the old ones go. -1 when a step failed.
int moveDomainHandlers(const std::string& from, const std::string& to) {
    if (handlers_clone_address(nullptr, nullptr, from.c_str(), nullptr, to.c_str()) < 0)
        return -1;
    kill_seam_step();
    if (handlers_delete_by_domain(nullptr, from.c_str()) < 0)
        return -1;
    kill_seam_step();
    if (handlers_delete_by_address(nullptr, from.c_str()) < 0)
        return -1;
    return 0;
}

}  // namespace

void report_rename_plugin(int priority, const char* format, ...) {
    if (priority >= LOG_WARNING)
        return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}

int call_rename_plugin(const char* path, const char* old_domain, const char* new_domain) {
    void* plugin = dlopen(path, RTLD_LAZY);
    if (plugin == nullptr) {
        report_rename_plugin(LOG_ERR, "cannop load '%s' plugin: %s", path, dlerror());
        return 0;
    }
    dlerror();
    const rename_domain_function rename =
        reinterpret_cast<rename_domain_function>(dlsym(plugin, "rename_domain"));
    const char* error = dlerror();
    int result = 0;
    if (error != nullptr)
        report_rename_plugin(LOG_INFO, "plugin '%s' doesn't provide required 'rename_domain': %s", path, error);
    else
        result = rename(old_domain, new_domain);
    dlclose(plugin);
    return result;
}

int run_rename_plugin(const char* path, const char* old_domain, const char* new_domain) {
    // The child must not write again what the parent's buffers hold.
    std::cout.flush();
    std::cerr.flush();
    // Only what the plug-in writes is in the child's buffers; the parent's
    // static objects are not destroyed a second time.
    const pid_t child = halvo::process::runInChild(
        [&] { return call_rename_plugin(path, old_domain, new_domain); });
    if (child < 0) {
        report_rename_plugin(LOG_ERR, "cannot fork: %s\n", strerror(errno));
        return 1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0) {
        report_rename_plugin(LOG_ERR, "waitpid failed: %s\n", strerror(errno));
        return 1;
    }
    if (WIFSIGNALED(status)) {
        report_rename_plugin(LOG_ERR, "child killed by signal: %d\n", WTERMSIG(status));
        return 1;
    }
    if (!WIFEXITED(status)) {
        report_rename_plugin(LOG_ERR, "unknown child behavior");
        return 1;
    }
    report_rename_plugin(LOG_DEBUG, "child exited with status: %d\n", WEXITSTATUS(status));
    return WEXITSTATUS(status) != 0 ? 1 : 0;
}

int run_rename_plugins(const char* old_domain, const char* new_domain) {
    struct stat info;
    if (stat(kRenamePluginDirectory, &info) != 0 || !S_ISDIR(info.st_mode)) {
        report_rename_plugin(LOG_ERR, "plugin directory '%s' not exists or not directory", kRenamePluginDirectory);
        return 1;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(kRenamePluginDirectory), closedir);
    if (!directory) {
        report_rename_plugin(LOG_ERR, "cannot open plugins dir '%s'", kRenamePluginDirectory);
        return 1;
    }
    char path[4096];
    while (const struct dirent* entry = readdir(directory.get())) {
        const int length = snprintf(path, sizeof path, "%s/%s", kRenamePluginDirectory, entry->d_name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
            report_rename_plugin(LOG_ERR, "path '%s/%s' is too long", kRenamePluginDirectory, entry->d_name);
            return 1;
        }
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        report_rename_plugin(LOG_DEBUG, "call plugin '%s'", path);
        const int result = run_rename_plugin(path, old_domain, new_domain);
        if (result != 0) {
            report_rename_plugin(LOG_ERR, "plugin '%s' failed with status '%d'\n", entry->d_name, result);
            return 1;
        }
        report_rename_plugin(LOG_DEBUG, "plugin '%s' succeeded", path);
    }
    return 0;
}

int renameDomainEverywhere(const std::string& oldDomain, const std::string& newDomain) {
    // One domain: plug-ins asked to rename it onto itself, and its handlers
    // copied onto themselves and then deleted, would lose data.
    if (oldDomain == newDomain)
        return 0;
    postfix::renameDomain(oldDomain, newDomain);
    // Runs only when a later step fails. passwd.db and the handlers follow
    // the tables: without its old name in passwd.db, the domain's users
    // could no longer authenticate once the tables have it back; and when
    // the tables keep the new name, so do they. Every failure here is logged
    // and the first one goes on.
    bool authRenamed = false;
    bool handlersMoving = false;
    const UndoGuard undo(kVirtualDomainsLabel, [&] {
        try {
            postfix::restoreDomainName(newDomain, oldDomain);
        } catch (const FatalExit&) {
            throw;
        } catch (...) {
            halvo_log(LOG_ERR, "Unable to properly restore Postfix Virtual Domains Database used by Halvo");
            return;
        }
        if (handlersMoving) {
            // The copies go, and the old rows come back where the deletion took them.
            handlers_clone_address(nullptr, nullptr, newDomain.c_str(), nullptr, oldDomain.c_str());
            handlers_delete_by_domain(nullptr, newDomain.c_str());
            handlers_delete_by_address(nullptr, newDomain.c_str());
        }
        if (authRenamed && auth_db_rename_domain(newDomain.c_str(), oldDomain.c_str()) != 0)
            halvo_log(LOG_ERR, "Unable to properly restore mail authentication database used by Halvo");
    });

    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    if (auth_db_rename_domain(oldDomain.c_str(), newDomain.c_str()) != 0)
        throw PostfixAuthenticationDBError("unable to update domain name in mail authentication database");
    authRenamed = true;
    kill_seam_step();
    if (run_rename_plugins(oldDomain.c_str(), newDomain.c_str()) != 0)
        throw PostfixError("unable to rename some of services");
    kill_seam_step();
    // Set before the move, which may fail half-way.
    handlersMoving = true;
    if (moveDomainHandlers(oldDomain, newDomain) != 0)
        throw PostfixError("Unable to move domain handlers");
    // The new name is served at once only when trivial-rewrite drops the
    // tables it opened before.
    postfix::mxadm_commands::interruptTrivialRewrite();
    return 0;
}

int renameDomainCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    options.addOption("old-domain-name", po::value<DomainNameTOpt>(), "old domain name", true)
        .addOption("new-domain-name", po::value<DomainNameTOpt>(), "new domain name", true);
    options.parse(argc, argv);
    renameDomainEverywhere(options.get<DomainNameTOpt>("old-domain-name").value,
                           options.get<DomainNameTOpt>("new-domain-name").value);
    return 0;
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
