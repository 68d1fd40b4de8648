#ifndef HALVO_FOUNDATION_SYSLIB_INSTALLER_DEBUG_H
#define HALVO_FOUNDATION_SYSLIB_INSTALLER_DEBUG_H

// The installer's debug switch: the programs that the installer runs
// (mxrebuild, mxinit, mxsddmap) write progress lines to stderr while the environment
// variable HALVO_INSTALLER_DEBUG is set to anything but "0" (the empty value
// counts as set). The variable is read at each call; no failure.

#ifdef __cplusplus
extern "C" {
#endif

int installer_debug_enabled(void);

#ifdef __cplusplus
}
#endif

#endif
