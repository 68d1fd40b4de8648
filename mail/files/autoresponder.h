#ifndef HALVO_MAIL_FILES_AUTORESPONDER_H
#define HALVO_MAIL_FILES_AUTORESPONDER_H

// The autoresponder of a mailbox is the hook program that handlers.db names
// as a before-local recipient handler of the mailbox's address (priority 90,
// name "autoresponder", executable
// "/usr/local/oxa/handlers/hooks/autoresponder", context "responder",
// enabled, not protected). Messages go through halvo_log at LOG_ERR.

#ifdef __cplusplus
extern "C" {
#endif

// The actions of set_autoresponder_handlers.
#define AUTORESPONDER_HANDLERS_STORE 2
#define AUTORESPONDER_HANDLERS_DELETE 3

// Stores (AUTORESPONDER_HANDLERS_STORE) or deletes
// (AUTORESPONDER_HANDLERS_DELETE) the handler of every mailname in every
// domain. Both lists are separated by commas or blanks; empty items (and a
// null list) name nothing. Each address is the mailname, "@" and the
// domain's ASCII form, lower-cased, at most 254 characters. Either every
// address is formed and all are written in one transaction, or nothing is
// written: "idn_toascii() failed: %s", "domain name too long\n", then
// "Unable to make action for some autoresponder handlers" and -1. The
// transaction's result otherwise (-1 when some handler could not be
// written, handlers_db.h). Any other action does nothing and gives 0.
int set_autoresponder_handlers(const char *mailnames, const char *domains, int action);

#ifdef __cplusplus
}
#endif

#endif
