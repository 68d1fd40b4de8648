// The maildirsize reader on arbitrary file contents. The parser works on a
// buffer of exactly the file's length (the sanitizer catches any read past
// it), and what it returns is checked against a second, plainly written
// reading of the same grammar: the verdict, the header's quotas, and totals
// that are the sums of the usage lines it accepted. The file routine
// read_maildirsize, given the same bytes as a real maildirsize, must agree
// with the parser and fall back to counting (an empty Maildir: 0 and 0)
// whenever the parser refused the text.

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/syslib/error_log.h"
#include "mail/files/maildir_quota.h"
#include "mail/files/maildirsize_text.h"

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "maildirsize_reader: %s\n", what);
        abort();
    }
}

bool all_digits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "-" and digits, or digits, within a signed 64-bit value.
bool signed_value(const std::string &text, int64_t *value)
{
    if (!all_digits(text[0] == '-' ? text.substr(1) : text))
        return false;
    errno = 0;
    *value = strtoll(text.c_str(), nullptr, 10);
    return errno == 0;
}

struct Expected {
    maildirsize_verdict verdict = MAILDIRSIZE_PARSED;
    maildirsize_contents contents{MAILDIRSIZE_NO_BYTE_LIMIT, MAILDIRSIZE_NO_COUNT_LIMIT, 0, 0, 0};
};

bool read_header(const std::string &header, maildirsize_contents *contents)
{
    const bool number = !header.empty() && (isdigit(static_cast<unsigned char>(header[0])) ||
                                            (header[0] == '-' && header.size() > 1 &&
                                             isdigit(static_cast<unsigned char>(header[1]))));
    if (!number) {
        contents->byte_quota = 0;
        contents->count_quota = 0;
        return true;
    }
    const size_t unit = header.find_first_not_of("0123456789", header[0] == '-' ? 1 : 0);
    int64_t bytes = 0;
    if (unit == std::string::npos || !signed_value(header.substr(0, unit), &bytes) || bytes < 0)
        return false;
    const std::string rest = header.substr(unit);
    uint64_t count = 0;
    if (rest != "S") {
        if (rest.size() < 4 || rest[1] != ',' || rest.back() != 'C')
            return false;
        const std::string digits = rest.substr(2, rest.size() - 3);
        if (!all_digits(digits))
            return false;
        errno = 0;
        count = strtoull(digits.c_str(), nullptr, 10);
        if (errno != 0)
            return false;
    }
    contents->byte_quota = bytes;
    contents->count_quota = count;
    return true;
}

bool read_line(const std::string &line, int64_t *bytes, int64_t *count)
{
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    const size_t gap = line.find_first_of(" \t", first);
    if (gap == std::string::npos)
        return false;
    const size_t second = line.find_first_not_of(" \t", gap);
    if (second == std::string::npos)
        return false;
    const std::string last = line.substr(second);
    return last.find_first_of(" \t") == std::string::npos &&
           signed_value(line.substr(first, gap - first), bytes) && signed_value(last, count);
}

Expected expected_reading(const std::string &text)
{
    Expected expected;
    if (text.size() >= MAILDIRSIZE_MAX_LENGTH) {
        expected.verdict = MAILDIRSIZE_TOO_LARGE;
        return expected;
    }
    size_t end = text.find('\n');
    if (end == std::string::npos || !read_header(text.substr(0, end), &expected.contents)) {
        expected.contents = Expected().contents;
        expected.verdict = MAILDIRSIZE_BAD_HEADER;
        return expected;
    }
    int64_t bytes = 0, count = 0;
    size_t lines = 0;
    for (size_t start = end + 1; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        int64_t line_bytes = 0, line_count = 0;
        if (end == std::string::npos || !read_line(text.substr(start, end - start), &line_bytes, &line_count) ||
            __builtin_add_overflow(bytes, line_bytes, &bytes) || __builtin_add_overflow(count, line_count, &count)) {
            expected.verdict = MAILDIRSIZE_BAD_LINE;
            return expected;
        }
        ++lines;
    }
    expected.contents.bytes = bytes;
    expected.contents.count = count;
    expected.contents.usage_lines = lines;
    return expected;
}

void quiet(int, const char *, ...) {}

// A Maildir without new and cur: a recount there gives 0 and 0.
const std::string &scratch_maildir()
{
    static std::string path;
    if (path.empty()) {
        char pattern[] = "/tmp/maildirsize-fuzz.XXXXXX";
        require(mkdtemp(pattern) != nullptr, "no scratch directory");
        path = pattern;
        halvo_log = quiet;
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input's length, never terminated.
    std::vector<char> exact(data, data + size);
    const char *text = size > 0 ? exact.data() : reinterpret_cast<const char *>(data);
    maildirsize_contents got;
    const maildirsize_verdict verdict = maildirsize_parse(text, size, &got);

    const Expected expected = expected_reading(std::string(text, size));
    require(verdict == expected.verdict, "verdict differs from the grammar");
    require(got.byte_quota == expected.contents.byte_quota, "byte quota differs");
    require(got.count_quota == expected.contents.count_quota, "count quota differs");
    require(got.bytes == expected.contents.bytes, "bytes are not the sum of the accepted lines");
    require(got.count == expected.contents.count, "count is not the sum of the accepted lines");
    require(got.usage_lines == expected.contents.usage_lines, "number of accepted lines differs");

    // The same bytes as a real file.
    const std::string &maildir = scratch_maildir();
    const std::string file = maildir + "/maildirsize";
    FILE *stream = fopen(file.c_str(), "wb");
    require(stream != nullptr && fwrite(text, 1, size, stream) == size && fclose(stream) == 0, "cannot write");
    int64_t bytes = -1, count = -1, byte_quota = -1;
    uint64_t count_quota = 0;
    const int read = read_maildirsize(maildir.c_str(), 1, &bytes, &count, &byte_quota, &count_quota);
    require(read == (verdict == MAILDIRSIZE_PARSED), "file read and parser disagree");
    if (read) {
        require(bytes == got.bytes && count == got.count, "file read gives other totals");
    }
    require(byte_quota == got.byte_quota && count_quota == got.count_quota, "file read gives other quotas");
    const int recounted = read_maildirsize(maildir.c_str(), 0, &bytes, &count, &byte_quota, &count_quota);
    require(recounted == 1, "recount failed");
    if (verdict != MAILDIRSIZE_PARSED)
        require(bytes == 0 && count == 0, "recount of an empty Maildir is not 0");
    return 0;
}
