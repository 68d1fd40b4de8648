// The panel configuration reader on arbitrary text. Every pair it keeps is a
// name of letters, digits and underscores with a value that has no comment,
// no line break and no blank at either end; the table is sorted with unique
// names, every name looks up its own value, and the table written back as
// "name value" lines reads back to the same table.

#include "foundation/syslib/config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "oxa_conf: %s\n", what);
        std::abort();
    }
}

// Reads a non-empty text into a new table; aborts when the reader fails on it.
conf_table* readText(std::vector<char> text)
{
    conf_table* table = conf_table_new();
    require(table != nullptr, "no table");
    FILE* file = fmemopen(text.data(), text.size(), "r");
    require(file != nullptr, "fmemopen failed");
    require(conf_table_read(table, file) == 0, "read failed on a readable stream");
    std::fclose(file);
    return table;
}

void checkTable(const conf_table* table)
{
    require(table->sorted, "table not sorted after a read");
    for (size_t i = 0; i < table->used; ++i) {
        const char* name = table->pairs[i].name;
        const char* value = table->pairs[i].value;
        require(name[0] != '\0', "empty name");
        for (const char* c = name; *c != '\0'; ++c)
            require(isNameChar(*c), "name with a character outside [A-Za-z0-9_]");
        size_t length = std::strlen(value);
        require(length > 0, "empty value");
        require(!isBlank(value[0]) && !isBlank(value[length - 1]), "value with a blank at an end");
        require(std::strpbrk(value, "#\n") == nullptr, "value with a comment or a line feed");
        if (i > 0)
            require(std::strcmp(table->pairs[i - 1].name, name) < 0, "names not strictly ascending");
        require(conf_table_get(table, name) == value, "a name does not find its own value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input would need an empty buffer, which fmemopen refuses.
    if (size == 0)
        return 0;
    conf_table* table = readText(std::vector<char>(data, data + size));
    checkTable(table);

    std::vector<char> written;
    for (size_t i = 0; i < table->used; ++i) {
        const std::string line =
            std::string(table->pairs[i].name) + " " + table->pairs[i].value + "\n";
        written.insert(written.end(), line.begin(), line.end());
    }
    if (!written.empty()) {
        conf_table* again = readText(written);
        require(again->used == table->used, "written table reads back with another size");
        for (size_t i = 0; i < table->used; ++i) {
            require(std::strcmp(again->pairs[i].name, table->pairs[i].name) == 0 &&
                        std::strcmp(again->pairs[i].value, table->pairs[i].value) == 0,
                    "written table reads back with another pair");
        }
        conf_table_free(again);
    }
    conf_table_free(table);
    return 0;
}
