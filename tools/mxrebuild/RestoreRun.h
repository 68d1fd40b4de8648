#ifndef HALVO_TOOLS_MXREBUILD_RESTORERUN_H
#define HALVO_TOOLS_MXREBUILD_RESTORERUN_H

// The restore run of mxrebuild: the panel's mail entities and settings
// through the Postfix entities adaptor, then the one flush of its batch.
//
// main.cf is read in one postconf run before the stages (config_directory,
// myhostname and the parameters the settings stages change) and written in
// one run after the flush: a Postfix tool started within a second of a
// change of main.cf waits for a second, which each postmap of the flush
// would otherwise do. The values written are those the stages computed, so
// main.cf ends as when each stage writes at once.
//
// When the host name (myhostname) was not restored as a domain, it is
// recorded as a domain alias of "localhost.localdomain". Tables fed by a
// stage that failed keep their records (PostfixEntitiesAdaptor::
// dropIncompleteTables); every other table that received a record is
// replaced by exactly its records, and the recorded removals follow.
//
// The locks of every table the flush may replace (aliases, blacklists,
// virtual, virtual_domains, vmailbox; TableTextLock) are taken in the
// flush's order before the panel is read and held until the flush is over:
// a program that changes one of these tables meanwhile waits for the
// restore, and its change comes after the new tables. After them, and
// before the panel is read too, come the hold of the relaying and
// authentication settings (RelaySettingsHold: main.cf's relay parameters,
// root's crontab line, the Courier files, the milter line) and main.cf's
// lock (MainCfHold), both held until main.cf is written: a command that
// changes a server setting while the restore runs, after the panel stored
// it, waits and comes after the restore, so the setting ends with the
// panel's last change. The master.cf locks of the submission stage come
// after them all.
//
// A flush that fails first writes "Unable to update table <spec>" for the
// table whose failure ended it; that table and those after it keep their
// records.
//
// Returns 0. Leaves with the exception of a failure outside the stages:
// main.cf's path or myhostname unreadable, no panel database, the host-name
// fallback, the flush, the main.cf write, std::bad_alloc. After a failure
// that comes once the stages have begun, main.cf is still written with what
// they computed (a failure of that write then goes unreported; the first
// failure is the one that leaves).

namespace halvo {
namespace mail {
namespace restore {

int restoreAllEntities();

}  // namespace restore
}  // namespace mail
}  // namespace halvo

#endif
