// The fields of mxsddmap's input lines: split at every comma, empty fields
// kept, nothing trimmed or converted; fewer than three fields refused.

#include <string>

#include <gtest/gtest.h>

#include "tools/maint/mxsddmap/SddInputLine.h"

namespace {

using halvo::maint::parseSddInputLine;
using halvo::maint::SddInputLine;

// "domain|ip4|ip6", or "refused" with the fields left untouched.
std::string fieldsOf(const std::string& line)
{
    // The three sentinels are what a refused line must leave behind: a parser that stored a field
    // before finding the line too short would show here as a changed word.
    SddInputLine fields{"untouched", "untouched", "untouched"};
    if (!parseSddInputLine(line, fields))
        return "refused " + fields.domain + "|" + fields.ip4 + "|" + fields.ip6;
    return fields.domain + "|" + fields.ip4 + "|" + fields.ip6;
}

TEST(SddInputLine, FieldsAreTakenAsTheyStand)
{
    struct Case {
        // A std::string, since one case holds a NUL byte: it is built with its length of 8, where
        // the bare literal would end after "n".
        std::string line;
        // The commas decide, not the text between them: "," makes two fields and is refused, ",,"
        // makes three empty ones and passes, and "a,b,c,d,e" loses what follows its third field.
        std::string expected;
    } const cases[] = {
        {"example.com,192.0.2.10,2001:db8::5", "example.com|192.0.2.10|2001:db8::5"},
        {"example.com,192.0.2.10,", "example.com|192.0.2.10|"},
        {"example.com,,2001:db8::5", "example.com||2001:db8::5"},
        {",,", "||"},
        {"a,b,c,d,e", "a|b|c"},
        {"a,b,,", "a|b|"},
        {" Ex.COM , 192.0.2.1 ,\t", " Ex.COM | 192.0.2.1 |\t"},
        {"bücher.example,192.0.2.1,", "bücher.example|192.0.2.1|"},
        {"cr.example,192.0.2.10,\r", "cr.example|192.0.2.10|\r"},
        {std::string("n\0ul,1,2", 8), std::string("n\0ul|1|2", 8)},
        {"", "refused untouched|untouched|untouched"},
        {"example.com", "refused untouched|untouched|untouched"},
        {"example.com,192.0.2.10", "refused untouched|untouched|untouched"},
        {",", "refused untouched|untouched|untouched"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, fieldsOf(c.line)) << c.line;
}

}  // namespace
