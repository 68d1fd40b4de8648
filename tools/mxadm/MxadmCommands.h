#ifndef HALVO_TOOLS_MXADM_MXADMCOMMANDS_H
#define HALVO_TOOLS_MXADM_MXADMCOMMANDS_H

// The handlers of mxadm's commands, each a CommandHandler: `command` is its
// row of the command table, argv[0] the command word (a short alias where it
// was used), the result the exit status.

#include "tools/common/options/CommandTable.h"
#include "tools/common/sdd/SddTransportSteps.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Domain commands: a mail domain as a whole, its quota, DomainKeys, aliases and the policy for mail to names it does not have. (DomainCommands.cpp)
int addDomainCommand(const CommandRow& command, int argc, char** argv);
int removeDomainCommand(const CommandRow& command, int argc, char** argv);
int turnOnDomainCommand(const CommandRow& command, int argc, char** argv);
int turnOffDomainCommand(const CommandRow& command, int argc, char** argv);
int setDomainDiskQuotaCommand(const CommandRow& command, int argc, char** argv);
int setBounceCommand(const CommandRow& command, int argc, char** argv);
int setCatchallCommand(const CommandRow& command, int argc, char** argv);
int setRejectCommand(const CommandRow& command, int argc, char** argv);
int unsetRejectCommand(const CommandRow& command, int argc, char** argv);
int addDomainAliasCommand(const CommandRow& command, int argc, char** argv);
int delDomainAliasCommand(const CommandRow& command, int argc, char** argv);
int renameDomainAliasCommand(const CommandRow& command, int argc, char** argv);
int setDomainKeyCommand(const CommandRow& command, int argc, char** argv);
int removeDomainKeyCommand(const CommandRow& command, int argc, char** argv);

// Mailname commands: a mail account of a domain, its mailbox, password and quota. (MailnameCommands.cpp)
int addMailnameCommand(const CommandRow& command, int argc, char** argv);
int removeMailnameCommand(const CommandRow& command, int argc, char** argv);
int renameMailnameCommand(const CommandRow& command, int argc, char** argv);
int addMailboxCommand(const CommandRow& command, int argc, char** argv);
int removeMailboxCommand(const CommandRow& command, int argc, char** argv);
int getMailboxSizeCommand(const CommandRow& command, int argc, char** argv);
int setPasswordCommand(const CommandRow& command, int argc, char** argv);
int setMailboxDiskQuotaCommand(const CommandRow& command, int argc, char** argv);

// What surrounds a mailname: redirects, mail aliases, the autoresponder and its attachments. (MailnameExtraCommands.cpp)
int addRedirectCommand(const CommandRow& command, int argc, char** argv);
int removeRedirectCommand(const CommandRow& command, int argc, char** argv);
int setAutoresponderCommand(const CommandRow& command, int argc, char** argv);
int resetAutoresponderCommand(const CommandRow& command, int argc, char** argv);
int addAliasCommand(const CommandRow& command, int argc, char** argv);
int removeAliasCommand(const CommandRow& command, int argc, char** argv);
int listAttachmentsCommand(const CommandRow& command, int argc, char** argv);
int addAttachmentCommand(const CommandRow& command, int argc, char** argv);
int removeAttachmentCommand(const CommandRow& command, int argc, char** argv);

// Server-wide commands and the feature report. (ServerCommands.cpp; "--update-spf",
// "--set-max-letter-size", "--add-whitelist" and "--remove-whitelist" are those of
// tools/common/ServerSettings.h, shared with mxadm-server and mxadm-acl.)
int featuresCommand(const CommandRow& command, int argc, char** argv);
int addBadmailfromCommand(const CommandRow& command, int argc, char** argv);
int removeBadmailfromCommand(const CommandRow& command, int argc, char** argv);
int setMapsProtectionCommand(const CommandRow& command, int argc, char** argv);
int setAccountsFormatCommand(const CommandRow& command, int argc, char** argv);
int getMaxLetterSizeCommand(const CommandRow& command, int argc, char** argv);
int getMailboxSizeLimitCommand(const CommandRow& command, int argc, char** argv);
int setMailParamsCommand(const CommandRow& command, int argc, char** argv);

// Mail-handler commands of handlers.db. (MailHandlerCommands.cpp)
int addHandlerCommand(const CommandRow& command, int argc, char** argv);
int updateHandlerCommand(const CommandRow& command, int argc, char** argv);
int removeHandlerCommand(const CommandRow& command, int argc, char** argv);
int disableHandlerCommand(const CommandRow& command, int argc, char** argv);
int enableHandlerCommand(const CommandRow& command, int argc, char** argv);
int checkHandlerCommand(const CommandRow& command, int argc, char** argv);

// Service commands: start, stop, restart, reload and status of the mail services. (ServiceCommands.cpp)
int startServiceCommand(const CommandRow& command, int argc, char** argv);
int stopServiceCommand(const CommandRow& command, int argc, char** argv);
int restartServiceCommand(const CommandRow& command, int argc, char** argv);
int reloadServiceCommand(const CommandRow& command, int argc, char** argv);
int statusServiceCommand(const CommandRow& command, int argc, char** argv);
int startSmtpdCommand(const CommandRow& command, int argc, char** argv);
int stopSmtpdCommand(const CommandRow& command, int argc, char** argv);
int restartSmtpdCommand(const CommandRow& command, int argc, char** argv);
int statusSmtpdCommand(const CommandRow& command, int argc, char** argv);
int startQmailSendCommand(const CommandRow& command, int argc, char** argv);
int stopQmailSendCommand(const CommandRow& command, int argc, char** argv);
int startMaildCommand(const CommandRow& command, int argc, char** argv);
int stopMaildCommand(const CommandRow& command, int argc, char** argv);
int restartMaildCommand(const CommandRow& command, int argc, char** argv);
int statusMaildCommand(const CommandRow& command, int argc, char** argv);
int startMilterCommand(const CommandRow& command, int argc, char** argv);
int stopMilterCommand(const CommandRow& command, int argc, char** argv);
int restartMilterCommand(const CommandRow& command, int argc, char** argv);
int statusMilterCommand(const CommandRow& command, int argc, char** argv);
int enableMessageSubmissionCommand(const CommandRow& command, int argc, char** argv);
int disableMessageSubmissionCommand(const CommandRow& command, int argc, char** argv);

// Sender-dependent transport commands. (SenderTransportCommands.cpp)
int addDomainToSenderTransportCommand(const CommandRow& command, int argc, char** argv);
int removeDomainFromSenderTransportCommand(const CommandRow& command, int argc, char** argv);
// removeSenderTransportCommand: tools/common/sdd/SddTransportSteps.h.

// The help words (HelpCommands.cpp); they ignore their arguments and end the
// process with status 0.
int helpCommand(const CommandRow& command, int argc, char** argv);
int helpLegacyCommand(const CommandRow& command, int argc, char** argv);
int helpCommandsCommand(const CommandRow& command, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
