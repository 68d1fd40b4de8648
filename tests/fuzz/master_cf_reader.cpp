// The master.cf reader on arbitrary files, and the writer on what it reads.
//
// Input: the file's bytes.
//
// What must hold: only an empty file is refused as unable to open, any other
// refusal names a line the file has; a file
// that is read (and defines no key twice) is written back byte for byte when
// it ends with one line feed, and otherwise with its line feeds at the end cut to one (a file of
// line feeds only gains one); the written text reads back to the same
// elements and records, and writing that again changes nothing (but for
// the file of line feeds, which gains one more); every record read passes
// the check of the service-line writer, and its service line reads back as
// that same line.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/MasterCfModule.h"
#include "postfix/MasterCfReader.h"
#include "postfix/MasterCfWriter.h"
#include "postfix/tests/master_cf_test_support.h"

namespace {

using namespace halvo::mail::postfix;

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "master_cf_reader: %s (text \"%s\")\n", what, text.c_str());
        std::abort();
    }
}

// One scratch file for the whole run, rewritten for every input.
const std::string& scratchPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/master_cf_reader.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

void store(const std::string& text)
{
    const int fd = open(scratchPath().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0)
        std::abort();
}

// Reads text through a file; "" when read, else the error text.
std::string read(const std::string& text, MasterCfContent& content)
{
    store(text);
    try {
        parseMasterCf(scratchPath(), content);
    } catch (const PostfixConfigurationError& e) {
        return e.what();
    }
    return "";
}

std::string written(const MasterCfContent& content)
{
    std::ostringstream out;
    writeMasterCfText(out, content);
    return out.str();
}

// The content's view without the empty raw elements at its end.
std::string withoutFinalEmptyLines(const MasterCfContent& content)
{
    std::string text = master_cf_test::contentText(content);
    while (text.size() >= 5 && text.compare(text.size() - 5, 5, "raw \n") == 0 &&
           (text.size() == 5 || text[text.size() - 6] == '\n'))
        text.erase(text.size() - 5);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    MasterCfContent content;
    const std::string failure = read(text, content);
    if (text.empty()) {
        require(failure == "unable to open " + scratchPath(), "an empty file is not refused as unopened", text);
        return 0;
    }
    if (!failure.empty()) {
        // The refusal names a line of the file.
        const std::string prefix = "unable to parse " + scratchPath() + ": line ";
        require(failure.compare(0, prefix.size(), prefix) == 0, "wrong refusal", text);
        const std::string number = failure.substr(prefix.size());
        require(!number.empty() && number.size() <= 19 &&
                    number.find_first_not_of("0123456789") == std::string::npos && number[0] != '0',
                "refusal without a line number", text);
        const size_t line = std::stoull(number);
        require(line <= static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
                "refusal names a line the file has not", text);
        return 0;
    }

    const std::string::size_type core = text.find_last_not_of('\n');
    const bool lineFeedsOnly = core == std::string::npos;
    const std::string expected = lineFeedsOnly ? text + "\n" : text.substr(0, core + 1) + "\n";
    const std::string output = written(content);
    // A later entry of a key replaces the earlier one in its place and gives
    // up its own: the elements then hold fewer lines than the file.
    size_t linesHeld = 0;
    for (const std::string& element : content.lines)
        linesHeld += std::count(element.begin(), element.end(), '\n') + 1;
    const size_t fileLines = std::count(text.begin(), text.end(), '\n') + 1;
    require(linesHeld <= fileLines, "elements hold lines the file has not", text);
    if (linesHeld == fileLines)
        require(output == expected, "not written back as read", text);

    MasterCfContent reread;
    require(read(output, reread).empty(), "the written text is not read", text);
    require(withoutFinalEmptyLines(reread) == withoutFinalEmptyLines(content),
            "the written text reads as another content", text);
    require(written(reread) == (lineFeedsOnly ? output + "\n" : output), "a second write differs", text);

    for (const auto& module : content.modules) {
        std::string line;
        try {
            line = masterCfServiceLine(module.second);
        } catch (const PostfixConfigurationError&) {
            require(false, "a record read is refused by the service-line writer", text);
        }
        MasterCfContent fromLine;
        require(master_cf_test::parseText(line, fromLine) && fromLine.modules.size() == 1 &&
                    masterCfServiceLine(fromLine.modules.begin()->second) == line,
                "a service line does not read back as itself", text);
    }
    return 0;
}
