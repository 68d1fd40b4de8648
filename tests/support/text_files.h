#ifndef HALVO_TESTS_SUPPORT_TEXT_FILES_H
#define HALVO_TESTS_SUPPORT_TEXT_FILES_H

// Whole-file reads and writes of the system library's tests: a missing file
// reads as "<missing>", so that a test can tell it from an empty one.

#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

namespace text_files {

inline std::string read_file(const std::string &path)
{
    FILE *stream = fopen(path.c_str(), "r");
    if (stream == nullptr)
        return "<missing>";
    std::string text;
    int character;
    while ((character = fgetc(stream)) != EOF)
        text.push_back(static_cast<char>(character));
    fclose(stream);
    return text;
}

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    FILE *stream = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, stream) << path;
    fputs(text.c_str(), stream);
    fclose(stream);
    chmod(path.c_str(), mode);
}

}  // namespace text_files

#endif
