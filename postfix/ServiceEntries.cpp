/*
 * Builds the three smtpd records through one helper, so they differ only in service name and
 * command vector.
 */
#include "postfix/ServiceEntries.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// Fields not assigned here keep the defaults of MasterCfModule, so a change to those defaults
// changes all three records.
MasterCfModule smtpdService(const std::string& name, std::vector<std::string> command)
{
    MasterCfModule record;
    record.name = name;
    record.type = MODULE_INET;
    record.privateFlag = false;
    record.command = std::move(command);
    return record;
}

}  // namespace

MasterCfModule smtpServiceEntry()
{
    return smtpdService("smtp", {"smtpd"});
}

MasterCfModule smtpsServiceEntry()
{
    return smtpdService("smtps", {"smtpd", "-o smtpd_tls_wrappermode=yes"});
}

MasterCfModule submissionServiceEntry()
{
    // The last two literals join into a single element, so the comma closing the first is what
    // separates its restriction from reject_unauth_destination.
    return smtpdService("submission",
                        {"smtpd", "-o smtpd_enforce_tls=yes", "-o smtpd_tls_security_level=encrypt",
                         "-o smtpd_sasl_auth_enable=yes",
                         "-o smtpd_client_restrictions=permit_sasl_authenticated,reject",
                         "-o smtpd_sender_restrictions=",
                         "-o smtpd_recipient_restrictions=permit_mynetworks,permit_sasl_authenticated,"
                         "reject_unauth_destination"});
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
