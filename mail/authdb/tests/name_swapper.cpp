// A hostile user of a directory it can write: run as root, it becomes USER,
// readies a thing of its own under a name of its own in DIRECTORY, watches
// the directory with inotify and, at the COUNTth event of kind EVENT on
// NAME, renames its thing over NAME.
//
// usage: name_swapper USER DIRECTORY NAME EVENT COUNT PLANT [LINKED]
//   EVENT  create | open | close-nowrite | close-write
//   PLANT  sqlite (a copy of DIRECTORY/passwd.db of its own), fifo, or link
//          (a hard link to LINKED)
// It prints "ready" and its thing's inode once it watches, and "swapped" once the rename is done,
// then ends; it runs until it is killed when the event does not come.

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "name_swapper: %s: %s\n", what.c_str(), strerror(errno));
    exit(2);
}

void become(const char *user)
{
    const passwd *account = getpwnam(user);
    if (account == nullptr)
        fail(std::string("no user ") + user);
    if (setgroups(0, nullptr) != 0 || setgid(account->pw_gid) != 0 || setuid(account->pw_uid) != 0)
        fail("dropping privileges");
}

void copy_file(const std::string &from, const std::string &to)
{
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (in < 0 || out < 0)
        fail("copying " + from);
    char buffer[65536];
    ssize_t length;
    while ((length = read(in, buffer, sizeof buffer)) > 0)
        if (write(out, buffer, static_cast<size_t>(length)) != length)
            fail("copying " + from);
    close(in);
    close(out);
}

uint32_t event_mask(const std::string &event)
{
    if (event == "create")
        return IN_CREATE;
    if (event == "open")
        return IN_OPEN;
    if (event == "close-nowrite")
        return IN_CLOSE_NOWRITE;
    if (event == "close-write")
        return IN_CLOSE_WRITE;
    errno = EINVAL;
    fail("event " + event);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: name_swapper USER DIRECTORY NAME EVENT COUNT PLANT [LINKED]\n");
        return 64;
    }
    become(argv[1]);
    const std::string directory = argv[2];
    const std::string name = argv[3];
    const uint32_t mask = event_mask(argv[4]);
    const long count = strtol(argv[5], nullptr, 10);
    const std::string plant = argv[6];

    const std::string own = directory + "/.swapper-" + std::to_string(getpid());
    if (plant == "sqlite")
        copy_file(directory + "/passwd.db", own);
    else if (plant == "fifo") {
        if (mkfifo(own.c_str(), 0600) != 0)
            fail("mkfifo");
    } else if (plant == "link" && argc > 7) {
        if (link(argv[7], own.c_str()) != 0)
            fail(std::string("linking ") + argv[7]);
    } else {
        errno = EINVAL;
        fail("plant " + plant);
    }

    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, directory.c_str(), mask) < 0)
        fail("watching " + directory);
    struct stat planted;
    if (lstat(own.c_str(), &planted) != 0)
        fail("looking at " + own);
    printf("ready %llu\n", static_cast<unsigned long long>(planted.st_ino));
    fflush(stdout);

    long seen = 0;
    alignas(struct inotify_event) char buffer[sizeof(struct inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t length = read(watch, buffer, sizeof buffer);
        if (length <= 0)
            fail("reading events");
        for (ssize_t at = 0; at < length;) {
            const struct inotify_event *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if ((event->mask & mask) == 0 || event->len == 0 || name != event->name || ++seen != count)
                continue;
            if (rename(own.c_str(), (directory + "/" + name).c_str()) != 0)
                fail("renaming over " + name);
            printf("swapped\n");
            fflush(stdout);
            return 0;
        }
    }
}
