// The mail server type from the feature report of a stand-in server tool
// under the sandbox's product root, with every log line.

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/log_recorder.h"
#include "mail/files/mta_type.h"

namespace {

// Runs detect_mta_type against a shell script put in the tool's place, which prints whatever
// report the current case has written to a file. Each case checks the returned number, 1 for
// Postfix, 0 for qmail and -1 for undetermined, together with the complete list of log lines.
// halvo_log is shared state: it points at the recorder during the loop and is put back afterwards.
const char kTool[] = "/usr/local/oxa/admin/sbin/mxadm-server";
const char kReport[] = "/var/tmp/features-report";
const char kUndetermined[] = "Unable to determine mail server type from ``mxadm-server --features''";

struct ReportCase {
    const char* what;
    std::string report;
    int result;
    Log log;
};

TEST(DetectMtaType, SmtpServerLineOfTheReportTellsTheServer)
{
    // The stand-in prints the report and fails: its status is not looked at.
    std::ofstream(kTool) << "#!/bin/sh\n[ \"$*\" = --features ] || exit 64\ncat " << kReport << "\nexit 3\n";
    // The script is already closed here, since its stream was a temporary, but it still lacks the
    // execute bit.
    ASSERT_EQ(0, chmod(kTool, 0755));
    // Lines with other keys, which must neither decide the result nor leave a log line.
    const std::string before = "$features['SMTP_Auth'] = true;\n$features['Mailman'] = \"2.1\";\n";
    // A value has to match a server name as a whole, without regard to letter case: "QMAIL" gives
    // 0, while "post" and "postfix2" are both unknown. A skipped line does not end the search, so
    // kUndetermined is logged only when no later line decides.
    const ReportCase cases[] = {
        {"Postfix in double quotes", before + "$features['SMTP_Server'] = \"Postfix\";\n", 1, {}},
        {"qmail in single quotes", "$features['SMTP_Server'] = 'qmail';\n" + before, 0, {}},
        {"mixed quotes", "$features['SMTP_Server'] = \"QMAIL';\n", 0, {}},
        {"no SMTP_Server line", before + "$features['SMTP_Server_Version'] = \"3.7\";\n", -1,
         {{LOG_INFO, kUndetermined}}},
        {"an empty report", "", -1, {{LOG_INFO, kUndetermined}}},
        {"a line without quotes is passed over",
         "$features['SMTP_Server'] = postfix;\n$features['SMTP_Server'] = \"postfix\";\n", 1,
         {{LOG_INFO, "Unparseable line \"$features['SMTP_Server'] = postfix;\", skipped"}}},
        {"a line without a closing quote", "$features['SMTP_Server'] = 'postfix;", -1,
         {{LOG_INFO, "Unparseable line \"$features['SMTP_Server'] = 'postfix;\", skipped"},
          {LOG_INFO, kUndetermined}}},
        {"another server is passed over",
         "$features['SMTP_Server'] = \"exim\";\n$features['SMTP_Server'] = 'qmail';\n", 0,
         {{LOG_INFO, "Unknown server style \"exim\", skipped"}}},
        {"a cut or empty value names no server",
         "$features['SMTP_Server'] = \"post\";\n$features['SMTP_Server'] = '';\n"
         "$features['SMTP_Server'] = \"postfix2\";\n",
         -1,
         {{LOG_INFO, "Unknown server style \"post\", skipped"},
          {LOG_INFO, "Unknown server style \"\", skipped"},
          {LOG_INFO, "Unknown server style \"postfix2\", skipped"},
          {LOG_INFO, kUndetermined}}},
        {"the first deciding line wins",
         "$features['SMTP_Server'] = \"postfix\";\n$features['SMTP_Server'] = \"qmail\";\n", 1, {}},
        {"the key must begin the line", " $features['SMTP_Server'] = \"postfix\";\n", -1,
         {{LOG_INFO, kUndetermined}}},
    };
    const halvo_log_function saved = halvo_log;
    halvo_log = record_log;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of this statement, so the script finds the full
        // text.
        std::ofstream(kReport, std::ios::trunc) << c.report;
        logged.clear();
        EXPECT_EQ(c.result, detect_mta_type());
        EXPECT_EQ(c.log, logged);
    }
    halvo_log = saved;
}

}  // namespace
