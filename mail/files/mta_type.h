#ifndef HALVO_MAIL_FILES_MTA_TYPE_H
#define HALVO_MAIL_FILES_MTA_TYPE_H

// Which mail server the panel runs, as the server tool's feature report
// tells it: "<PRODUCT_ROOT_D>/admin/sbin/mxadm-server --features" is run
// through the shell and its SMTP_Server line read (the report line
// $features['SMTP_Server'] = "postfix"; with the value in double or single
// quotes). Reports go through halvo_log.

#ifdef __cplusplus
extern "C" {
#endif

// 1 for Postfix, 0 for qmail (the value compared whole, without regard to
// case), -1 when the report does not tell (after LOG_INFO "Unable to
// determine mail server type from ``mxadm-server --features''") or the tool
// cannot be run (LOG_ERR). The first SMTP_Server line that names either
// decides; lines without a quoted value ("Unparseable line \"%s\",
// skipped") and values naming another server ("Unknown server style
// \"%s\", skipped") are logged at LOG_INFO and passed over. The tool's exit
// status is not looked at.
int detect_mta_type(void);

#ifdef __cplusplus
}
#endif

#endif
