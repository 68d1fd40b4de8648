#ifndef HALVO_MAIL_FILES_MAIL_DIR_NAME_H
#define HALVO_MAIL_FILES_MAIL_DIR_NAME_H

// The one rule for a domain or mailname that becomes a directory name under
// the mail root: it must name exactly one entry below its parent. An empty
// name would make a domain path the mail root itself (and its removal the
// removal of every domain), "." and ".." would name the parent or climb out
// of the mail root, and a "/" would reach into another directory. Every
// path builder of the mail storage, of the .qmail files, of the
// attachment stores and of the DomainKeys directories checks the name (an
// attachment's own name too) with this function before it touches anything.

#ifdef __cplusplus
extern "C" {
#endif

// 1 when name is not null, not empty, not "." or "..", and holds no "/";
// 0 otherwise.
int is_mail_dir_name(const char *name);

#ifdef __cplusplus
}
#endif

#endif
