// rostsync: gives every mailing list of the panel database its Postfix
// entries, or takes them away, by the list's status.
#include "foundation/errors/FatalExit.h"
#include "tools/maint/rostadm/ListEntries.h"

int main()
{
    return halvo::statusOfRun([] { return fetch_mail_lists_reported(sync_list_entries, nullptr) < 0 ? 1 : 0; });
}
