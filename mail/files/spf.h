#ifndef HALVO_MAIL_FILES_SPF_H
#define HALVO_MAIL_FILES_SPF_H

// The four settings of the SPF check, each a single-value file in
// /etc/oxa-spf holding exactly the value's text (no newline added). The
// directory must exist. Files are truncated and written in place; a new
// one gets mode 0644 whatever the process's umask. Reports go through the error routine with
// status 0.

#ifdef __cplusplus
extern "C" {
#endif

#define SPF_BEHAVIOR_FILE "/etc/oxa-spf/spfbehavior"
#define SPF_RULES_FILE "/etc/oxa-spf/spfrules"
#define SPF_GUESS_FILE "/etc/oxa-spf/spfguess"
#define SPF_EXP_FILE "/etc/oxa-spf/spfexp"

// Replaces the file's content with value. 0, or -1 after "Unable to open
// file %s for writing: %s", "Unable to write file %s: %s" or "Unable to
// close file %s: %s".
int write_setting_file(const char *path, const char *value);

// Writes the file of every argument that is not null, in the order
// behaviour, rules, guess, explanation; a null argument leaves its file
// alone. The first failure also reports "Unable to update 'spf_behavior'
// parameter" (or 'spf_rules', 'spf_guess', 'spf_exp') and gives -1 without
// writing the later files. 0 otherwise.
int update_spf_files(const char *behavior, const char *rules, const char *guess, const char *explanation);

#ifdef __cplusplus
}
#endif

#endif
