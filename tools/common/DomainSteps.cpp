#include "tools/common/DomainSteps.h"

#include <ostream>

#include "foundation/errors/ErrorStream.h"
#include "mail/DomainManager.h"
#include "mail/DomainManager_fs.h"
#include "mail/authdb/alias_propagation.h"
#include "mail/authdb/auth_db.h"
#include "mail/files/domain_keys.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/common/ProcessInterrupt.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

void warn(const std::string& text) {
    utilityErrorStream << text << std::endl;
}

// Runs the passwd.db step of a domain, its aliases included; false when it
// failed (the library logged why).
bool authStepDone(const std::string& domain, auth_domain_operation operation, const char* label) {
    return for_domain_and_aliases(domain.c_str(), operation, label) != -1;
}

}  // namespace

void addDomainSteps(const std::string& domain, bool withQuota, int64_t quota) {
    if (withQuota)
        addDomainWithQuota(domain, quota, false);
    else
        addDomain(domain, false);
    interruptTrivialRewrite();
}

int removeDomainSteps(const std::string& domain) {
    if (!authStepDone(domain, auth_db_remove_domain, "remove auth record"))
        return 1;
    removeDomain(domain, REMOVE_MAIL_DIR);
    // Without the signal trivial-rewrite goes on serving the removed domain
    // for half a minute, its names answered as unknown users.
    interruptTrivialRewrite();
    if (handlers_delete_by_domain(nullptr, domain.c_str()) < 0 ||
        handlers_delete_by_address(nullptr, domain.c_str()) != 0)
        warn("WARNING: unable to properly remove all mail handlers for " + domain);
    return 0;
}

int switchDomainSteps(const std::string& domain, bool on) {
    if (on) {
        if (!authStepDone(domain, auth_db_enable_domain, "enable auth records"))
            return 1;
        enableDomain(domain);
    } else {
        if (!authStepDone(domain, auth_db_disable_domain, "disable auth records"))
            return 1;
        disableDomain(domain);
    }
    // A domain turned on is served at once, and one turned off refused at
    // once, only when trivial-rewrite drops the tables it opened before.
    interruptTrivialRewrite();
    handlers_enable_by_domain(nullptr, domain.c_str(), on ? 1 : 0);
    return 0;
}

int addDomainAliasSteps(const std::string& domain, const std::string& alias) {
    addDomainAlias(domain, alias, domainTurnedOff(domain));
    interruptTrivialRewrite();
    if (handlers_clone_address(nullptr, nullptr, domain.c_str(), nullptr, alias.c_str()) < 0)
        warn("WARNING: unable to clone all mail handlers for " + alias);
    if (copy_domain_key(domain.c_str(), alias.c_str()) != 0)
        warn("WARNING: cannot clone domain key for " + alias);
    if (clone_auth_records(domain.c_str(), alias.c_str()) == -1)
        return 1;
    return 0;
}

int removeDomainAliasSteps(const std::string& alias) {
    removeDomainVirtualEntries(alias);
    // Without the signal Postfix goes on accepting mail for the removed
    // alias for about fifteen seconds, only to bounce it afterwards.
    interruptTrivialRewrite();
    // The handlers of the alias's addresses go, and those stored under the
    // alias itself: left behind, they would serve whoever adds an alias of
    // that name next.
    if (handlers_delete_by_domain(nullptr, alias.c_str()) < 0 ||
        handlers_delete_by_name(nullptr, alias.c_str()) < 0 ||
        handlers_delete_by_address(nullptr, alias.c_str()) < 0)
        warn("WARNING: unable to properly remove mail handlers for " + alias);
    remove_domain_keys(alias.c_str());
    return remove_domain_alias_auth(alias.c_str()) == -1 ? 1 : 0;
}

int renameDomainAliasSteps(const std::string& domain, const std::string& oldAlias, const std::string& newAlias) {
    if (oldAlias == newAlias)
        return 0;
    renameDomainAlias(oldAlias, newAlias);
    interruptTrivialRewrite();
    // Moved, not copied: the old alias's addresses keep no handlers.
    if (handlers_clone_address(nullptr, nullptr, oldAlias.c_str(), nullptr, newAlias.c_str()) < 0 ||
        handlers_delete_by_domain(nullptr, oldAlias.c_str()) < 0 ||
        handlers_delete_by_name(nullptr, oldAlias.c_str()) < 0 ||
        handlers_delete_by_address(nullptr, oldAlias.c_str()) < 0)
        warn("WARNING: unable to properly re-assign mail handlers from " + oldAlias + " to " + newAlias);
    if (copy_domain_key(oldAlias.c_str(), newAlias.c_str()) != 0)
        utilityErrorStream << "WARNING: cannot create domainkey for " << newAlias << '\n';
    remove_domain_keys(oldAlias.c_str());
    // The records move to the new alias in one change of passwd.db.
    AuthDbChangeScope change;
    if (!change.open() || clone_auth_records(domain.c_str(), newAlias.c_str()) == -1 ||
        remove_domain_alias_auth(oldAlias.c_str()) == -1)
        return 1;
    return change.finish() ? 0 : 1;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
