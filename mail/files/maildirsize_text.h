#ifndef HALVO_MAIL_FILES_MAILDIRSIZE_TEXT_H
#define HALVO_MAIL_FILES_MAILDIRSIZE_TEXT_H

// The text of a Maildir++ maildirsize file, as any Maildir++ writer may
// have left it: a quota header line, then usage lines that each hold a byte
// delta and a message delta. This is the parser alone, over a buffer of
// known length (it never reads past it and needs no terminating null); the
// file routines of maildir_quota.h read the file and decide what a text
// that does not parse means.
//
// Grammar (blank = space or tab, number = optional "-" and decimal digits
// that fit a signed 64-bit value):
//   header  an empty line, or one that does not begin with a number: no
//           limits (quotas 0 and 0); otherwise a byte quota that is not
//           negative followed either by "S" and the end of the line, or by
//           any one character and ",", decimal digits of the count quota
//           (unsigned 64-bit) and "C" at the end of the line.
//   usage   blanks, number, at least one blank, number; nothing else.
// Every line, the header included, ends with a newline.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A text of this length or more is not parsed.
#define MAILDIRSIZE_MAX_LENGTH 5120

// The quotas that mean "no limit" when the file is missing or unusable.
#define MAILDIRSIZE_NO_BYTE_LIMIT INT64_MAX
#define MAILDIRSIZE_NO_COUNT_LIMIT UINT64_MAX

typedef enum maildirsize_verdict {
    MAILDIRSIZE_PARSED = 0,      // header and every usage line parsed
    MAILDIRSIZE_TOO_LARGE = 1,   // MAILDIRSIZE_MAX_LENGTH bytes or more
    MAILDIRSIZE_BAD_HEADER = 2,  // no newline at all, or a header that does not parse
    MAILDIRSIZE_BAD_LINE = 3,    // a usage line that does not parse or is not
                                 // terminated, or sums that overflow 64 bits
} maildirsize_verdict;

typedef struct maildirsize_contents {
    int64_t byte_quota;    // from the header; no limits unless it parsed
    uint64_t count_quota;
    int64_t bytes;         // sums of the usage lines; 0 unless every line parsed
    int64_t count;
    size_t usage_lines;    // the number of usage lines summed
} maildirsize_contents;

// Parses length bytes of text into contents (always filled in).
maildirsize_verdict maildirsize_parse(const char *text, size_t length,
                                      maildirsize_contents *contents);

#ifdef __cplusplus
}
#endif

#endif
