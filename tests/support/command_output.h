#ifndef HALVO_TESTS_SUPPORT_COMMAND_OUTPUT_H
#define HALVO_TESTS_SUPPORT_COMMAND_OUTPUT_H

// What a shell command line prints on its standard output, for tests that
// look at the system through its own tools (postmap, ip).

#include <stdio.h>

#include <string>

namespace text_files {

inline std::string command_output(const std::string &command)
{
    std::string text;
    FILE *stream = popen(command.c_str(), "r");
    if (stream == nullptr)
        return text;
    char buffer[4096];
    size_t length;
    while ((length = fread(buffer, 1, sizeof buffer, stream)) > 0)
        text.append(buffer, length);
    pclose(stream);
    return text;
}

}  // namespace text_files

#endif
