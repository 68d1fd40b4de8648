#include "tools/mxrebuild/RestoreRun.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors/ErrorStream.h"
#include "mail/DomainManager.h"
#include "mail/MailStorage.h"
#include "mail/SmtpAccessPolicy.h"
#include "postfix/Postconf.h"
#include "postfix/TableTextLock.h"
#include "tools/common/ProcessInterrupt.h"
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

    // The tables the flush may replace are locked before the panel is read,
    // in the flush's order (byte order of the specs), and stay locked until
    // it is over: a change that another program makes to them meanwhile,
    // after storing its rows in the panel, waits and comes after the new
    // tables instead of being replaced by tables read without it.
    std::vector<std::unique_ptr<postfix::TableTextLock>> tableLocks;
    for (const std::string& table : PostfixEntitiesAdaptor::fedTables())
        tableLocks.emplace_back(new postfix::TableTextLock(table));
    // The server settings likewise, until main.cf is written: the relaying
    // and authentication settings as a whole (main.cf's, root's crontab
    // line, the Courier files, the milter line), then main.cf, in the order
    // in which the commands that change them take them.
    const RelaySettingsHold relaySettings;
    const postfix::MainCfHold mainCfHold(postfix::mainCfPath());
    try {
        PostfixEntitiesAdaptor adaptor(hostName);
        {
            const MailUserMemo mailUser;
            adaptor.restorer().run();
            if (!adaptor.hostNameRestored())
                postfix::addDomainAliasEntries(adaptor.batch, "localhost.localdomain", hostName);
        }
        // Also without a whitelist row to restore, a network an earlier
        // version wrote with host bits is put right.
        clearMynetworksHostBits();
        adaptor.dropIncompleteTables();
        try {
            adaptor.batch.flush();
        } catch (const std::exception&) {
            // The table keeps its records, and so does every table after
            // it; the run fails with the failure's own report.
            if (!adaptor.batch.failedTable.empty())
                utilityErrorStream << "Unable to update table " << adaptor.batch.failedTable << std::endl;
            throw;
        }
    } catch (...) {
        try {
            mainCf.commit();
        } catch (const std::exception&) {
        }
        // The tables replaced before the failure are served as well.
        postfix::mxadm_commands::interruptTrivialRewrite();
        throw;
    }
    mainCf.commit();
    // trivial-rewrite answers from the tables it opened, for minutes after
    // they were replaced: the one that ends now is followed by one with the
    // new tables at the next client. Nothing runs while Postfix is stopped.
    postfix::mxadm_commands::interruptTrivialRewrite();
    return 0;
}

}  // namespace restore
}  // namespace mail
}  // namespace halvo
