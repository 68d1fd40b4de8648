#include "mail/NameInUse.h"

#include <map>
#include <stdexcept>
#include <vector>

#include <boost/filesystem/operations.hpp>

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
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// 1 or 0 of a passwd.db probe; -1 becomes the exception.
bool present(int probe, const std::string& name)
{
    if (probe < 0)
        throw std::runtime_error("unable to read passwd.db for " + name);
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

}  // namespace

std::string mailnameUse(const std::string& domain, const std::string& mailname)
{
    const std::string address = mailAddress(mailname, domain);
    if (!postmapQueryKeys(kVmailboxTable, {address}).empty())
        return alreadyExists("vmailbox record " + address);
    const std::vector<std::string> addresses = addressesEverywhere(domain, mailname);
    const std::map<std::string, std::string> found = postmapQueryKeys(kVirtualTable, addresses);
    for (const std::string& key : addresses)
        if (found.count(key) != 0)
            return alreadyExists("virtual record " + key);
    const boost::filesystem::path directory = mailnameDir(domain, mailname);
    if (entryExists(directory))
        return alreadyExists("directory " + directory.string());
    for (const std::string& user : addresses) {
        const std::string::size_type at = user.find('@');
        if (present(auth_db_has_user(mailname.c_str(), user.c_str() + at + 1), user))
            return alreadyExists("passwd.db user " + user);
    }
    return std::string();
}

std::string domainUse(const std::string& domain, const std::string& host)
{
    if (!postmapQueryKeys(kVirtualDomainsTable, {domain}).empty())
        return alreadyExists("virtual_domains record " + domain);
    std::vector<std::string> hostKeys;
    if (!host.empty() && names::sameName(host, domain)) {
        hostKeys = standardNameKeys(domain);
        hostKeys.push_back(domain);
    }
    // postmap keeps its keys folded.
    const std::string folded = names::foldedName(domain);
    const std::string inDomain = "@" + folded;
    const auto isUse = [&](const std::string& key) {
        if (key != folded && !endsWith(key, inDomain))
            return false;
        for (const std::string& own : hostKeys)
            if (names::sameName(own, key))
                return false;
        return true;
    };
    for (const auto& table : {std::make_pair(kVirtualTable, "virtual"), std::make_pair(kVmailboxTable, "vmailbox")}) {
        const std::string key = findTableKey(table.first, isUse);
        if (!key.empty())
            return alreadyExists(std::string(table.second) + " record " + key);
    }
    const boost::filesystem::path directory = domainMailDir(domain);
    if (entryExists(directory))
        return alreadyExists("directory " + directory.string());
    if (present(auth_db_has_domain(domain.c_str()), domain))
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
        if (record != found.end() && record->second != address && endsWith(record->second, "@" + domain))
            return key + " is an alias of " + record->second;
    }
    return std::string();
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
