#ifndef HALVO_TOOLS_MAINT_ROSTADM_LISTENTRIES_H
#define HALVO_TOOLS_MAINT_ROSTADM_LISTENTRIES_H

// The Postfix entries of a mailing list and the synchronisation of every
// list of the panel database with them.
//
// A list N of domain D has, for each suffix S of list_entry_suffixes and its
// address A (listAddress): the transport record A -> "mailman:S" and the
// virtual record A -> A; besides them the virtual record "mailman-loop@D" ->
// "mailman-loop@localhost.localdomain" and the aliases record "mailman-loop"
// -> "postmaster". Removing the entries removes the twenty suffix records;
// the mailman-loop records stay. The virtual records go first: a removal
// cut short between the two tables leaves transport records, never virtual
// ones without them.
//
// Every name reaches postmap through the names unit: the list name is taken
// by its mailname check, the domain by its domain check (both fold to lower
// case, as postmap folds hash keys anyway); a refused name is an exception
// before any table is touched.

#include <string>

namespace halvo {
namespace rostadm {

// The address of one suffix: "N@D" for "post", else "N-S@D".
std::string listAddress(const std::string& suffix, const std::string& list, const std::string& domain);

// Adds, respectively removes, the entries of a list; failures are the
// exceptions of the names unit and of the table operations.
void addListEntries(const std::string& list, const std::string& domain);
void removeListEntries(const std::string& list, const std::string& domain);

// Whether the transport table still holds a suffix record of the list (its
// address with the value "mailman:S"): what a removal cut short leaves.
// Failures are those of the names unit and of the lookup.
bool hasListEntries(const std::string& list, const std::string& domain);

}  // namespace rostadm
}  // namespace halvo

extern "C" {

// The ten suffixes, null-terminated.
extern const char* const list_entry_suffixes[];

// The entry operations: 0; a standard exception gives its fatal report and
// 1, any other exception "UNSPECIFIED ERROR OCCURED" and 2.
int add_list_entries(const char* list, const char* domain);
int remove_list_entries(const char* list, const char* domain);

// hasListEntries: 1 or 0; -1 after the report of a failure, as above.
int list_entries_left(const char* list, const char* domain);

typedef int (*mail_list_callback)(const char* list, const char* domain, int status, void* data);
typedef void (*fetch_problem_printer)(int level, const char* format, ...);

// Whether text is wholly a number in the base its prefix chooses (0x
// hexadecimal, 0 octal, else decimal) that fits an int; the value in *status.
int parse_list_status(const char* text, int* status);

// Calls callback for each valid row of the panel's lists with the list's
// effective status (its own OR its domain's maillists service); stops at a
// result of 0 or less. The last result (0 without rows), or -1 when the
// database could not be read.
int fetch_mail_lists(mail_list_callback callback, void* data, fetch_problem_printer printer);
int fetch_mail_lists_reported(mail_list_callback callback, void* data);
void report_fetch_problem(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// rostsync's callback: status 0 adds the entries, 1 removes them, any other
// status does nothing; always 1.
int sync_list_entries(const char* list, const char* domain, int status, void* data);

}

#endif
