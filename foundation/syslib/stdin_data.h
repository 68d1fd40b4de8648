#ifndef HALVO_FOUNDATION_SYSLIB_STDIN_DATA_H
#define HALVO_FOUNDATION_SYSLIB_STDIN_DATA_H

// The domain data that the panel may write on a command tool's stdin in
// place of its database: one line per kind,
//     domain: <name>;
//     mailbox_list: <mailname> <mailname> ...;
//     mail_aliases: <alias> <alias> ...;
//     dom_aliases: <alias domain> <alias domain> ...;
// The items start one character after the line's first colon and are
// separated by blanks; a list ends at ";" or at the end of the line (the
// line's newline then belongs to the last item). Lines without a colon or
// without items are ignored; of several lines of a kind the last one counts.
// While the data is read, the panel-database lookups of domain aliases,
// mailnames, mail aliases and the domain of an alias answer from it.

#ifdef __cplusplus
extern "C" {
#endif

// Process-wide; every part is null until read. The lists are null-terminated
// arrays of texts.
typedef struct StdinDomainData {
    char *domain;
    char **mailbox_list;
    char **mail_aliases;
    char **dom_aliases;
} StdinDomainData;

// Reads the data when stdin becomes readable within one microsecond: then it
// drops what was read before, reads stdin to its end and returns 0. Returns
// -1 when nothing was waiting and -2 when select() failed; the data is left
// as it was in both cases.
int read_stdin_domain_data(void);

// Drops the data; the lookups go back to the panel database.
void free_stdin_domain_data(void);

// The data when any of its four parts was read, else null.
const StdinDomainData *get_stdin_domain_data(void);

#ifdef __cplusplus
}
#endif

#endif
