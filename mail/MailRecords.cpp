/*
 * Builds keys and values of mail lookup-table records as plain strings; no table is read or
 * written here. The standard-name functions loop over one shared array, so records and keys come
 * out in the same order, and they compose addresses through composeMailAddress. The bounce
 * functions share a prefix, which ties the value in one table to the key in another.
 */
#include "mail/MailRecords.h"

#include <functional>

#include "foundation/syslib/shell_quote.h"
#include "mail/MailStorage.h"

namespace halvo {
namespace mail {

namespace {

const char kLocalDomain[] = "@localhost.localdomain";
const char kBouncePrefix[] = "_halvo_bounce_";
const char kMxreturn[] = "/usr/lib/halvo-9.0/mxreturn";

}  // namespace

// The size 6 is repeated in the header's extern declaration, so both must change together.
const char* const kStandardNames[6] = {"postmaster", "mailer-daemon", "root",
                                       "anonymous",  "drweb",         "kluser"};
const char kRejectValue[] = "REJECT";

std::vector<MailRecord> standardNameRecords(const std::string& domain)
{
    postfix::RecordBatch batch;
    addStandardNameRecords(batch, domain);
    return batch.records();
}

void addStandardNameRecords(postfix::RecordBatch& batch, const std::string& domain)
{
    std::string key;
    std::string value;
    for (const char* name : kStandardNames) {
        composeMailAddress(key, name, domain);
        value.assign(name).append(kLocalDomain);
        batch.add(key, value);
    }
}

std::vector<std::string> standardNameKeys(const std::string& domain)
{
    std::vector<std::string> keys;
    for (const char* name : kStandardNames)
        keys.push_back(mailAddress(name, domain));
    return keys;
}

MailRecord virtualDomainsRecord(const std::string& domain)
{
    return MailRecord(domain, domain + "/");
}

MailRecord aliasMarkerRecord(const std::string& alias)
{
    return MailRecord(alias, "1");
}

std::string mailAddress(const std::string& local, const std::string& domain)
{
    std::string address;
    composeMailAddress(address, local, domain);
    return address;
}

void composeMailAddress(std::string& address, std::string_view local, std::string_view domain)
{
    // The parts are copied straight into the string's room: a restore
    // composes an address for most of its records. A part that lies in the
    // string itself is copied out first.
    const std::less<const char*> before;
    const char* const begin = address.data();
    const char* const end = begin + address.size();
    // std::less orders pointers into unrelated strings too, which the built-in < does not promise.
    const auto within = [&](std::string_view part) {
        return !part.empty() && !before(part.data(), begin) && before(part.data(), end);
    };
    // The resize below could move or overwrite a part lying in address. The copies are separate
    // strings, so the nested call does not come back here.
    if (within(local) || within(domain)) {
        const std::string localCopy(local), domainCopy(domain);
        composeMailAddress(address, localCopy, domainCopy);
        return;
    }
    // "info" and "example.com" give 4 + 1 + 11 = 16 characters, with "@" at index 4. The pointer
    // is taken after the resize, which may reallocate.
    address.resize(local.size() + 1 + domain.size());
    char* const out = &address[0];
    local.copy(out, local.size());
    out[local.size()] = '@';
    domain.copy(out + local.size() + 1, domain.size());
}

std::string catchAllKey(const std::string& domain)
{
    return "@" + domain;
}

std::string bounceVirtualValue(const std::string& domain)
{
    // The part before "@" must stay equal to bounceAliasKey's result, or the alias is not found.
    return kBouncePrefix + domain + kLocalDomain;
}

std::string bounceAliasKey(const std::string& domain)
{
    return kBouncePrefix + domain;
}

std::string bounceCommand(const std::string& text)
{
    std::string command = std::string("\"|") + kMxreturn;
    if (!text.empty()) {
        // Each line end becomes one blank, whether LF, CR LF (as panel
        // forms send it) or a lone CR.
        std::string oneLine;
        for (std::string::size_type i = 0; i < text.size(); ++i) {
            // Skipping the CR leaves its LF to give the one blank: "a\r\nb" becomes "a b", while
            // "a\n\nb" keeps two blanks.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            oneLine += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
        }
        command += ' ';
        command += shellQuote(shellQuote(oneLine));
    }
    command += '"';
    return command;
}

std::string vmailboxValue(const std::string& domain, const std::string& mailname)
{
    // Throws std::invalid_argument for a name unfit as a directory. The final slash makes Postfix
    // deliver in maildir format.
    return relativeMailnameDirText(domain, mailname) + "/Maildir/";
}

}  // namespace mail
}  // namespace halvo
