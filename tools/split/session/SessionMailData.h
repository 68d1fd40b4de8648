#ifndef HALVO_TOOLS_SPLIT_SESSION_SESSIONMAILDATA_H
#define HALVO_TOOLS_SPLIT_SESSION_SESSIONMAILDATA_H

// The session mail data of one command run, as a handler builds it from
// its parsed options, and the scope that fills the process-wide record
// (SessionMailDb.h) from it or from the JSON document on stdin for the time
// of the command:
//     CommandOptions options(command);
//     addSessionMailOptions(options, kDomainAliasesOption | kWaitStdinOption);
//     options.parse(argc, argv);
//     SessionMailData data(options);
//     data.withDomain(domain);
//     SessionMailDbScope scope(data, true);   // obtains the data or throws
//     ... the library's lookups answer from the session data ...
//
// Where the data come from (SessionMailDbScope's constructor):
// - "--wait-stdin": the document on stdin, read to its end (blocking);
// - else nothing when the command run does not need data (a lookup then
//   logs "not filled" and fails);
// - else the options, when a domain is set and "--domain-aliases",
//   "--mail-addresses" or "--default-domain-quota" was given; stdin is not
//   touched;
// - else a document already waiting on stdin; when none is waiting, three
//   request lines on stdout, then the document is waited for.
// A document that cannot be read or is refused ends the command with
// std::runtime_error "Failed to read and parse session mail data from STDIN.
// See mail log for details." (the reason is in the mail log). A document
// replaces the options and the builders' additions completely.
//
// Names taken from options and builders are converted, folded and checked
// by foundation/names/MailNames.h (a bad one is its std::runtime_error),
// so the lookups compare folded names only; empty pieces of a list name
// nothing and are dropped.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tools/common/options/CommandOptions.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

using postfix::mxadm_commands::CommandOptions;

// The session data options a command may declare.
enum SessionMailOption : unsigned {
    kDomainAliasesOption = 1,        // "--domain-aliases"
    kMailAddressesOption = 2,        // "--mail-addresses"
    kDefaultDomainQuotaOption = 4,   // "--default-domain-quota" (signed 64-bit)
    kWaitStdinOption = 8,            // the switch "--wait-stdin"
};

// Declares the chosen options (none mandatory), in the order of the enum.
void addSessionMailOptions(CommandOptions& options, unsigned which);

class SessionMailData {
public:
    // The four options as given (declared by addSessionMailOptions; those a
    // command does not declare read as absent).
    explicit SessionMailData(const CommandOptions& options);

    // Builders; each returns this object. withMailname makes the name
    // current and adds it without aliases unless it is there; withMailAlias
    // adds to the current mailname unless present (no current one:
    // std::runtime_error "Programming error: withMailAlias() must be called
    // after withMailname()"); withDomainAlias adds unless present.
    SessionMailData& withDomain(const std::string& domain);
    SessionMailData& withDomainAlias(const std::string& alias);
    SessionMailData& withMailname(const std::string& mailname);
    SessionMailData& withMailAlias(const std::string& alias);

    // A domain is set and a data option was given.
    bool hasOptionData() const;
    bool waitsForStdin() const { return waitStdin_; }

    // Fills the process-wide record from this object (quota in bytes as
    // given, no unit); the record's texts point into this object, which
    // must outlive it. std::runtime_error "Failed to create or obtain
    // session mail data object. Maybe out of memory." when memory runs out.
    void storeFromOptions() const;

    const std::string& domain() const { return domain_; }
    const std::vector<std::string>& domainAliases() const { return domainAliases_; }
    const std::map<std::string, std::vector<std::string>>& mailnames() const { return mailnames_; }
    int64_t defaultDomainQuota() const { return defaultDomainQuota_; }

private:
    std::string domain_;
    std::vector<std::string> domainAliases_;
    std::string currentMailname_;
    std::map<std::string, std::vector<std::string>> mailnames_;
    int64_t defaultDomainQuota_ = -1;
    bool waitStdin_ = false;
    bool optionData_ = false;
};

// Obtains the session data for the command run (above) and frees them when
// it ends, also when the action throws. It also makes the library's
// lookups answer from the session data (session_mail_db_serve_lookups).
class SessionMailDbScope {
public:
    SessionMailDbScope(const SessionMailData& data, bool needed);
    ~SessionMailDbScope();
    SessionMailDbScope(const SessionMailDbScope&) = delete;
    SessionMailDbScope& operator=(const SessionMailDbScope&) = delete;
};

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
