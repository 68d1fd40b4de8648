/*
 * Decides whether a mailname, domain or alias may take a name, by probing the lookup tables and,
 * for renames, the mail directories and passwd.db. An empty string means no objection; otherwise
 * the text is the reason for the caller to report, while a failed passwd.db probe raises an error
 * instead. The two rename checks also work out how far an earlier, stopped run of the same rename
 * came. They test its steps in a fixed order, and a step counts as moved only when the ones before
 * it do.
 */
#include "mail/NameInUse.h"

#include <functional>
#include <map>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "foundation/errors/Error.h"
#include "foundation/names/MailNames.h"
#include "foundation/syslib/panel_db.h"
#include "mail/MailRecords.h"
#include "mail/MailStorage.h"
#include "mail/MailTables.h"
#include "mail/authdb/auth_db.h"
#include "postfix/TableLookup.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

bool endsWith(const std::string& text, const std::string& tail)
{
    // The length test comes first because the subtraction would wrap around for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// 1 or 0 of a passwd.db probe; -1 becomes the exception.
bool present(int probe, const std::string& name)
{
    if (probe < 0)
        throw halvo::Error("unable to read passwd.db for " + name);
    return probe == 1;
}

bool entryExists(const boost::filesystem::path& path)
{
    return boost::filesystem::exists(boost::filesystem::symlink_status(path));
}

std::string alreadyExists(const std::string& what)
{
    return "the " + what + " already exists";
}

// The address of the local part under the domain and under every alias of it.
std::vector<std::string> addressesEverywhere(const std::string& domain, const std::string& local)
{
    std::vector<std::string> addresses = {mailAddress(local, domain)};
    for (const std::string& alias : domainAliasList(domain))
        addresses.push_back(mailAddress(local, alias));
    return addresses;
}

// A key of the domain: the domain itself or an address in it (subdomains
// are other names), compared folded as postmap keeps its keys. The records
// of the host's own alias domain are none when the domain is the host.
std::function<bool(const std::string&)> domainKey(const std::string& domain, const std::string& host)
{
    std::vector<std::string> hostKeys;
    // The list stays empty unless the domain is the host name, so the exclusion below has no
    // effect for other domains.
    if (!host.empty() && names::sameName(host, domain)) {
        hostKeys = standardNameKeys(domain);
        hostKeys.push_back(domain);
    }
    const std::string folded = names::foldedName(domain);
    const std::string inDomain = "@" + folded;
    return [hostKeys, folded, inDomain](const std::string& key) {
        if (key != folded && !endsWith(key, inDomain))
            return false;
        for (const std::string& own : hostKeys)
            if (names::sameName(own, key))
                return false;
        return true;
    };
}

}  // namespace

std::string mailnameUse(const std::string& domain, const std::string& from, const std::string& mailname,
                        RenameProgress& progress)
{
    progress = RenameProgress();
    const std::string address = mailAddress(mailname, domain);
    const std::string oldAddress = mailAddress(from, domain);
    const std::map<std::string, std::string> boxes = postmapQueryKeys(kVmailboxTable, {address, oldAddress});
    // The old record gone and the new one there means an earlier run moved it. Both there is a
    // conflict; neither there leaves the flag false, and the checks go on.
    progress.recordMoved = boxes.count(oldAddress) == 0 && boxes.count(address) != 0;
    if (!progress.recordMoved && boxes.count(address) != 0)
        return alreadyExists("vmailbox record " + address);

    const std::vector<std::string> addresses = addressesEverywhere(domain, mailname);
    std::vector<std::string> keys = addresses;
    const std::vector<std::string> oldAddresses = addressesEverywhere(domain, from);
    // The old keys matter only after the vmailbox step; before it virtualMoved is false whatever
    // virtual holds.
    if (progress.recordMoved)
        keys.insert(keys.end(), oldAddresses.begin(), oldAddresses.end());
    const std::map<std::string, std::string> found = postmapQueryKeys(kVirtualTable, keys);
    // One old key left in virtual is enough to make this false, and then any key of the new name
    // is a use. While it stays true, those keys are taken as the rename's own and are not
    // reported.
    progress.virtualMoved = progress.recordMoved;
    for (const std::string& key : oldAddresses)
        if (found.count(key) != 0)
            progress.virtualMoved = false;
    if (!progress.virtualMoved)
        for (const std::string& key : addresses)
            if (found.count(key) != 0)
                return alreadyExists("virtual record " + key);

    const boost::filesystem::path directory = mailnameDir(domain, mailname);
    progress.directoryMoved =
        progress.virtualMoved && !entryExists(mailnameDir(domain, from)) && entryExists(directory);
    if (!progress.directoryMoved && entryExists(directory))
        return alreadyExists("directory " + directory.string());

    for (const std::string& user : addresses) {
        const char* const userDomain = user.c_str() + user.find('@') + 1;
        if (!present(auth_db_has_user(mailname.c_str(), userDomain), user))
            continue;
        // After the directory has moved, a user of the new name with none of the old name is taken
        // as the rename's own; when both exist, it is a use.
        if (progress.directoryMoved &&
            !present(auth_db_has_user(from.c_str(), userDomain), from + "@" + userDomain))
            continue;
        return alreadyExists("passwd.db user " + user);
    }
    return std::string();
}

std::string domainUse(const std::string& from, const std::string& domain, const std::string& host,
                      RenameProgress& progress)
{
    progress = RenameProgress();
    const std::map<std::string, std::string> records = postmapQueryKeys(kVirtualDomainsTable, {domain, from});
    progress.recordMoved = records.count(from) == 0 && records.count(domain) != 0;
    if (!progress.recordMoved && records.count(domain) != 0)
        return alreadyExists("virtual_domains record " + domain);

    const auto isUse = domainKey(domain, host);
    const auto inOldDomain = domainKey(from, host);
    bool moved = progress.recordMoved;
    // virtual stands before vmailbox because moved carries from one row to the next: once false it
    // stays false, the search for old keys is skipped, and a key of the new name is reported. The
    // pointers let the loop fill the caller's progress.
    const struct {
        const char* table;
        const char* name;
        bool* moved;
    } tables[] = {{kVirtualTable, "virtual", &progress.virtualMoved},
                  {kVmailboxTable, "vmailbox", &progress.vmailboxMoved}};
    for (const auto& table : tables) {
        // The old name's keys are looked for only in a rename that has come this far.
        moved = moved && findTableKey(table.table, inOldDomain).empty();
        *table.moved = moved;
        if (moved)
            continue;
        const std::string key = findTableKey(table.table, isUse);
        if (!key.empty())
            return alreadyExists(std::string(table.name) + " record " + key);
    }

    const boost::filesystem::path directory = domainMailDir(domain);
    progress.directoryMoved = progress.vmailboxMoved && !entryExists(domainMailDir(from)) && entryExists(directory);
    if (!progress.directoryMoved && entryExists(directory))
        return alreadyExists("directory " + directory.string());
    // Same rule as for the users in mailnameUse: the new domain is excused only when the directory
    // has moved and the old domain is gone from passwd.db.
    if (present(auth_db_has_domain(domain.c_str()), domain) &&
        !(progress.directoryMoved && !present(auth_db_has_domain(from.c_str()), from)))
        return alreadyExists("passwd.db domain " + domain);
    return std::string();
}

std::string aliasConflict(const std::string& domain, const std::string& mailname, const std::string& alias)
{
    if (names::sameName(mailname, alias))
        return "an alias cannot be the mailname itself";
    const std::string target = mailAddress(mailname, domain);
    const std::string address = mailAddress(alias, domain);
    const std::string isMailname = address + " is a mailname";
    if (!postmapQueryKeys(kVmailboxTable, {address}).empty())
        return isMailname;
    const std::vector<std::string> addresses = addressesEverywhere(domain, alias);
    const std::map<std::string, std::string> found = postmapQueryKeys(kVirtualTable, addresses);
    for (const std::string& key : addresses) {
        const auto record = found.find(key);
        // A record that already delivers to this mailname is no conflict, so adding the same alias
        // again passes.
        if (record == found.end() || record->second == target)
            continue;
        if (record->second == address)
            return isMailname;
        if (endsWith(record->second, "@" + domain))
            return key + " is an alias of " + record->second;
    }
    return std::string();
}

std::string mailnameConflict(const std::string& domain, const std::string& mailname)
{
    const std::string address = mailAddress(mailname, domain);
    const std::vector<std::string> addresses = addressesEverywhere(domain, mailname);
    const std::map<std::string, std::string> found = postmapQueryKeys(kVirtualTable, addresses);
    for (const std::string& key : addresses) {
        const auto record = found.find(key);
        // A record to the address itself is the mailname's own, so adding an existing mailname
        // again passes; a target outside the domain gives no reason either.
        if (record != found.end() && record->second != address && endsWith(record->second, "@" + domain))
            return key + " is an alias of " + record->second;
    }
    return std::string();
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
