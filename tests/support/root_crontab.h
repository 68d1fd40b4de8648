#ifndef HALVO_TESTS_SUPPORT_ROOT_CRONTAB_H
#define HALVO_TESTS_SUPPORT_ROOT_CRONTAB_H

// root's crontab in the sandbox's private spool, read and written with the
// real crontab(1).

#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/command_output.h"

namespace root_crontab {

const char kRootCrontab[] = "/var/spool/cron/crontabs/root";

// What "crontab -l -u root" prints, its errors included.
inline std::string rootCrontab()
{
    return text_files::command_output("crontab -l -u root 2>&1");
}

// Installs text as root's crontab; null removes it.
inline void setRootCrontab(const char* text)
{
    unlink(kRootCrontab);
    if (text == nullptr)
        return;
    FILE* stream = popen("crontab -u root -", "w");
    fputs(text, stream);
    ASSERT_EQ(0, pclose(stream));
    ASSERT_EQ(text, rootCrontab());
}

}  // namespace root_crontab

#endif
