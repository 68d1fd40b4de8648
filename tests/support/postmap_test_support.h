#ifndef HALVO_TESTS_SUPPORT_POSTMAP_TEST_SUPPORT_H
#define HALVO_TESTS_SUPPORT_POSTMAP_TEST_SUPPORT_H

// Helpers of the tests that run postmap on the sandbox's private
// /var/spool/postfix/halvo, and a stand-in for /usr/sbin/postmap that is
// bind-mounted over it inside the sandbox's mount namespace only.

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/process/Pipe.h"

namespace postmap_test {

const std::string kMapDir = "/var/spool/postfix/halvo";
const std::string kVirtual = "hash:/var/spool/postfix/halvo/virtual";
const std::string kVmailbox = "hash:/var/spool/postfix/halvo/vmailbox";
const std::string kVirtualDomains = "hash:/var/spool/postfix/halvo/virtual_domains";

inline bool inSandbox()
{
    const char* flag = std::getenv("HALVO_SANDBOX");
    return flag != nullptr && std::string(flag) == "1";
}

inline bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Run {
    int32_t status;
    std::string out;
    std::string err;
};

// Runs a program with standard input from /dev/null and both outputs kept.
inline Run runProgram(const halvo::process::CommandSpec& command)
{
    Run run;
    halvo::process::Pipe pipe(command);
    pipe.stdinMode = halvo::process::STREAM_DEVNULL;
    pipe.stdoutMode = halvo::process::STREAM_PIPE;
    pipe.stdoutReader = halvo::process::makeStringCollector(run.out);
    pipe.stderrMode = halvo::process::STREAM_PIPE;
    pipe.stderrReader = halvo::process::makeStringCollector(run.err);
    run.status = pipe.launch();
    return run;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

// The table's records as "postmap -s" prints them ("key\tvalue"), sorted.
inline std::vector<std::string> dump(const std::string& tableSpec)
{
    Run run = runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", "-s", tableSpec));
    if (run.status != 0)
        throw std::runtime_error("dump of " + tableSpec + " failed: " + run.err);
    std::vector<std::string> result = lines(run.out);
    std::sort(result.begin(), result.end());
    return result;
}

// The value of a key as "postmap -q" prints it, or "(none)".
inline std::string query(const std::string& tableSpec, const std::string& key)
{
    Run run = runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", "-q", key, tableSpec));
    if (run.status != 0)
        return "(none)";
    return run.out;
}

// A whole or filtered rewrite builds the new database in a directory of its
// own beside the table, "<text path>.rebuild." and six random characters,
// and runs postmap there on the text file of the table's name, named
// relative to that directory. The spec of that run as the stand-in logs it
// (with the directory it ran in), with "XXXXXX" for the random part.
inline std::string rebuildSpec(const std::string& tableSpec)
{
    const std::string::size_type slash = tableSpec.rfind('/');
    const std::string::size_type colon = tableSpec.find(':');
    return tableSpec.substr(0, colon + 1) + tableSpec.substr(slash + 1) + " (in " + tableSpec.substr(colon + 1) +
           ".rebuild.XXXXXX)";
}

// The text with the random part of every build directory's name written as
// "XXXXXX", to compare with rebuildSpec.
inline std::string withFixedBuildNames(std::string text)
{
    const std::string marker = ".rebuild.";
    for (std::string::size_type at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        if (text.size() - at - marker.size() >= 6)
            text.replace(at + marker.size(), 6, "XXXXXX");
    return text;
}

// Stand-in body lines: copy the text file of the run's table spec (its last
// argument) to `copy`; and, for a rebuild of a table, leave a database
// beside that text as postmap does, so that the rewrite can put it in place.
inline std::string copyRunText(const std::string& copy)
{
    return "eval \"spec=\\${$#}\"; cp \"${spec#*:}\" " + copy + "\n";
}
const std::string kLeaveRebuiltDatabase =
    "eval \"spec=\\${$#}\"; case \"$PWD\" in *.rebuild.*) echo database > \"${spec#*:}.db\" ;; esac\n";

// Every file of the map directory is removed before a test.
// Removes everything in the map directory.
inline void emptyMapDir()
{
    for (const auto& entry : std::filesystem::directory_iterator(kMapDir))
        std::filesystem::remove_all(entry.path());
}

// The names in the map directory, sorted.
inline std::vector<std::string> mapDirNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kMapDir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class MapDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inSandbox()) << "run this test inside tests/sandbox/run";
        emptyMapDir();
    }
};

// A shell script in place of /usr/sbin/postmap while the object lives. The
// script first logs its arguments (one line per run, followed by " (in
// <directory>)" for a run in a build directory) to log(), and appends
// the input of "-r -i" and "-d -" runs to input(); then runs `body` with that
// input as its standard input. With LEAVES_INPUT_UNREAD it reads nothing and
// runs `body` on the input as it is given. The real program
// stays reachable as realPostmap(). The bind mount exists only in the
// sandbox's private mount namespace.
class StandInPostmap {
public:
    static std::string directory() { return "/run/halvo-postmap-test"; }
    static std::string realPostmap() { return directory() + "/postmap.real"; }
    static std::string logPath() { return directory() + "/log"; }
    static std::string inputPath() { return directory() + "/input"; }

    enum Input { LOGS_INPUT, LEAVES_INPUT_UNREAD };

    explicit StandInPostmap(const std::string& body, Input input = LOGS_INPUT)
    {
        if (!inSandbox())
            throw std::logic_error("a stand-in postmap is only mounted inside the sandbox");
        std::filesystem::create_directories(directory());
        if (!exists(realPostmap()))
            std::filesystem::copy_file("/usr/sbin/postmap", realPostmap());
        std::filesystem::remove(logPath());
        std::filesystem::remove(inputPath());
        const std::string script = directory() + "/postmap";
        const std::string logInput = "case \"$1 $2\" in\n"
                                     "  '-r -i'|'-d -') cat > " + directory() + "/run-input\n"
                                     "    cat " + directory() + "/run-input >> " + inputPath() + "\n"
                                     "    exec < " + directory() + "/run-input ;;\n"
                                     "esac\n";
        writeFile(script,
                  "#!/bin/sh\n"
                  "case \"$PWD\" in *.rebuild.*) printf '%s (in %s)\\n' \"$*\" \"$PWD\" ;;\n"
                  "  *) printf '%s\\n' \"$*\" ;; esac >> " + logPath() + "\n" +
                  (input == LOGS_INPUT ? logInput : std::string()) + body + "\n");
        ::chmod(script.c_str(), 0755);
        if (::mount(script.c_str(), "/usr/sbin/postmap", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("mount of the stand-in postmap failed");
    }

    ~StandInPostmap() { ::umount2("/usr/sbin/postmap", MNT_DETACH); }

    StandInPostmap(const StandInPostmap&) = delete;
    StandInPostmap& operator=(const StandInPostmap&) = delete;

    std::string log() const { return readFile(logPath()); }
    std::string input() const { return readFile(inputPath()); }
};

}  // namespace postmap_test

#endif
