// Command execution where the sandbox is needed: runs as the mail storage
// owner popuser, who exists only there, and the Postfix version probe with
// the real postconf.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/process/ExecCmd.h"

namespace {

using halvo::ExecCmd;

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The first line a shell command prints, without its line feed.
std::string firstLineOf(const char* command) {
    std::string line;
    FILE* stream = popen(command, "r");
    if (stream == nullptr)
        return "<popen failed>";
    int c;
    while ((c = fgetc(stream)) != EOF && c != '\n')
        line += static_cast<char>(c);
    pclose(stream);
    return line;
}

TEST(ExecCmdUser, RunsAsTheUserInItsHomeOrAsTheCaller) {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // The account lookup's log line, then the switch's own message.
    const std::string notFound =
        "Unable to getpwnam for user halvo-no-such-user\nUser halvo-no-such-user not found\n";
    struct Case {
        const char* user;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"popuser", 0, "popuser\npopuser\n/var/qmail/mailnames\n", ""},
        {"root", 0, std::string("root\nroot\n") + cwd + "\n", ""},
        {"", 0, std::string("root\nroot\n") + cwd + "\n", ""},
        {"halvo-no-such-user", 1, notFound, notFound},
    };
    for (const Case& c : cases) {
        ExecCmd command("/bin/sh");
        command.addArgument("-c").addArgument("id -un; id -Gn; pwd");
        command.setRunAsUser(c.user);
        EXPECT_EQ(c.code, command.run()) << c.user;
        EXPECT_EQ(c.out, command.stdoutText()) << c.user;
        EXPECT_EQ(c.err, command.stderrText()) << c.user;
    }
}

TEST(ExecCmdPostfixVersion, PostconfDefaultMailVersionSplitsIntoTheInstalledVersion) {
    ExecCmd postconf("/usr/sbin/postconf");
    postconf.addArgument("-d").addArgument("-h").addArgument("mail_version");
    EXPECT_EQ(0, postconf.runAndCheck());
    EXPECT_EQ("", postconf.stderrText());

    // The package's version, e.g. "3.7.11-0+deb12u1", without the Debian
    // revision is the version Postfix reports.
    std::string packaged = firstLineOf("dpkg-query -W -f='${Version}\\n' postfix");
    packaged = packaged.substr(packaged.find(':') + 1);
    packaged = packaged.substr(0, packaged.find('-'));
    ASSERT_EQ(packaged + "\n", postconf.stdoutText()) << "the line end stays";

    const std::string& out = postconf.stdoutText();
    const std::vector<std::string> numbers = splitAt(out.substr(0, out.size() - 1), '.');
    ASSERT_EQ(3u, numbers.size()) << out;
    for (const std::string& number : numbers) {
        EXPECT_FALSE(number.empty()) << out;
        EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789")) << out;
    }
    EXPECT_EQ(splitAt(packaged, '.'), numbers);
}

}  // namespace
