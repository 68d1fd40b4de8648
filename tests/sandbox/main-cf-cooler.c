/* Dates main.cf back as soon as a write of it is complete, until it is
 * killed.
 *
 * usage: main-cf-cooler DIRECTORY
 *
 * A Postfix program that reads main.cf while its time of change lies within
 * the last second or so pauses in steps of 0.3 s until the file has "cooled
 * down", up to two seconds, lest it read a file that is still being written.
 * Inside the test sandbox every change of main.cf (by postconf -e, or by a
 * test writing the file) would cost that pause at the next Postfix command.
 * This program watches DIRECTORY and dates DIRECTORY/main.cf ten seconds
 * back each time a writer closes it or a new one is renamed into place,
 * that is once its content is whole: what Postfix reads is then what it
 * would have read after waiting.
 *
 * "ready" and a line feed on stdout tell that the watch is in place; stdout
 * is closed then. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char kMainCf[] = "main.cf";
static const time_t kBack = 10;

/* Whether the events in buffer name main.cf. */
static int names_main_cf(const char *buffer, ssize_t length)
{
    const char *at = buffer;
    while (at < buffer + length) {
        const struct inotify_event *event = (const struct inotify_event *)at;
        if (event->len > 0 && strcmp(event->name, kMainCf) == 0)
            return 1;
        at += sizeof(struct inotify_event) + event->len;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 64;
    }
    int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        fprintf(stderr, "main-cf-cooler: open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }

    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, argv[1], IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        fprintf(stderr, "main-cf-cooler: inotify on %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    if (fputs("ready\n", stdout) == EOF || fclose(stdout) != 0) {
        fprintf(stderr, "main-cf-cooler: cannot tell that it is ready\n");
        return 1;
    }

    /* Aligned as struct inotify_event wants it. */
    static char buffer[64 * (sizeof(struct inotify_event) + NAME_MAX + 1)]
        __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        ssize_t length = read(watch, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "main-cf-cooler: read: %s\n", strerror(errno));
            return 1;
        }
        if (!names_main_cf(buffer, length))
            continue;
        /* Dating back changes only the inode's attributes, which this watch
         * does not follow: no event comes back from it. */
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time(NULL) - kBack;
        times[1].tv_nsec = 0;
        if (utimensat(directory, kMainCf, times, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
            fprintf(stderr, "main-cf-cooler: date back %s/%s: %s\n", argv[1], kMainCf, strerror(errno));
    }
}
