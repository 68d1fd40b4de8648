#include "mail/MailRecords.h"

#include "foundation/syslib/shell_quote.h"
#include "mail/MailStorage.h"

namespace halvo {
namespace mail {

namespace {

const char kLocalDomain[] = "@localhost.localdomain";
const char kBouncePrefix[] = "_halvo_bounce_";
const char kMxreturn[] = "/usr/lib/halvo-9.0/mxreturn";

}  // namespace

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
    address.reserve(local.size() + 1 + domain.size());
    address.assign(local).append(1, '@').append(domain);
}

std::string catchAllKey(const std::string& domain)
{
    return "@" + domain;
}

std::string bounceVirtualValue(const std::string& domain)
{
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
    return (relativeMailnameDir(domain, mailname) / "Maildir").string() + "/";
}

}  // namespace mail
}  // namespace halvo
