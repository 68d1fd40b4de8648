#ifndef HALVO_TOOLS_MAINT_ROSTADM_ROSTADM_H
#define HALVO_TOOLS_MAINT_ROSTADM_ROSTADM_H

// rostadm: the panel's commands for Mailman lists. One command per run,
// named by argv[1]; messages go through the error routine behind
// "rostadm: ", and a failed command ends the process with status 1.
//
// Mailman's own tools (MAILMAN_ROOT_D/bin) do the list work; the list's
// Postfix entries are those of ListEntries.h; the "domain" command updates
// the panel database.
//
// Every word that reaches those tools is checked before anything runs or
// changes: a list name must be a mailname of the names unit that does not
// begin with "-" ("Invalid/prohibited list name '%s'\n", status 1), since
// the tools would read it as an option and it becomes a path below
// MAILMAN_VAR_D/lists that root changes the mode and owner of; a domain must
// pass the names unit's domain check and is used in its folded form ("Invalid
// domain name '%s'\n", then the command's failure message); an admin or
// member address must pass the names unit's e-mail check, and the admin
// address, an argument of newlist, must not begin with "-" ("Invalid e-mail
// address '%s'\n", status 1). A member address is fed to its tool as one line
// of standard input, so a line break in it would add or remove another
// member.

extern "C" {

int rostadm_main(int argc, char** argv);

int maillist_create(const char* name, const char* domain, const char* admin, const char* password,
                    const char* notify);
int maillist_remove(const char* name, const char* domain);
int maillist_turn(const char* name, const char* domain, const char* word);
int maillist_turn_domain(const char* domain, const char* word);
int maillist_change_domain(const char* name, const char* old_domain, const char* new_domain);
int maillist_change_password(const char* name, const char* password);
int maillist_add_member(const char* name, const char* domain, const char* address);
int maillist_del_member(const char* name, const char* domain, const char* address);
int maillist_list_members(const char* name);

// Child runs: standard input a pipe fed with line (when given) and one
// newline, respectively closed; execvp. 0 when the child exited with 0 (and
// the whole line was written), else 1.
int run_with_input_line(const char* path, char* const argv[], const char* line);
int run_without_input(const char* path, char* const argv[]);

// The edits of MAILMAN_ROOT_D/Mailman/mm_cfg.py. mm_cfg_backup copies it to
// mm_cfg.py.new and renames the whole copy to mm_cfg.py.tmp-backup; the
// commands edit it under its lock, which first puts back what an edit cut
// short by a kill left in its place.
void mm_cfg_set_host(const char* path, const char* new_domain, const char* old_domain);
void mm_cfg_restore(void);
int mm_cfg_backup(void);
int mm_cfg_drop_backup(void);

void print_usage(void);
void print_features(void);
void print_apache_aliases(void);
void print_apache_script_aliases(void);

}

#endif
