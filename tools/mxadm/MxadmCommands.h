#ifndef HALVO_TOOLS_MXADM_MXADMCOMMANDS_H
#define HALVO_TOOLS_MXADM_MXADMCOMMANDS_H

// The handlers of mxadm's commands, each a CommandHandler: argv[0] is the
// command word (a short alias where it was used), the result the exit status.

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// Domain commands: a mail domain as a whole, its quota, DomainKeys, aliases and the policy for mail to names it does not have. (DomainCommands.cpp)
int addDomainCommand(int argc, char** argv);
int removeDomainCommand(int argc, char** argv);
int turnOnDomainCommand(int argc, char** argv);
int turnOffDomainCommand(int argc, char** argv);
int setDomainDiskQuotaCommand(int argc, char** argv);
int setBounceCommand(int argc, char** argv);
int setCatchallCommand(int argc, char** argv);
int setRejectCommand(int argc, char** argv);
int unsetRejectCommand(int argc, char** argv);
int addDomainAliasCommand(int argc, char** argv);
int delDomainAliasCommand(int argc, char** argv);
int renameDomainAliasCommand(int argc, char** argv);
int setDomainKeyCommand(int argc, char** argv);
int removeDomainKeyCommand(int argc, char** argv);

// Mailname commands: a mail account of a domain, its mailbox, password and quota. (MailnameCommands.cpp)
int addMailnameCommand(int argc, char** argv);
int removeMailnameCommand(int argc, char** argv);
int renameMailnameCommand(int argc, char** argv);
int addMailboxCommand(int argc, char** argv);
int removeMailboxCommand(int argc, char** argv);
int getMailboxSizeCommand(int argc, char** argv);
int setPasswordCommand(int argc, char** argv);
int setMailboxDiskQuotaCommand(int argc, char** argv);

// What surrounds a mailname: redirects, mail aliases, the autoresponder and its attachments. (MailnameExtraCommands.cpp)
int addRedirectCommand(int argc, char** argv);
int removeRedirectCommand(int argc, char** argv);
int setAutoresponderCommand(int argc, char** argv);
int resetAutoresponderCommand(int argc, char** argv);
int addAliasCommand(int argc, char** argv);
int removeAliasCommand(int argc, char** argv);
int listAttachmentsCommand(int argc, char** argv);
int addAttachmentCommand(int argc, char** argv);
int removeAttachmentCommand(int argc, char** argv);

// Server-wide commands and the feature report. (ServerCommands.cpp)
int featuresCommand(int argc, char** argv);
int addBadmailfromCommand(int argc, char** argv);
int removeBadmailfromCommand(int argc, char** argv);
int addWhitelistCommand(int argc, char** argv);
int removeWhitelistCommand(int argc, char** argv);
int setMapsProtectionCommand(int argc, char** argv);
int setAccountsFormatCommand(int argc, char** argv);
int setMaxLetterSizeCommand(int argc, char** argv);
int getMaxLetterSizeCommand(int argc, char** argv);
int getMailboxSizeLimitCommand(int argc, char** argv);
int updateSpfCommand(int argc, char** argv);
int setMailParamsCommand(int argc, char** argv);

// Mail-handler commands of handlers.db. (MailHandlerCommands.cpp)
int addHandlerCommand(int argc, char** argv);
int updateHandlerCommand(int argc, char** argv);
int removeHandlerCommand(int argc, char** argv);
int disableHandlerCommand(int argc, char** argv);
int enableHandlerCommand(int argc, char** argv);
int checkHandlerCommand(int argc, char** argv);

// Service commands: start, stop, restart, reload and status of the mail services. (ServiceCommands.cpp)
int startServiceCommand(int argc, char** argv);
int stopServiceCommand(int argc, char** argv);
int restartServiceCommand(int argc, char** argv);
int reloadServiceCommand(int argc, char** argv);
int statusServiceCommand(int argc, char** argv);
int startSmtpdCommand(int argc, char** argv);
int stopSmtpdCommand(int argc, char** argv);
int restartSmtpdCommand(int argc, char** argv);
int statusSmtpdCommand(int argc, char** argv);
int startQmailSendCommand(int argc, char** argv);
int stopQmailSendCommand(int argc, char** argv);
int startMaildCommand(int argc, char** argv);
int stopMaildCommand(int argc, char** argv);
int restartMaildCommand(int argc, char** argv);
int statusMaildCommand(int argc, char** argv);
int startMilterCommand(int argc, char** argv);
int stopMilterCommand(int argc, char** argv);
int restartMilterCommand(int argc, char** argv);
int statusMilterCommand(int argc, char** argv);
int enableMessageSubmissionCommand(int argc, char** argv);
int disableMessageSubmissionCommand(int argc, char** argv);

// Sender-dependent transport commands. (SenderTransportCommands.cpp)
int addDomainToSenderTransportCommand(int argc, char** argv);
int removeDomainFromSenderTransportCommand(int argc, char** argv);
int removeSenderTransportCommand(int argc, char** argv);

// The help words (HelpCommands.cpp); they ignore their arguments and end the
// process with status 0.
int helpCommand(int argc, char** argv);
int helpLegacyCommand(int argc, char** argv);
int helpCommandsCommand(int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
