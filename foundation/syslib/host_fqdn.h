#ifndef HALVO_FOUNDATION_IDN_HOST_FQDN_H
#define HALVO_FOUNDATION_IDN_HOST_FQDN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the host's fully qualified name (the canonical name that the
// resolver gives for gethostname()'s name, which must contain a dot) into
// buffer, terminated, and returns 0. Returns -1 after messages through
// halvo_log at LOG_ERR: when the name cannot be had or resolved, or has no
// dot, a hint on /etc/hosts follows the reason; a name that does not fit
// into size - 1 bytes gives only "Buffer size is not enough to hold
// hostname".
int host_fqdn(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
