/*
 * Brings a Postfix installation to the state the panel needs. configurePostfix runs the phases in
 * a fixed order: lookup tables are made before main.cf names them, and the restart comes last so
 * that Postfix loads the finished files. The phases hand their results on through main.cf,
 * master.cf, the map directories and the MasterCfModules singleton. Both editing phases run inside
 * withDeferredMainCf, and their labelled steps go through Progress::step, which executes them at
 * once. A failure leaves as an exception and skips the remaining phases.
 */
#include "tools/mxinit/ConfigurePostfix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>


#include "foundation/errors/Error.h"
#include "foundation/errors/FatalExit.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/ReplacementFile.h"
#include "foundation/files/ScopedFileLock.h"
#include "foundation/net/IpNetwork.h"
#include "foundation/net/numbers.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/installer_debug.h"
#include "foundation/syslib/service.h"
#include "mail/DomainManager.h"
#include "mail/MailStorage.h"
#include "mail/MailTables.h"
#include "mail/SmtpAccessPolicy.h"
#include "mail/authdb/auth_db.h"
#include "mail/files/mta_type.h"
#include "postfix/MasterCfModules.h"
#include "postfix/MasterCfReader.h"
#include "postfix/Postconf.h"
#include "postfix/Postmap.h"
#include "postfix/ServiceEntries.h"
#include "tools/mxinit/AliasMaps.h"
#include "tools/mxinit/InetProtocols.h"
#include "tools/mxinit/ServiceRecords.h"
#include "tools/mxinit/netif/NetInterfaces.h"
#include "tools/common/poplock/poplock.h"
#include "tools/common/decimal/IntToDecimal.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

const char kLocalDomainName[] = "localhost.localdomain";

// kNonAuthTableSpec repeats this directory and kNonAuthTableName, and the transport specs repeat
// the directory; change them together, or main.cf will name a table that initializeDatabases makes
// elsewhere.
const char kMapDirectory[] = "/var/spool/postfix/halvo";
const char kAuxiliaryMapDirectory[] = "/var/spool/postfix/halvo-pop";
const mode_t kAuxiliaryMapDirectoryMode = 0755;

const char kTransport[] = "hash:/var/spool/postfix/halvo/transport";
const char kSenderTransport[] = "hash:/var/spool/postfix/halvo/sdd_transport_maps";

const char kNonAuthTableName[] = "/non_auth.re";
const char kNoRelayTableName[] = "/no_relay.re";
const char kNonAuthTableSpec[] = "pcre:/var/spool/postfix/halvo/non_auth.re";
// The pattern /^/ matches every lookup key, so each lookup in the table yields the PREPEND action;
// which mail gets the header depends only on where a restriction list consults the table.
const char kNonAuthLine[] = "/^/ PREPEND X-No-Auth: unauthenticated sender\n";
const char kNoRelayLine[] = "/^/ PREPEND X-No-Relay: not in my network\n";

const char kLocalNetworks[] = "127.0.0.0/8 [::1]/128";
const char kMilter[] = "inet:127.0.0.1:12768";
const char kOldMilter[] = "inet:localhost:12768";

// The progress lines of installer_debug_enabled.
class Progress {
public:
    Progress() : enabled_(installer_debug_enabled() != 0) {}

    void heading(const std::string& text) const
    {
        if (enabled_)
            std::clog << text << std::endl;
    }

    template <class Body>
    void step(const std::string& label, Body body) const
    {
        // Flushed because no line feed has been sent yet: the label is then visible while a slow
        // step runs.
        if (enabled_)
            std::clog << label << "..." << std::flush;
        body();
        if (enabled_)
            std::clog << "done" << std::endl;
    }

private:
    const bool enabled_;
};

// Writes the one-line PCRE table at path in place of whatever is there.
void writePcreTable(const std::string& path, const char* line)
{
    // Declared before the table, so it is destroyed after it: the lock covers the writing, the
    // replacement and any cleanup of the replacement file.
    const ScopedFileLock lock(path);
    ReplacementFile table(path);
    table.stream() << line;
    table.replace(0644);
}

void createTable(const Progress& progress, const char* label, const char* tableSpec)
{
    progress.step(label, [tableSpec] { createTableIfMissing(tableSpec); });
}

bool isLocalhostName(const std::string& host)
{
    // compare looks at the first 10 characters, the length of "localhost.", so
    // "localhost.localdomain" counts and "localhosting.example" does not; a shorter name is
    // compared as it is, without an exception.
    return host == "localhost" || host.compare(0, 10, "localhost.") == 0;
}

// mydestination without the host's own names (which the alias domain below
// serves) and with localhost and localhost.localdomain.
void adjustDestinations(const std::string& mainCf, const std::string& host)
{
    // With host mx.example.com, "$myhostname, localhost, example.com" becomes localhost,
    // example.com, localhost.localdomain: the first entry goes and the missing one is added at the
    // end.
    changeMainCf(mainCf, [mainCf, host] {
        std::vector<std::string> kept;
        bool changed = false;
        bool hasLocalhost = false;
        bool hasLocalDomain = false;
        for (std::string& piece : listEntries(postconfGet("mydestination", false))) {
            // Whole entries are compared as written, with no expansion of variables, so an entry
            // such as $mydomain stays even when it expands to the host name.
            if (piece == host || piece == "$myhostname" || piece == "$myorigin") {
                changed = true;
                continue;
            }
            hasLocalhost = hasLocalhost || piece == "localhost";
            hasLocalDomain = hasLocalDomain || piece == "localhost.localdomain";
            kept.push_back(std::move(piece));
        }
        if (!hasLocalhost) {
            kept.push_back("localhost");
            changed = true;
        }
        if (!hasLocalDomain) {
            kept.push_back("localhost.localdomain");
            changed = true;
        }
        // A list that is already right is not set again, so a repeated run leaves the parameter as
        // the administrator wrote it.
        if (changed)
            postconfSet(mainCf, "mydestination", joinList(kept));
    });
}

// The panel's milter in place of its older address.
void adjustMilters(const std::string& mainCf, const std::string& name)
{
    changeMainCf(mainCf, [mainCf, name] {
        std::string value = postconfGet(name, false);
        const std::string::size_type old = value.find(kOldMilter);
        if (old != std::string::npos) {
            value.erase(old, sizeof kOldMilter - 1);
            postconfSet(mainCf, name, value);
        }
        // Looks at the value after the removal: "inet:localhost:12768" alone has become empty
        // here, so the new address is added; a value that already holds the new address is left as
        // it is.
        if (value.find(kMilter) == std::string::npos)
            postconfAddListValue(mainCf, name, kMilter);
    });
}

// Builds the value of mynetworks from loopback and the host's own addresses. Each address gets the
// full prefix length, so an interface in a /24 adds one /32 entry and its neighbours do not gain
// what permit_mynetworks grants.
std::string localNetworks()
{
    std::string networks = kLocalNetworks;
    for (const NetInterface& interface : listInterfaces()) {
        for (const IpNetwork& network : interface.ipv4)
            networks += " " + IpNetwork(network.address, 32).toString();
        // Postfix needs IPv6 addresses in brackets inside its lists, where a bare colon would be
        // read as the mark between a table type and its name.
        for (const IpNetwork& network : interface.ipv6)
            networks += " " + IpNetwork(network.address, 128).toBracketedString();
    }
    return networks;
}

// What the message size limit needs so that it is positive and at most the
// mailbox size limit.
enum class SizeLimitNeed { NOTHING, UNREADABLE, NEW_LIMIT };

// Fills limit only when it returns NEW_LIMIT. In Postfix 0 means no limit: a mailbox limit of 0
// accepts any readable message limit, while a message limit of 0 under a finite mailbox limit
// needs replacing.
SizeLimitNeed neededMessageSizeLimit(unsigned& limit)
{
    unsigned mailboxLimit = 0;
    unsigned messageLimit = 0;
    const bool mailboxRead = parseUnsigned(postconfGet("mailbox_size_limit", false), mailboxLimit);
    const bool messageRead = parseUnsigned(postconfGet("message_size_limit", false), messageLimit);
    if (mailboxRead && messageRead && (mailboxLimit == 0 || (messageLimit != 0 && messageLimit <= mailboxLimit)))
        return SizeLimitNeed::NOTHING;
    unsigned defaultLimit = 0;
    if (!parseUnsigned(postconfGet("message_size_limit", true), defaultLimit) ||
        !parseUnsigned(postconfGet("mailbox_size_limit", false), mailboxLimit))
        return SizeLimitNeed::UNREADABLE;
    // The smaller of the two, with a mailbox limit of 0 taken as unlimited: default 10240000 with
    // mailbox limit 5000000 gives 5000000, with 51200000 or 0 it gives 10240000.
    limit = mailboxLimit != 0 && mailboxLimit < defaultLimit ? mailboxLimit : defaultLimit;
    return SizeLimitNeed::NEW_LIMIT;
}

void adjustMessageSizeLimit(const Progress& progress, const std::string& mainCf)
{
    unsigned limit = 0;
    // Checked once before the step so that a fitting limit prints no label; the value found here
    // is dropped.
    const SizeLimitNeed need = neededMessageSizeLimit(limit);
    if (need == SizeLimitNeed::UNREADABLE)
        std::clog << "unable to restore message size limit" << std::endl;
    if (need != SizeLimitNeed::NEW_LIMIT)
        return;
    // Decided again under the lock, on the values of that moment.
    progress.step(" set default message size limit", [&mainCf] {
        changeMainCf(mainCf, [mainCf] {
            unsigned limit = 0;
            if (neededMessageSizeLimit(limit) == SizeLimitNeed::NEW_LIMIT)
                postconfSet(mainCf, "message_size_limit", std::to_string(limit));
        });
    });
}

void configureMainCfParameters(const std::string& mainCf)
{
    const Progress progress;
    // The value is computed by the caller before step prints the label, so a failure in
    // detectInetProtocols or localNetworks shows no label for its step.
    const auto set = [&mainCf, &progress](const char* label, const char* name, const std::string& value) {
        progress.step(label, [&] { postconfSet(mainCf, name, value); });
    };
    const auto append = [&mainCf, &progress](const char* label, const char* name, const std::string& value) {
        progress.step(label, [&] { postconfAddListValue(mainCf, name, value); });
    };

    progress.heading("Adjusting Postfix server configuration for Halvo:");
    set(" turning SMTP on on all IP protocols ", "inet_protocols", detectInetProtocols());
    set(" enabling SMTP on all network interfaces", "inet_interfaces", "all");

    const std::string host = postconfGet("myhostname", false);

    append(" appending Halvo Virtual Domains DB to $virtual_mailbox_domains", "virtual_mailbox_domains",
           kVirtualDomainsTable);
    append(" appending Halvo Virtual Aliases DB to $virtual_alias_maps", "virtual_alias_maps", kVirtualTable);
    progress.step(" verifying that Virtual Aliases Domains configured properly", [&mainCf] {
        changeMainCf(mainCf, [mainCf] {
            // Where virtual_alias_domains refers to $virtual_alias_maps, it already takes in the
            // table appended to that parameter above, so naming the table again is not needed.
            if (postconfGet("virtual_alias_domains", false).find("$virtual_alias_maps") == std::string::npos)
                postconfAddListValue(mainCf, "virtual_alias_domains", kVirtualTable);
        });
    });
    append(" appending Halvo Virtual Mailboxes DB to $virtual_mailbox_maps", "virtual_mailbox_maps",
           kVmailboxTable);

    progress.step(" verifying that system aliases configured properly", [&] {
        // One checker serves both parameters, so an indexed map that stands in each of them is
        // rebuilt twice. This runs before the panel's own table joins alias_maps; on later runs
        // checkEntry passes over it.
        AliasMapChecker checker(postconfGet("default_database_type", false));
        reindexAliasMaps(mainCf, "alias_maps", checker);
        reindexAliasMaps(mainCf, "alias_database", checker);
    });
    append(" appending Halvo-specific Local Aliases DB to $alias_maps", "alias_maps", kAliasesTable);
    append(" appending Halvo-specific transport DB to $transport_maps", "transport_maps", kTransport);

    set(" set path to TLS certificate", "smtpd_tls_cert_file",
        postconfGet("config_directory", false) + "/" + "postfix_default.pem");
    set(" set path to TLS certificate", "smtpd_tls_key_file", "$smtpd_tls_cert_file");
    set(" configure \"relaxed\" TLS mode for incoming messages, if supported by Postfix",
        "smtpd_tls_security_level", "may");
    // With TLS and its certificate, no password crosses in clear on any
    // port: AUTH is offered only once TLS is on.
    progress.step(" enabling TLS support for incoming messages", [&mainCf] {
        postconfSet(mainCf, "smtpd_use_tls", "yes");
        postconfSet(mainCf, "smtpd_tls_auth_only", "yes");
    });
    set(" configure \"relaxed\" TLS mode for outgoing messages, if supported by Postfix",
        "smtp_tls_security_level", "may");
    set(" disabling TLS support for outgoing messages", "smtp_use_tls", "no");
    set(" increase smtpd timeout for waiting processing of large messages", "smtpd_timeout", "3600s");
    set(" increase smtpd proxy timeout for waiting processing of large messages", "smtpd_proxy_timeout",
        "3600s");
    set(" disable VRFY smtp command", "disable_vrfy_command", "yes");

    set(" set mynetworks ", "mynetworks", localNetworks());

    // Postfix evaluates a restriction list from left to right and stops at a permit or reject.
    // Hence the order of these three additions: the blacklist applies to authenticated clients
    // too, and the non_auth table, which adds the X-No-Auth header, comes after the permit that
    // lets them out.
    progress.step(" appending Halvo SMTP Blacklists DB and sasl permits to $smtpd_sender_restrictions",
                  [&] { postconfAddListPair(mainCf, "smtpd_sender_restrictions", "check_sender_access", kBlacklistsTable); });
    append(" appending sasl permit key to $smtpd_sender_restrictions", "smtpd_sender_restrictions",
           "permit_sasl_authenticated");
    progress.step(" appending sasl permits to $smtpd_sender_restrictions", [&] {
        postconfAddListPair(mainCf, "smtpd_sender_restrictions", "check_client_access", kNonAuthTableSpec);
    });
    append(" permit client requests from mynetworks", "smtpd_client_restrictions", "permit_mynetworks");
    append(" permit requests when client is successfully authenticated", "smtpd_client_restrictions",
           "permit_sasl_authenticated");

    progress.step(" creating virtual alias domain for this host hostname", [&] {
        // Ends only this step: with a localhost name mydestination stays as it is and no alias is
        // made.
        if (isLocalhostName(host))
            return;
        adjustDestinations(mainCf, host);
        // At installation the panel database may not exist yet, and
        // localhost.localdomain normally has no mailnames: without the
        // database the host name becomes its alias without them, and the
        // warning says so.
        try {
            // Called only to see whether it throws; the list itself is dropped.
            domainMailnameList(kLocalDomainName);
        } catch (const std::runtime_error& failure) {
            std::cerr << "WARNING: " << failure.what() << "; the host name is made its alias without mailnames"
                      << std::endl;
            addBareDomainAlias(host);
            return;
        }
        // Outside the try, so a failure to make the alias is not taken for a missing database: it
        // ends the step and the run.
        addDomainAlias(kLocalDomainName, host);
    });

    set(" enabling XFORWARD for SMTP daemon", "smtp_send_xforward_command", "yes");
    set(" restricting XFORWARD to localhost", "smtpd_authorized_xforward_hosts", kLocalNetworks);
    set(" enabling SASL authentication in SMTPD", "smtpd_sasl_auth_enable", "yes");
    progress.step(" set relaying to closed state", [] { setClosedRelay(); });
    set(" configuring Virtual Mailboxes root directory", "virtual_mailbox_base", conf_value(CONF_HALVO_MAILNAMES_D));

    // A static: map answers every lookup with the same value, so all virtual mailboxes are
    // delivered under this one user and group.
    const MailUser owner = mailOwner();
    set(" configuring Virtual delivery agent user ID", "virtual_uid_maps",
        "static:" + intToDecimalText(static_cast<int>(owner.uid)));
    set(" configuring Virtual delivery agent group ID", "virtual_gid_maps",
        "static:" + intToDecimalText(static_cast<int>(owner.gid)));

    progress.step(" configure SMTPD mail handlers milters", [&] { adjustMilters(mainCf, "smtpd_milters"); });
    progress.step(" configure NON-SMTPD mail handlers milters",
                  [&] { adjustMilters(mainCf, "non_smtpd_milters"); });

    set(" configure sender dependent transport maps", "sender_dependent_default_transport_maps", kSenderTransport);
}

void configureModules()
{
    const Progress progress;
    const std::string& mainCf = mainCfPath();

    progress.heading("Configuring Postfix services/modules for Halvo:");
    MasterCfModules& modules = MasterCfModules::instance();
    // Must come before the first replaceModule or ensureModule, which work on the loaded records;
    // nothing goes back to master.cf until modules.save at the end.
    modules.load(false);

    // One record is reused for several services. Steps run at once, so the lambdas that hold it by
    // reference see the current content; record.name must be used for virtual_transport and its
    // recipient limit before mailmanServiceEntry fills the record anew.
    MasterCfModule record;
    virtualServiceEntry(record);
    progress.step(" configuring Halvo-specific virtual delivery transport", [&] { replaceModule(modules, record); });
    progress.step(" adjusting Postfix configuration for Halvo-specific virtual delivery transport",
                  [&] { postconfSet(mainCf, "virtual_transport", record.name); });
    // Postfix names this parameter after the transport, so it follows record.name. With a limit of
    // 1 each delivery gets a single recipient, and a message to three mailboxes makes three
    // deliveries.
    progress.step(" adjusting Halvo-specific virtual delivery transport recipient limit",
                  [&] { postconfSet(mainCf, record.name + "_destination_recipient_limit", "1"); });

    mailmanServiceEntry(record);
    progress.step(" configuring Mailman Transport", [&] { replaceModule(modules, record); });
    progress.step(" adjusting Mailman delivery transport recipient limit",
                  [&] { postconfSet(mainCf, "mailman_destination_recipient_limit", "1"); });

    adjustMessageSizeLimit(progress, mainCf);

    progress.step(" configuring Halvo Before-Remote transport", [&] {
        MasterCfModule pickup;
        pickup.name = "pickup";
        pickup.type = MODULE_FIFO;
        pickup.privateFlag = false;
        pickup.unprivFlag = boost::logic::indeterminate;
        pickup.chrootFlag = false;
        // The master process wakes pickup every 60 seconds to look for locally submitted mail, and
        // maxproc keeps it to one process.
        pickup.wakeup = 60;
        pickup.maxproc = 1;
        pickup.command = {"pickup"};
        replaceModule(modules, pickup);
    });

    saslauthdServiceEntry(record);
    progress.step(" configure Halvo-specific SASL auth daemon (for encrypted passwords)",
                  [&] { ensureModule(modules, record); });
    progress.step(" make sure that Postfix TLS Manager is configured", [&] {
        MasterCfModule tlsmgr;
        tlsmgr.name = "tlsmgr";
        tlsmgr.type = MODULE_UNIX;
        // indeterminate is the third state of the flag, neither yes nor no: of the three flags
        // this record fixes only that the service is not chrooted.
        tlsmgr.privateFlag = boost::logic::indeterminate;
        tlsmgr.unprivFlag = boost::logic::indeterminate;
        tlsmgr.chrootFlag = false;
        tlsmgr.wakeup = 1000;
        tlsmgr.wakeupMark = true;
        tlsmgr.maxproc = 1;
        tlsmgr.command = {"tlsmgr"};
        ensureModule(modules, tlsmgr);
    });
    progress.step(" configuring qmgr module", [&] {
        qmgrServiceEntry(record);
        ensureModule(modules, record);
        qmgrServiceEntry(record);
        replaceModule(modules, record);
    });
    progress.step(" make sure that SMTP is enabled", [&] { ensureModule(modules, smtpServiceEntry()); });
    progress.step(" make sure that SMTPS is enabled", [&] { ensureModule(modules, smtpsServiceEntry()); });

    progress.step(" storing Postfix modules configuration", [&] { modules.save(false); });
}


// The parameters that the main.cf steps read or write.
const std::vector<std::string> kMainCfParameters = {
    "config_directory", "inet_protocols", "inet_interfaces", "myhostname", "virtual_mailbox_domains",
    "virtual_alias_maps", "virtual_alias_domains", "virtual_mailbox_maps", "default_database_type", "alias_maps",
    "alias_database", "transport_maps", "mynetworks", "smtpd_sender_restrictions", "smtpd_client_restrictions",
    "smtpd_recipient_restrictions", "mydestination", "smtpd_milters", "non_smtpd_milters", "mailbox_size_limit",
    "message_size_limit"};

// Runs body with main.cf read once before it and written once after it
// (DeferredMainCf, postfix/Postconf.h): Postfix's tools wait while main.cf
// is less than a second old, which a write per parameter would make them do
// at every step. What the steps computed is written also when one of them
// fails, so that earlier changes stay as when each is written at once; the
// step's failure is the one that leaves.
template <class Body>
void withDeferredMainCf(Body body)
{
    DeferredMainCf deferred(kMainCfParameters);
    try {
        body();
    } catch (...) {
        try {
            deferred.commit();
        } catch (const FatalExit&) {
            // Ends the program, as the commit's own failure always did.
            throw;
        } catch (...) {
        }
        // The inner handlers have finished by now, so this rethrows the exception of body and not
        // one of commit.
        throw;
    }
    // Outside the try: a failing commit leaves as it is and is not attempted a second time by the
    // handler.
    deferred.commit();
}

}  // namespace

std::string prepareMainCf()
{
    const std::string path = mainCfPath();
    Progress().heading("Make sure " + path + " actually exists");
    // Without O_TRUNC, so the settings of an existing main.cf survive.
    const int descriptor = open_creating(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (descriptor >= 0)
        ::close(descriptor);
    return path;
}

void initializeDatabases()
{
    const Progress progress;
    // Both root's and by no one else writable, whatever the umask, also when
    // they are there already (a host laid out before, where postfix could
    // write the maps directory): root and root's postmap work there by name.
    // The maps directory is passwd.db's at the Postfix location, entered by
    // Postfix's group alone; the auxiliary one is searchable by all.
    progress.step("Creating Halvo Postfix databases directory", [] {
        if (auth_db_make_directory(AUTH_DB_LOCATION_POSTFIX_SPOOL) != 0)
            throw SystemError(std::string("Unable to create ") + kMapDirectory, errno);
    });
    progress.step("Creating Halvo Postfix auxiliary databases directory", [] {
        if (make_dirs_owned(kAuxiliaryMapDirectory, 0, 0, kAuxiliaryMapDirectoryMode) != 0 ||
            make_dir_owned(kAuxiliaryMapDirectory, 0, 0, kAuxiliaryMapDirectoryMode) != 0)
            throw SystemError(std::string("Unable to create ") + kAuxiliaryMapDirectory, errno);
    });

    progress.heading("Initializing Halvo Postfix databases:");
    createTable(progress, " Virtual Domains DB", kVirtualDomainsTable);
    createTable(progress, " Virtual Aliases DB", kVirtualTable);
    createTable(progress, " Virtual Mailboxes DB", kVmailboxTable);
    createTable(progress, " Halvo-specific Local Aliases DB", kAliasesTable);
    createTable(progress, " SMTP Blacklists DB", kBlacklistsTable);
    createTable(progress, " Transport DB", kTransport);
    createTable(progress, " Senders default transport maps DB", kSenderTransport);
    progress.step(" POP locks DB", [] {
        // The order counts: owner, mode and link all refer to a map that has to exist, and the
        // link is made only once the owner is set.
        createTableIfMissing(POPLOCK_MAP_SPEC);
        if (!set_poplock_owner())
            throw SystemError("Unable to set correct permissions on POP locks DB (poplock.db)", errno);
        if (!link_poplock_compat())
            throw SystemError("Unable to create compatibility symlink to POP locks DB (poplock.db)", errno);
    });
    // Postfix reads a pcre: table directly from its text, with no postmap run, so writing the file
    // is all there is to do.
    progress.step(" Sasl Permit DB",
                  [] { writePcreTable(std::string(kMapDirectory) + kNonAuthTableName, kNonAuthLine); });
    progress.step(" Relay status DB",
                  [] { writePcreTable(std::string(kMapDirectory) + kNoRelayTableName, kNoRelayLine); });
    progress.heading("Halvo Postfix databases initialization completed");
}

void initializeAuthDatabase(int mtaType)
{
    if (mtaType < 0 || auth_db_create_if_missing(mtaType) != 0)
        throw SystemError("Unable to initialize mail auth database", errno);
}

void configureMainCf(const std::string& mainCf)
{
    withDeferredMainCf([&mainCf] { configureMainCfParameters(mainCf); });
}

void configureServices()
{
    withDeferredMainCf([] { configureModules(); });
}

void checkMasterCf()
{
    // The parsed content is dropped; only an exception matters here. configureModules later loads
    // the records it edits through the singleton.
    MasterCfContent content;
    parseMasterCf(MasterCfModules::instance().masterCfPathName(), content);
}

void restartConfiguredPostfix()
{
    // Written before the restart, so the line speaks of the files alone; a failed restart still
    // throws after it.
    Progress().heading("Halvo-specific configuration of Postfix completed successfully");
    // A configuration that Postfix does not run with is no success.
    if (restartPostfix() != 0)
        throw halvo::Error("unable to restart Postfix");
}

int configurePostfix()
{
    const std::string mainCf = prepareMainCf();
    checkMasterCf();
    // Comes before initializeAuthDatabase, which for Postfix puts passwd.db into the maps
    // directory made here.
    initializeDatabases();
    initializeAuthDatabase(detect_mta_type());
    configureMainCf(mainCf);
    configureServices();
    restartConfiguredPostfix();
    return 0;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
