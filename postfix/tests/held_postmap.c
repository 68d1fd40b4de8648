/* Preloaded into the postmap runs of a rewrite by the kill test of the
   rewrites (table_interruption_test.cpp), so that its kill finds one rebuild
   at a known point however late it comes: the postmap whose last argument
   (the table spec) ends with HALVO_HOLD_TABLE stops itself with SIGSTOP once
   it has read HALVO_HOLD_AFTER bytes through read() (0: as it starts, before
   its main), and stays stopped until it is killed. Every other run goes on
   as if nothing were preloaded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int holding;
static unsigned long long hold_after;
static unsigned long long bytes_read;

static int ends_with(const char *text, const char *end)
{
    const size_t text_length = strlen(text);
    const size_t end_length = strlen(end);
    return end_length <= text_length && strcmp(text + text_length - end_length, end) == 0;
}

static void hold(void)
{
    holding = 0;
    /* A stopped postmap whose process group is orphaned by the kill of its
       parent gets SIGHUP and SIGCONT from the kernel; only the stop is the
       test's, so the hang-up must not end it. */
    signal(SIGHUP, SIG_IGN);
    raise(SIGSTOP);
}

/* The dynamic loader hands a library's constructors the program's
   arguments. */
__attribute__((constructor)) static void choose_the_run(int argc, char **argv, char **environment)
{
    const char *table = getenv("HALVO_HOLD_TABLE");
    const char *after = getenv("HALVO_HOLD_AFTER");
    (void)environment;
    if (table == NULL || after == NULL || argc < 2 || !ends_with(argv[argc - 1], table))
        return;
    hold_after = strtoull(after, NULL, 10);
    holding = 1;
    if (hold_after == 0)
        hold();
}

ssize_t read(int descriptor, void *buffer, size_t size)
{
    typedef ssize_t (*read_function)(int, void *, size_t);
    static read_function next;
    if (next == NULL)
        next = (read_function)dlsym(RTLD_NEXT, "read");
    const ssize_t count = next(descriptor, buffer, size);
    if (holding && count > 0) {
        bytes_read += (unsigned long long)count;
        if (bytes_read >= hold_after)
            hold();
    }
    return count;
}
