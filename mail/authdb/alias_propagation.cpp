/*
 * Carries one change to a mail user or domain out to the aliases that share it. Each exported
 * function gives as_one_change two lambdas: a logger for a change that could not be opened, and a
 * body that does the work. Except in clone_auth_records, the body makes its first change before it
 * looks up a list, then walks that list with each_of or its own loops. Bodies may call other
 * exported functions, whose changes nest in the one already open, so only the outermost end
 * commits.
 */
#include "mail/authdb/alias_propagation.h"

#include <stdlib.h>

#include <memory>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/str_util.h"
#include "mail/authdb/auth_db.h"

namespace {

// Ties a list to strarray_free, so an early return in a walk releases it too; unique_ptr skips the
// call for a null list.
struct FreeList {
    void operator()(char **list) const { strarray_free(list); }
};
// A looked-up list; null when the lookup found nothing.
using List = std::unique_ptr<char *[], FreeList>;

struct FreeText {
    void operator()(char *text) const { free(text); }
};

// The lookups on a connection of their own; false after their report.
bool domain_aliases(const char *domain, List *list)
{
    char **aliases = nullptr;
    const int result = get_domain_aliases(nullptr, &aliases, domain);
    // Taken over before the result is tested, so a list handed back beside a failure is freed too;
    // the two lookups below keep the same order.
    list->reset(aliases);
    return result == 0;
}

bool domain_mailnames(const char *domain, List *list)
{
    char **mailnames = nullptr;
    const int result = get_domain_mailnames(nullptr, &mailnames, domain);
    list->reset(mailnames);
    return result == 0;
}

bool mail_aliases(const char *mailname, const char *domain, List *list)
{
    char **aliases = nullptr;
    const int result = get_mailname_aliases(nullptr, &aliases, mailname, domain);
    list->reset(aliases);
    return result == 0;
}

// Runs step on each entry of a looked-up list: 0 when the lookup found
// nothing, 1 when every step succeeded, -1 at the first step that failed
// (the step has reported it).
template <class Step>
int each_of(const List &list, Step step)
{
    // Null is the answer for nothing found. A list whose first entry is already the end mark is a
    // different case: it skips the loop and gives 1.
    if (!list)
        return 0;
    // A null pointer ends the list. With three entries of which the second fails, the first stays
    // changed, the third is not tried and the result is -1.
    for (char **entry = list.get(); *entry != nullptr; ++entry)
        if (!step(*entry))
            return -1;
    return 1;
}

// each_of over the domain aliases of a domain; -1 after its report when
// they cannot be looked up.
template <class Step>
int each_domain_alias(const char *domain, Step step)
{
    List aliases;
    if (!domain_aliases(domain, &aliases)) {
        halvo_log(LOG_ERR, "Unable to get domain aliases for domain %s", domain);
        return -1;
    }
    return each_of(aliases, step);
}

// Runs body as one change of passwd.db: body's result, -1 when the change
// cannot be made. A change that cannot be opened fails the routine's first
// step: unable() logs that step's own line, as the step would have.
template <class Unable, class Body>
int as_one_change(Unable unable, Body body)
{
    // If body throws, finish() is skipped and the scope's destructor ends the change, which
    // commits the steps already made.
    AuthDbChangeScope change;
    if (!change.open()) {
        unable();
        return -1;
    }
    const int result = body();
    // finish() runs whatever body returned: -1 does not roll back, so rows changed before the
    // failing step are kept. A body that gave 1 still yields -1 when the change cannot be ended,
    // because then none of it stands.
    return change.finish() ? result : -1;
}

// The lines of the steps that more than one routine logs.
void unable_to_set_password(const char *mailname, const char *domain)
{
    halvo_log(LOG_ERR, "Unable to set password for mailname %s@%s", mailname, domain);
}

void unable_to_remove_mailname(const char *mailname, const char *domain)
{
    halvo_log(LOG_ERR, "Unable to remove mailname %s@%s", mailname, domain);
}

}  // namespace

extern "C" {

int for_domain_and_aliases(const char *domain, auth_domain_operation operation, const char *description)
{
    const auto unable = [&] { halvo_log(LOG_ERR, "Unable to %s for domain %s", description, domain); };
    return as_one_change(unable, [&] {
        if (operation(domain) != 0) {
            unable();
            return -1;
        }
        List aliases;
        if (!domain_aliases(domain, &aliases)) {
            halvo_log(LOG_ERR, "Unable to get aliases for domain %s", domain);
            return -1;
        }
        return each_of(aliases, [&](const char *alias) {
            if (operation(alias) == 0)
                return true;
            halvo_log(LOG_ERR, "Unable to %s for domain alias %s", description, alias);
            return false;
        });
    });
}

int set_password_everywhere(const char *mailname, const char *domain, const char *password, int flags)
{
    const auto unable = [&] { unable_to_set_password(mailname, domain); };
    return as_one_change(unable, [&] {
        // Masked before the first update, so the domain and its aliases get the same bits: 0x104
        // becomes 0x04, AUTH_DOMAIN_DISABLED alone.
        flags &= 0xff;
        if (auth_db_update_user(mailname, domain, password, flags) != 0) {
            unable();
            return -1;
        }
        return each_domain_alias(domain, [&](const char *alias) {
            return auth_db_update_user(mailname, alias, password, flags) == 0;
        });
    });
}

int set_password_with_aliases(const char *mailname, const char *domain, const char *password, int flags)
{
    // Its first step is set_password_everywhere's first step.
    const auto unable = [&] { unable_to_set_password(mailname, domain); };
    return as_one_change(unable, [&] {
        // Compared with -1, because 0 only says that the domain has no aliases, and the mail
        // aliases must still follow. With two domain aliases and two mail aliases, three names are
        // each updated under three domains: nine updates in one change.
        if (set_password_everywhere(mailname, domain, password, flags) == -1)
            return -1;
        List aliases;
        if (!mail_aliases(mailname, domain, &aliases))
            return -1;
        return each_of(aliases, [&](const char *alias) {
            return set_password_everywhere(alias, domain, password, flags) != -1;
        });
    });
}

int rename_mailname_everywhere(const char *old_mailname, const char *new_mailname, const char *domain)
{
    const auto unable = [&] {
        halvo_log(LOG_ERR, "Unable to rename mailname %s@%s to %s", old_mailname, domain, new_mailname);
    };
    return as_one_change(unable, [&] {
        if (auth_db_rename_user(old_mailname, new_mailname, domain) != 0) {
            unable();
            return -1;
        }
        return each_domain_alias(domain, [&](const char *alias) {
            // An alias domain may have no row yet, so a missing one must count as success here,
            // whereas the rename under the domain itself fails on it.
            if (auth_db_rename_user_if_present(old_mailname, new_mailname, alias) == 0)
                return true;
            halvo_log(LOG_ERR, "Unable to rename mailname %s@%s to %s", old_mailname, alias, new_mailname);
            return false;
        });
    });
}

int remove_mailname_everywhere(const char *mailname, const char *domain)
{
    const auto unable = [&] { unable_to_remove_mailname(mailname, domain); };
    return as_one_change(unable, [&] {
        if (auth_db_remove_user(mailname, domain) != 0) {
            unable();
            return -1;
        }
        return each_domain_alias(domain, [&](const char *alias) {
            if (auth_db_remove_user(mailname, alias) == 0)
                return true;
            unable_to_remove_mailname(mailname, alias);
            return false;
        });
    });
}

int remove_mailname_aliases_everywhere(const char *mailname, const char *domain)
{
    const auto unable = [&] { unable_to_remove_mailname(mailname, domain); };
    return as_one_change(unable, [&] {
        if (auth_db_remove_user(mailname, domain) != 0) {
            unable();
            return -1;
        }
        // Starts with the row just deleted, which is no error to delete again, and goes on to the
        // domain aliases. A result of 0 means there were none, so only -1 stops the removal.
        if (remove_mailname_everywhere(mailname, domain) == -1) {
            halvo_log(LOG_ERR, "Unable to remove mailname from domain aliases");
            return -1;
        }
        List aliases;
        if (!mail_aliases(mailname, domain, &aliases)) {
            halvo_log(LOG_ERR, "Unable to get aliases for mailname %s@%s", mailname, domain);
            return -1;
        }
        return each_of(aliases, [&](const char *alias) {
            if (remove_mailname_everywhere(alias, domain) != -1)
                return true;
            halvo_log(LOG_ERR, "Unable to remove mailname from domain aliases");
            return false;
        });
    });
}

int clone_auth_records(const char *domain, const char *alias_domain)
{
    // Its first step is a lookup, not a passwd.db change: no line of its own.
    return as_one_change([] {}, [&] {
        List mailnames;
        if (!domain_mailnames(domain, &mailnames)) {
            halvo_log(LOG_ERR, "Unable to get mailnames from domain %s", domain);
            return -1;
        }
        if (!mailnames)
            return 0;
        for (char **mailname = mailnames.get(); *mailname != nullptr; ++mailname) {
            List aliases;
            if (!mail_aliases(*mailname, domain, &aliases)) {
                halvo_log(LOG_ERR, "Unable to get mail aliases for %s@%s", *mailname, domain);
                return -1;
            }
            if (aliases) {
                for (char **alias = aliases.get(); *alias != nullptr; ++alias) {
                    // Only -1 is a failure: a source without a record gives 0 and copies nothing,
                    // so a name with no stored password does not end the clone.
                    if (auth_db_copy_user(*alias, domain, *alias, alias_domain) == -1) {
                        halvo_log(LOG_ERR, "Unable to clone auth record for %s@%s", *alias, alias_domain);
                        return -1;
                    }
                }
            }
            if (auth_db_copy_user(*mailname, domain, *mailname, alias_domain) == -1) {
                halvo_log(LOG_ERR, "Unable to clone auth record for %s@%s", *mailname, alias_domain);
                return -1;
            }
        }
        return 1;
    });
}

int remove_domain_alias_auth(const char *alias_domain)
{
    const auto unable = [&] {
        halvo_log(LOG_ERR, "Unable to remove domain %s from auth database", alias_domain);
    };
    return as_one_change(unable, [&] {
        // Deleting the alias domain also deletes its users. This is kept even when a panel lookup
        // below fails, since the change is ended either way.
        if (auth_db_remove_domain(alias_domain) != 0) {
            unable();
            return -1;
        }
        char *found = nullptr;
        const int lookup = get_domain_by_alias(nullptr, &found, alias_domain);
        // Owned before lookup is tested, so the text is freed on the failure path too; the calls
        // below borrow it through get().
        std::unique_ptr<char, FreeText> domain(found);
        if (lookup != 0) {
            halvo_log(LOG_ERR, "Unable to get domain by domain alias %s", alias_domain);
            return -1;
        }
        if (!domain)
            return 0;
        List mailnames;
        if (!domain_mailnames(domain.get(), &mailnames)) {
            halvo_log(LOG_ERR, "Unable to get mailnames from domain %s", domain.get());
            return -1;
        }
        if (!mailnames)
            return 0;
        for (char **mailname = mailnames.get(); *mailname != nullptr; ++mailname) {
            List aliases;
            if (!mail_aliases(*mailname, domain.get(), &aliases)) {
                halvo_log(LOG_ERR, "Unable to get aliases for mailname %s@%s", *mailname, domain.get());
                return -1;
            }
            if (!aliases)
                continue;
            for (char **alias = aliases.get(); *alias != nullptr; ++alias) {
                // The alias domain's row is gone by now, and auth_db_remove_user answers 0 for
                // that, so its absence does not stop the walk.
                if (auth_db_remove_user(*alias, alias_domain) != 0) {
                    halvo_log(LOG_ERR, "Unable to remove mail alias %s@%s", *alias, alias_domain);
                    return -1;
                }
            }
        }
        // Stays 0 after a full walk too, where the other functions give 1, so the result tells
        // only success from failure.
        return 0;
    });
}

}  // extern "C"
