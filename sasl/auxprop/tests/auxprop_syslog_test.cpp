// The log bridge of libhalvoauxprop outside a SASL server: before the SASL
// library is initialised its global utilities are not set, and the plug-in's
// messages go to syslog with the facility LOG_AUTH (caught by the sandbox's
// private /dev/log).
#include <dlfcn.h>
#include <stdlib.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sasl/sasl.h>
#include <sasl/saslplug.h>

extern "C" {
extern const sasl_utils_t *sasl_global_utils;
}

namespace {

std::string syslog_text()
{
    std::ifstream file(std::string(getenv("HALVO_SANDBOX_STATE")) + "/syslog.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The syslog text once it holds needle, or after five seconds whatever it
// holds then.
std::string syslog_with(const std::string &needle)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const std::string text = syslog_text();
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (text.find(needle) != std::string::npos || now.tv_sec - start.tv_sec > 5)
            return text;
        usleep(10000);
    }
}

TEST(AuxpropLogBridge, WithoutTheSaslLibraryMessagesGoToSyslogAsAuth)
{
    ASSERT_EQ(sasl_global_utils, nullptr);
    void *handle = dlopen(HALVO_AUXPROP_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    typedef void log_t(int, const char *, ...);
    auto **hook = static_cast<log_t **>(dlsym(handle, "halvo_log"));
    ASSERT_NE(hook, nullptr);

    (*hook)(LOG_ERR, "Unable to open database(readonly) %s: %s", "/nowhere/passwd.db", "no such file");
    (*hook)(LOG_INFO, "%s", "informational line");
    (*hook)(LOG_ERR, "%s", "last line");
    const std::string text = syslog_with("last line");
    // <35> is LOG_AUTH | LOG_ERR, <38> LOG_AUTH | LOG_INFO.
    EXPECT_NE(text.find("<35>"), std::string::npos) << text;
    EXPECT_NE(text.find(": Unable to open database(readonly) /nowhere/passwd.db: no such file\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<38>"), std::string::npos) << text;
    EXPECT_NE(text.find(": informational line\n"), std::string::npos) << text;
    dlclose(handle);
}

}  // namespace
