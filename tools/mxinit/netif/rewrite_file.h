#ifndef HALVO_TOOLS_MXINIT_NETIF_REWRITE_FILE_H
#define HALVO_TOOLS_MXINIT_NETIF_REWRITE_FILE_H

// Replaces a file by what a filter makes of it. The new content goes into
// "<path>.XXXXXX" beside the file, made by mkstemp (created exclusively,
// readable by its owner only while it is written); the filter reads the old
// file (null when there is none) and writes the new one. Then the new file
// gets the old file's owner and mode (root:root and 0644 for a new file),
// goes to the disk (fsync) and is renamed over the path, so readers see the
// old file or the new one. A symbolic link at the path is not followed: it
// fails with ELOOP. The procedural layer's rules hold: nothing is thrown or
// reported here.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns 0 on success, the filter's result when it is not 0,
// or -1 with errno for any other failure (ENOENT for a missing file with
// must_exist set, ENAMETOOLONG for a path of 4096 characters or more). On
// every failure the new file is removed and the path left as it was.
typedef int (*rewrite_filter)(FILE *old_file, FILE *new_file, void *data);
int rewrite_file(const char *path, rewrite_filter filter, void *data, int must_exist);

#ifdef __cplusplus
}
#endif

#endif
