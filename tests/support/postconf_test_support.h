#ifndef HALVO_TESTS_SUPPORT_POSTCONF_TEST_SUPPORT_H
#define HALVO_TESTS_SUPPORT_POSTCONF_TEST_SUPPORT_H

// Helpers of the tests that change the sandbox's private main.cf: the real
// postconf to set up and read back parameters, main.cf saved before and
// restored after every test, and a shell script bind-mounted over a program
// inside the sandbox's mount namespace only.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/files/locked_file.h"

#include <gtest/gtest.h>

#include "tests/support/postmap_test_support.h"
#include "tests/support/proc_locks.h"

namespace postconf_test {

using postmap_test::inSandbox;
using postmap_test::readFile;
using postmap_test::writeFile;

const std::string kMainCf = "/etc/postfix/main.cf";

inline postmap_test::Run postconf(const std::string& a, const std::string& b = std::string(),
                                  const std::string& c = std::string())
{
    return postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", a, b, c));
}

// Postfix programs wait until a main.cf written within the last second has
// aged; the tests date main.cf back instead of waiting at every read.
inline void backdateMainCf()
{
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10);
    std::filesystem::last_write_time(kMainCf, past);
}

// What "postconf -h" prints for the parameter (runs of blanks as one), line
// feed included.
inline std::string readBack(const std::string& name)
{
    backdateMainCf();
    postmap_test::Run run = postconf("-h", name);
    if (run.status != 0)
        throw std::runtime_error("postconf -h " + name + " failed: " + run.err);
    return run.out;
}

// Sets the parameter with the real "postconf -e".
inline void setParameter(const std::string& name, const std::string& value)
{
    postmap_test::Run run = postconf("-e", name + "=" + value);
    if (run.status != 0)
        throw std::runtime_error("postconf -e " + name + " failed: " + run.err);
    backdateMainCf();
}

// Removes the parameter from main.cf, back to Postfix's default.
inline void unsetParameter(const std::string& name)
{
    postmap_test::Run run = postconf("-X", name);
    if (run.status != 0)
        throw std::runtime_error("postconf -X " + name + " failed: " + run.err);
    backdateMainCf();
}

// "postconf -e" replaces main.cf by a new file, so a new inode tells that a
// write happened even when it wrote the same text.
inline ino_t mainCfInode()
{
    struct stat info;
    if (::stat(kMainCf.c_str(), &info) != 0)
        throw std::runtime_error("stat of main.cf failed");
    return info.st_ino;
}

// Another process that holds the main.cf lock until this one waits for it,
// then runs whileWaited (another writer's change, made while this process is
// kept out), and lets the lock go. The wait for the waiter is bounded
// (10 s); run() returns whether the holder saw a waiter and its change
// succeeded.
class MainCfLockHolder {
public:
    explicit MainCfLockHolder(std::function<void()> whileWaited)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(ready[0]);
            locked_file* lock = lock_file(kMainCf.c_str(), 1);
            struct stat info;
            const char held = lock_held(lock) && ::fstat(lock->fd, &info) == 0 ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1 || held != 'y')
                ::_exit(2);
            if (!halvo::testing::lockWaitSeen([&] { return halvo::testing::someoneWaitsForLock(info.st_ino); }))
                ::_exit(3);
            try {
                whileWaited();
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 'n';
        held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }

    ~MainCfLockHolder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    MainCfLockHolder(const MainCfLockHolder&) = delete;
    MainCfLockHolder& operator=(const MainCfLockHolder&) = delete;

    bool held() const { return held_; }

    // The holder's exit status once it ended: 0 when it saw the waiter and
    // made its change.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// main.cf as the sandbox seeded it is put back after every test.
class MainCfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inSandbox()) << "run this test inside tests/sandbox/run";
        saved_ = readFile(kMainCf);
        ASSERT_FALSE(saved_.empty());
        backdateMainCf();
    }
    void TearDown() override
    {
        writeFile(kMainCf, saved_);
        backdateMainCf();
    }

private:
    std::string saved_;
};

// A shell script in place of a program while the object lives. The script
// first logs its arguments, each in brackets, one line per run, to log(),
// then runs the body. The bind mount exists only in the sandbox's private
// mount namespace.
class StandInProgram {
public:
    static std::string directory() { return "/run/halvo-stand-in"; }
    static std::string logPath() { return directory() + "/log"; }

    StandInProgram(const std::string& program, const std::string& body) : program_(program)
    {
        if (!inSandbox())
            throw std::logic_error("a stand-in is only mounted inside the sandbox");
        std::filesystem::create_directories(directory());
        std::filesystem::remove(logPath());
        script_ = directory() + "/" + std::filesystem::path(program).filename().string();
        setBody(body);
        ::chmod(script_.c_str(), 0755);
        if (::mount(script_.c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("mount of the stand-in " + program + " failed");
    }

    ~StandInProgram() { ::umount2(program_.c_str(), MNT_DETACH); }

    StandInProgram(const StandInProgram&) = delete;
    StandInProgram& operator=(const StandInProgram&) = delete;

    // Rewrites the script in place, so that the mount shows the new body.
    void setBody(const std::string& body)
    {
        writeFile(script_, "#!/bin/sh\n"
                           "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> " + logPath() + "\n" +
                               body + "\n");
    }

    std::string log() const { return readFile(logPath()); }

private:
    std::string program_;
    std::string script_;
};

using halvo::testing::endsOrWaits;

// The inode of the lock file of name under /var/lock/files, 0 while there
// is none.
inline ino_t lockFileInode(const std::string& name)
{
    char* path = lock_file_path(name.c_str());
    struct stat info {};
    const bool found = path != nullptr && ::stat(path, &info) == 0;
    ::free(path);
    return found ? info.st_ino : 0;
}

// A postconf that stops before its first "-e" write until the test lets it
// go: it says so through one FIFO, waits for a line on another, writes, and
// says it has written through a third. The real postconf is moved aside.
class StoppedPostconf {
public:
    StoppedPostconf()
    {
        EXPECT_EQ(0, ::rename(kPostconf, kRealPostconf));
        for (const char* fifo : {kEntered, kGo, kDone})
            EXPECT_EQ(0, ::mkfifo(fifo, 0600)) << fifo;
        postmap_test::writeFile(kTurn, "");
        postmap_test::writeFile(kPostconf,
                                std::string("#!/bin/sh\n"
                                            "case \" $* \" in *\" -e \"*)\n"
                                            "  if mv ") + kTurn + " " + kTurn + ".taken 2>/dev/null; then\n"
                                "    echo entered > " + kEntered + "\n"
                                "    read go < " + kGo + "\n"
                                "    " + kRealPostconf + " \"$@\"; status=$?\n"
                                "    echo done > " + kDone + "\n"
                                "    exit $status\n"
                                "  fi;;\n"
                                "esac\n"
                                "exec " + kRealPostconf + " \"$@\"\n");
        EXPECT_EQ(0, ::chmod(kPostconf, 0755));
    }
    ~StoppedPostconf()
    {
        ::rename(kRealPostconf, kPostconf);
        for (const char* path : {kEntered, kGo, kDone, kTurnTaken})
            ::unlink(path);
    }
    static std::string line(const char* fifo)
    {
        std::ifstream in(fifo);
        std::string text;
        std::getline(in, text);
        return text;
    }
    static void release()
    {
        std::ofstream(kGo) << "go\n";
    }

    static constexpr const char* kPostconf = "/usr/sbin/postconf";
    static constexpr const char* kRealPostconf = "/usr/sbin/postconf.real";
    static constexpr const char* kEntered = "/tmp/postconf-entered";
    static constexpr const char* kGo = "/tmp/postconf-go";
    static constexpr const char* kDone = "/tmp/postconf-done";
    static constexpr const char* kTurn = "/tmp/postconf-turn";
    static constexpr const char* kTurnTaken = "/tmp/postconf-turn.taken";
};


}  // namespace postconf_test

#endif
