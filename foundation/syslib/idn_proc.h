#ifndef HALVO_FOUNDATION_IDN_IDN_PROC_H
#define HALVO_FOUNDATION_IDN_IDN_PROC_H

// IDN conversion of the procedural library over GNU libidn. A "new" text
// belongs to the caller, who frees it. The *_safe forms never give null: a
// failed conversion ends the process with status 1 and
// "<function>(<argument>) failed: <error text>".

#ifdef __cplusplus
extern "C" {
#endif

// The libidn result code of the last failed conversion.
extern int idn_last_error;

// The text for a libidn result code ("Success", "Invalid length", ...;
// "Unknown error" for a code the table lacks). Never null.
const char *idn_error_text(int code);

// A new ASCII (IDNA) form of a UTF-8 domain name, or null with the code in
// idn_last_error. When libidn runs out of memory the process ends with
// "Allocation failed".
char *idn_toascii(const char *name);
char *idn_toascii_safe(const char *name);

// A new UTF-8 form of an ASCII-compatible domain name, failing as
// idn_toascii.
char *idn_toutf8(const char *name);
char *idn_toutf8_safe(const char *name);

// A new address of the local part, an at sign and the ASCII form of
// everything after the first at sign; null without an at sign or when the
// domain does not convert.
char *idn_email_toascii(const char *address);
char *idn_email_toascii_safe(const char *address);

// The URL ("[scheme://][user@]host[rest]", scheme ftp, http or https) with
// its host in ASCII form, in a process-wide buffer of 4096 bytes that the
// next call overwrites; null after a message through the error routine when
// the URL does not match or its host does not convert.
char *idn_url_toascii(const char *url);

#ifdef __cplusplus
}
#endif

#endif
