/*
 * Gathers mail data from a command's options and builder calls and puts either these or a JSON
 * document from stdin into the one process-wide record that the lookups read. Names are checked
 * and folded before SessionMailData keeps them, so the record receives them ready for comparison.
 * storeFromOptions() lends the record pointers into the object's own strings, which ties the
 * record's use to the object's life. SessionMailDbScope picks the source in its constructor and
 * empties the record in its destructor, so the builders have to run before the scope is made.
 */
#include "tools/split/session/SessionMailData.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <new>
#include <stdexcept>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/errors/Error.h"
#include "foundation/names/MailNames.h"
#include "tools/split/options/MailDbListTypes.h"
#include "tools/split/session/SessionMailDb.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace po = boost::program_options;

namespace {

const char kDomainAliases[] = "domain-aliases";
const char kMailAddresses[] = "mail-addresses";
const char kDefaultDomainQuota[] = "default-domain-quota";
const char kWaitStdin[] = "wait-stdin";

const char kNoRecord[] = "Failed to create or obtain session mail data object. Maybe out of memory.";
const char kReadFailed[] = "Failed to read and parse session mail data from STDIN. See mail log for details.";

void addUnique(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(text);
}

// The checked forms of the names of a list, in order; empty names dropped.
std::vector<std::string> checkedNames(const std::vector<std::string>& names,
                                      std::string (*check)(const std::string&)) {
    std::vector<std::string> checked;
    for (const std::string& name : names)
        if (!name.empty())
            checked.push_back(check(name));
    return checked;
}

// A zeroed array of count elements through the default allocator; null for
// none. Throws when memory runs out.
template <typename Element>
Element* newArray(size_t count) {
    if (count == 0)
        return nullptr;
    // Without this test count * sizeof(Element) could wrap round to a small block that the
    // caller's loop would then overrun.
    if (count > static_cast<size_t>(-1) / sizeof(Element))
        throw std::bad_alloc();
    void* block = json_allocator_default.malloc(json_allocator_default.context, count * sizeof(Element));
    if (block == nullptr)
        throw std::bad_alloc();
    // The zeroes matter when a later allocation throws: session_mail_db_free() visits each mail of
    // the array, and a null aliases pointer tells it there is nothing to release.
    return static_cast<Element*>(memset(block, 0, count * sizeof(Element)));
}

void writeRequestLines() {
    std::cout << "This command requires additional data to be passed via STDIN in JSON format.\n"
                 "To get help on expected input data format call this utility with --help-stdin option.\n"
                 "Type ^D (send EOF) to abort.\n";
    std::cout.flush();
}

// A document read for the command's domain is for that domain only: the
// library would take another domain's aliases and mailnames for it. The
// names are compared as the names unit folds them; a refused document is
// freed here, as the scope that would free it is not made.
void refuseDocumentOfAnotherDomain(const std::string& domain) {
    if (domain.empty())
        return;
    const SessionMailDb* db = session_mail_db_instance();
    // Copied because the name points into the document's buffer, which is freed below before the
    // message is put together.
    const std::string documentDomain = db != nullptr && db->domain_name != nullptr ? db->domain_name : "";
    std::string folded;
    try {
        folded = names::checkedDomainName(documentDomain);
    } catch (const std::exception&) {
        // A name that fails the check becomes empty, which cannot equal the domain tested as
        // non-empty above, so the document is refused.
        folded.clear();
    }
    if (folded == domain)
        return;
    session_mail_db_free();
    throw halvo::Error("Session mail data from STDIN are for domain '" + documentDomain +
                             "', not for the command's domain '" + domain + "'.");
}

}  // namespace

void addSessionMailOptions(CommandOptions& options, unsigned which) {
    if (which & kDomainAliasesOption)
        options.addOption(kDomainAliases, po::value<MailDbDomainAliasesList>(), "list of domain aliases");
    if (which & kMailAddressesOption)
        options.addOption(kMailAddresses, po::value<MailDbMailAddressesList>(),
                          "list of mailnames together with their aliases");
    if (which & kDefaultDomainQuotaOption)
        options.addOption(kDefaultDomainQuota, po::value<int64_t>(),
                          "domain disk mailbox quota, i.e. the default one");
    if (which & kWaitStdinOption)
        options.addSwitch(kWaitStdin, "wait for additional mail data from STDIN");
}

SessionMailData::SessionMailData(const CommandOptions& options) {
    if (options.has(kDomainAliases)) {
        // Set by the option's presence alone: a list with only empty pieces leaves no aliases but
        // still makes the options the source.
        optionData_ = true;
        for (const std::string& alias :
             checkedNames(options.get<MailDbDomainAliasesList>(kDomainAliases).value, names::checkedDomainName))
            addUnique(domainAliases_, alias);
    }
    if (options.has(kMailAddresses)) {
        optionData_ = true;
        // Folding may make two mailnames one: the later entry's aliases win,
        // as a later group of the option does.
        for (const auto& entry : options.get<MailDbMailAddressesList>(kMailAddresses).value) {
            if (entry.first.empty())
                continue;
            mailnames_[names::checkedMailname(entry.first)] = checkedNames(entry.second, names::checkedMailname);
        }
    }
    if (options.has(kDefaultDomainQuota)) {
        optionData_ = true;
        defaultDomainQuota_ = options.get<int64_t>(kDefaultDomainQuota);
    }
    waitStdin_ = options.has(kWaitStdin);
}

SessionMailData& SessionMailData::withDomain(const std::string& domain) {
    domain_ = names::checkedDomainName(domain);
    return *this;
}

SessionMailData& SessionMailData::withDomainAlias(const std::string& alias) {
    addUnique(domainAliases_, names::checkedDomainName(alias));
    return *this;
}

SessionMailData& SessionMailData::withMailname(const std::string& mailname) {
    currentMailname_ = names::checkedMailname(mailname);
    // emplace does nothing when the name is already there, so aliases given by the option survive
    // and withMailAlias() adds to them.
    mailnames_.emplace(currentMailname_, std::vector<std::string>());
    return *this;
}

SessionMailData& SessionMailData::withMailAlias(const std::string& alias) {
    if (currentMailname_.empty())
        throw halvo::Error("Programming error: withMailAlias() must be called after withMailname()");
    addUnique(mailnames_[currentMailname_], names::checkedMailname(alias));
    return *this;
}

bool SessionMailData::hasOptionData() const {
    // The builders do not set optionData_, so aliases or mailnames added through them alone do not
    // count, and the scope turns to stdin.
    return !domain_.empty() && optionData_;
}

void SessionMailData::storeFromOptions() const {
    // The record starts empty: nothing of an earlier fill may stay behind.
    session_mail_db_free();
    SessionMailDb* db = session_mail_db_instance();
    if (db == nullptr)
        throw halvo::Error(kNoRecord);
    try {
        // Only the pointer is stored; changing the domain, the aliases or the mailnames of this
        // object after the fill could leave the record with dangling texts.
        db->domain_name = domain_.c_str();
        db->quota = defaultDomainQuota_;
        db->size_unit = nullptr;
        db->domain_aliases = newArray<const char*>(domainAliases_.size());
        db->domain_alias_capacity = db->domain_alias_count = domainAliases_.size();
        for (size_t i = 0; i < domainAliases_.size(); i++)
            db->domain_aliases[i] = domainAliases_[i].c_str();
        db->mails = newArray<SessionMailDbMail>(mailnames_.size());
        // The capacity is set before the aliases are allocated, because session_mail_db_free()
        // walks up to it; should the third mail's aliases fail, those of the first two are still
        // released.
        db->mail_capacity = mailnames_.size();
        for (const auto& entry : mailnames_) {
            SessionMailDbMail& mail = db->mails[db->mail_count++];
            mail.name = entry.first.c_str();
            // -1 marks a mail without its own quota; store_default_mbox_quota() sets the default
            // for just these.
            mail.quota = -1;
            mail.size_unit = nullptr;
            mail.aliases = newArray<const char*>(entry.second.size());
            mail.alias_capacity = mail.alias_count = entry.second.size();
            for (size_t i = 0; i < entry.second.size(); i++)
                mail.aliases[i] = entry.second[i].c_str();
        }
    } catch (const std::bad_alloc&) {
        session_mail_db_free();
        throw halvo::Error(kNoRecord);
    }
}

SessionMailDbScope::SessionMailDbScope(const SessionMailData& data, bool needed) {
    session_mail_db_serve_lookups();
    int result = 0;
    if (data.waitsForStdin()) {
        result = session_mail_db_read(stdin, 0);
    } else if (!needed) {
        return;
    } else if (data.hasOptionData()) {
        data.storeFromOptions();
        return;
    } else {
        // Probe 1 returns at once when nothing waits and leaves no record or buffer behind, which
        // is why the blocking read below may follow it without a free.
        result = session_mail_db_read(stdin, 1);
        if (result == SESSION_MAIL_DB_NOTHING_WAITING) {
            writeRequestLines();
            result = session_mail_db_read(stdin, 0);
        }
    }
    // The destructor does not run for an object whose constructor throws; session_mail_db_read()
    // has by then freed what a failed read or parse had allocated.
    if (result != 0)
        throw halvo::Error(kReadFailed);
    refuseDocumentOfAnotherDomain(data.domain());
}

SessionMailDbScope::~SessionMailDbScope() {
    // The lookups stay directed at the record after this, and log that it is not filled if they
    // are called.
    session_mail_db_free();
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
