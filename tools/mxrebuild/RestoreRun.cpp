#include "tools/mxrebuild/RestoreRun.h"

#include <exception>
#include <string>

#include "mail/DomainManager.h"
#include "mail/MailStorage.h"
#include "postfix/Postconf.h"
#include "tools/mxrebuild/adaptor/PostfixEntitiesAdaptor.h"

namespace halvo {
namespace mail {
namespace restore {

namespace {

// Every parameter the run reads: main.cf's directory, the host name and
// those the settings stages read and change.
const std::vector<std::string> kReadParameters = {
    "config_directory",       "myhostname",         "mynetworks",
    "smtpd_client_restrictions", "smtpd_recipient_restrictions", "smtpd_sasl_auth_enable",
    "mailbox_size_limit",     "message_size_limit",
};

}  // namespace

int restoreAllEntities()
{
    postfix::DeferredMainCf mainCf(kReadParameters);
    postfix::mainCfPath();
    const std::string hostName = postfix::postconfGet("myhostname", false);

    try {
        PostfixEntitiesAdaptor adaptor(hostName);
        {
            const MailUserMemo mailUser;
            adaptor.restorer().run();
            if (!adaptor.hostNameRestored())
                postfix::addDomainAliasEntries(adaptor.batch, "localhost.localdomain", hostName);
        }
        adaptor.dropIncompleteTables();
        adaptor.batch.flush();
    } catch (...) {
        try {
            mainCf.commit();
        } catch (const std::exception&) {
        }
        throw;
    }
    mainCf.commit();
    return 0;
}

}  // namespace restore
}  // namespace mail
}  // namespace halvo
