#ifndef HALVO_TESTS_SUPPORT_MOVED_DIRECTORY_H
#define HALVO_TESTS_SUPPORT_MOVED_DIRECTORY_H

// A directory held open by descriptor whose path has gone elsewhere since it
// was opened, and a descriptor of no directory, for tests of a child that
// changes to its working directory by descriptor: "pwd -P" in the child must
// print the directory's new place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace halvo_test {

class MovedDirectory {
public:
    MovedDirectory() {
        char pattern[] = "/tmp/halvo-moved-directory.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        parent_ = pattern;
        const std::string before = parent_ + "/before";
        after_ = parent_ + "/after";
        if (mkdir(before.c_str(), 0700) != 0)
            throw std::runtime_error("mkdir failed");
        descriptor = open(before.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        notADirectory = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (descriptor < 3 || notADirectory < 3 || rename(before.c_str(), after_.c_str()) != 0)
            throw std::runtime_error("the moved directory could not be made");
        char* real = realpath(after_.c_str(), nullptr);
        if (real == nullptr)
            throw std::runtime_error("realpath failed");
        pwdLine = std::string(real) + "\n";
        std::free(real);
    }
    ~MovedDirectory() {
        close(notADirectory);
        close(descriptor);
        rmdir(after_.c_str());
        rmdir(parent_.c_str());
    }
    MovedDirectory(const MovedDirectory&) = delete;
    MovedDirectory& operator=(const MovedDirectory&) = delete;

    int descriptor = -1;     // the directory, opened before it moved
    int notADirectory = -1;  // /dev/null
    std::string pwdLine;     // what "pwd -P" prints in it

private:
    std::string parent_, after_;
};

}  // namespace halvo_test

#endif
