// The JSON pull reader: each case runs a few reads over one text and
// compares what they returned, the error code and the offset of the
// position where the reader stopped.
#include "tools/split/json/JsonReader.h"

#include <errno.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A text the reader may write over, alive for one case.
struct Document {
    // The input is copied, so decoding in place leaves the case table's string unchanged. The
    // added NUL is the end mark the reader needs, and it gives an empty input one readable byte.
    explicit Document(const std::string& text) : bytes(text.begin(), text.end()) {
        bytes.push_back('\0');
        // Comes after the NUL is appended: the reader keeps pointers into the buffer, and a later
        // growth of the vector could move it. The null allocator selects the default one.
        reader = json_reader_create(bytes.data(), nullptr);
    }
    ~Document() { json_reader_destroy(reader); }
    // A copy would destroy the same reader twice, and its reader would still point into the first
    // document's bytes.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    std::size_t offset() const { return static_cast<std::size_t>(reader->position - bytes.data()); }

    std::vector<char> bytes;
    JsonReader* reader;
};

// Makes a failed read comparable: building a std::string from a null pointer is undefined.
std::string text(const char* read) {
    return read == nullptr ? "(none)" : read;
}

// Reads that stand for a schema's calls; each gives its results as text.
using Reads = std::function<std::string(JsonReader*)>;

// One row of the table: the reads run over input, and result, code and offset are what must be
// found afterwards. The label what is printed when a check fails.
struct ReadCase {
    const char* what;
    std::string input;
    Reads reads;
    std::string result;
    // The rows give plain numbers, not enumerators, so renumbering JsonErrorCode makes them fail.
    int code;
    std::size_t offset;
};

std::string readString(JsonReader* reader) {
    return text(json_read_string(reader));
}

// A failed read gives "0", the same as a real zero; the code column tells them apart.
std::string readInt64(JsonReader* reader) {
    return std::to_string(json_read_int64(reader));
}

std::string readInt32(JsonReader* reader) {
    return std::to_string(json_read_int32(reader));
}

std::string readUint64(JsonReader* reader) {
    return std::to_string(json_read_uint64(reader));
}

std::string readUint32(JsonReader* reader) {
    return std::to_string(json_read_uint32(reader));
}

// The skip returns the error code itself, so these rows hold one number twice, as in "3", 3.
std::string skipValue(JsonReader* reader) {
    return std::to_string(json_skip_value(reader));
}

// An object of two members "a" and "b" whose values are integers.
std::string readPair(JsonReader* reader) {
    std::string result;
    if (json_object_begin(reader) != 0)
        return "begin";
    // Goes round again only after a comma. A closing brace (1) and a missing separator (13) both
    // end the loop with the pairs read so far; for {"a":1 "b":2} that is "a=1;", and the code
    // shows which it was.
    for (;;) {
        const std::string name = text(json_read_name(reader));
        // The code has to be tested, not the pointer: without a colon the name still comes back,
        // so {"a" 1} gives "a" with code 12.
        if (reader->error_code != 0)
            return result + name;
        result += name + "=" + std::to_string(json_read_int64(reader)) + ";";
        if (reader->error_code != 0)
            return result;
        if (json_object_next(reader) != 0)
            return result;
    }
}

// An array of integers.
std::string readIntegers(JsonReader* reader) {
    std::string result;
    // The empty array must be caught before the first integer is read, or the bracket would be
    // reported as a missing number. When no bracket stands there, json_array_end records no error
    // and the loop can start.
    if (json_array_begin(reader) != 0 || json_array_end(reader))
        return result;
    for (;;) {
        result += std::to_string(json_read_int64(reader)) + ";";
        // The code is tested first, so after a failed integer json_array_next is not called and
        // cannot overwrite the code or move the position.
        if (reader->error_code != 0 || json_array_next(reader) != 0)
            return result;
    }
}

// nested(2, "1") is [[1]]: the length is twice the depth plus the inner text, hence the offset 2 *
// JSON_MAX_DEPTH + 1 at the bound.
std::string nested(int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

class JsonReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReads, GiveTheValueTheCodeAndTheOffset) {
    const ReadCase& c = GetParam();
    // A range error left in errno by an earlier case must not be carried into this one.
    errno = 0;
    Document document(c.input);
    // Stops the case here on null, since the checks below dereference the reader.
    ASSERT_NE(document.reader, nullptr);
    // Runs the reads; the code and the offset below are only meaningful after it.
    EXPECT_EQ(c.reads(document.reader), c.result) << c.what;
    EXPECT_EQ(document.reader->error_code, c.code) << c.what;
    EXPECT_EQ(document.offset(), c.offset) << c.what;
}

// After a success the offset is just past the value, and what follows is not looked at: " tail"
// stays unread at 53. After a failure it depends on the read: a bad escape stops at its backslash,
// an unterminated string at its opening quote, "1.5" read as int64 at the point, but "7.5" read as
// int32 at the start of the number.
const ReadCase readCases[] = {
    // Structure.
    {"empty text is no object", "", [](JsonReader* r) { return std::to_string(json_object_begin(r)); },
     "11", 11, 0},
    {"object of two members", " { \"a\" : 1 , \"b\":-2}", readPair, "a=1;b=-2;", 0, 20},
    {"member name without a colon", "{\"a\" 1}", readPair, "a", 12, 5},
    {"missing comma between members", "{\"a\":1 \"b\":2}", readPair, "a=1;", 13, 7},
    {"missing comma between elements", "[1 2]", readIntegers, "1;", 16, 3},
    {"empty array", " [ ] x", readIntegers, "", 0, 4},
    {"object end consumes only a brace", "  }",
     [](JsonReader* r) {
         // Has a statement of its own because the operands of + may be evaluated in either order.
         // The first call takes the brace and gives 1; the second finds the end of the text and
         // gives 0 with no error.
         const int first = json_object_end(r);
         return std::to_string(first) + std::to_string(json_object_end(r));
     },
     "10", 0, 3},
    {"array next at a brace", "}", [](JsonReader* r) { return std::to_string(json_array_next(r)); },
     "16", 16, 0},
    // Strings.
    {"escapes decoded in place", "\"a\\\"\\/\\\\\\b\\f\\n\\r\\tz\"", readString, "a\"/\\\b\f\n\r\tz", 0, 20},
    {"NUL escape ends the value", "\"ab\\u0000cd\" x", readString, "ab", 0, 12},
    {"other unicode escape", "\"ab\\u0041\"", readString, "(none)", 10, 3},
    {"unknown escape", "\"a\\x\"", readString, "(none)", 8, 2},
    {"raw tab", "\"a\tb\"", readString, "(none)", 9, 2},
    {"byte of 0x80 and above", "\"a\xc3\xa9\"", readString, "(none)", 9, 2},
    {"unterminated string", "  \"abc", readString, "(none)", 2, 2},
    {"string expected", " 12", readString, "(none)", 7, 1},
    {"string at the end of the text", "   ", readString, "(none)", 2, 3},
    // Integers.
    {"decimal", " -42,", readInt64, "-42", 0, 4},
    {"hexadecimal", "0x1F", readInt64, "31", 0, 4},
    {"octal", "010", readInt64, "8", 0, 3},
    {"fraction", "1.5", readInt64, "0", 6, 1},
    {"exponent", "1e3", readInt64, "0", 6, 1},
    {"int64 overflow", "9223372036854775808", readInt64, "0", 5, 0},
    {"int64 smallest", "-9223372036854775808", readInt64, "-9223372036854775808", 0, 20},
    {"no digits", "x", readInt64, "0", 4, 0},
    {"int32 largest", "2147483647", readInt32, "2147483647", 0, 10},
    {"int32 overflow puts the position back", " 2147483648", readInt32, "0", 5, 0},
    {"int32 fraction puts the position back", "7.5", readInt32, "0", 6, 0},
    {"uint64 largest", "18446744073709551615", readUint64, "18446744073709551615", 0, 20},
    {"uint64 minus sign", "  -1", readUint64, "0", 6, 2},
    {"uint64 overflow", "18446744073709551616", readUint64, "0", 5, 0},
    {"uint32 overflow puts the position back", "4294967296", readUint32, "0", 5, 0},
    {"uint32 largest", "4294967295", readUint32, "4294967295", 0, 10},
    // Literals.
    {"true and false",
     "true false",
     [](JsonReader* r) {
         // Read separately to fix the order, as the two results must come out as "10".
         const int first = json_read_bool(r);
         return std::to_string(first) + std::to_string(json_read_bool(r));
     },
     "10", 0, 10},
    {"only the letters are compared", "truex", [](JsonReader* r) { return std::to_string(json_read_bool(r)); },
     "1", 0, 4},
    {"no boolean", "tru", [](JsonReader* r) { return std::to_string(json_read_bool(r)); }, "0", 17, 0},
    {"null", " null", [](JsonReader* r) { return std::to_string(json_read_null(r)); }, "0", 0, 5},
    {"no null", "nul", [](JsonReader* r) { return std::to_string(json_read_null(r)); }, "18", 18, 0},
    // Skipped values.
    {"skipped object of every kind",
     "{\"a\":[1,-2.5e+3,\"x\",true,false,null,{}],\"b\":{\"c\":[]}} tail", skipValue, "0", 0, 53},
    {"skipped fraction without digits", "[1.]", skipValue, "6", 6, 3},
    {"skipped exponent without digits", "1e+", skipValue, "6", 6, 3},
    {"minus sign alone", "-", skipValue, "4", 4, 1},
    {"no value", "[1,]", skipValue, "3", 3, 3},
    {"unclosed array", "[1", skipValue, "16", 16, 2},
    {"unclosed object", "{\"a\":1", skipValue, "13", 13, 6},
    {"nesting at the bound", nested(JSON_MAX_DEPTH, "1"), skipValue, "0", 0, 2 * JSON_MAX_DEPTH + 1},
    {"nesting beyond the bound", nested(JSON_MAX_DEPTH + 1, ""), skipValue, "24", 24, JSON_MAX_DEPTH},
    {"deep hostile nesting", std::string(100000, '['), skipValue, "24", 24, JSON_MAX_DEPTH},
};

// Each row becomes a test named by its index, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Table, JsonReads, ::testing::ValuesIn(readCases));

// Takes the bound through objects, where a name and a colon are read at each level. The 300 levels
// are never closed, so the depth must be refused before the missing end is noticed.
TEST(JsonReader, DeepObjectsStopAtTheBound) {
    std::string input;
    for (int i = 0; i < 300; ++i)
        input += "{\"a\":";
    Document document(input);
    EXPECT_EQ(json_skip_value(document.reader), JSON_ERROR_TOO_DEEP);
    // Each level is the five characters {"a": and 256 of them are entered, so the reader stops at
    // 1280, on the brace of level 257.
    EXPECT_EQ(document.offset(), std::size_t(5 * JSON_MAX_DEPTH));
}

TEST(JsonReader, PeeksLookAtTheCurrentCharacterOnly) {
    // The answers are compared as exact numbers, so a peek must give 1, not just some non-zero
    // value. The row " 7" expects six zeros because the space is the current character.
    struct Peek {
        const char* input;
        int boolean, null, string, object, array, number;
    } const peeks[] = {
        {"t", 1, 0, 0, 0, 0, 0}, {"f", 1, 0, 0, 0, 0, 0}, {"n", 0, 1, 0, 0, 0, 0},
        {"\"", 0, 0, 1, 0, 0, 0}, {"{", 0, 0, 0, 1, 0, 0}, {"[", 0, 0, 0, 0, 1, 0},
        {"-", 0, 0, 0, 0, 0, 1},  {"7", 0, 0, 0, 0, 0, 1}, {" 7", 0, 0, 0, 0, 0, 0},
    };
    for (const Peek& peek : peeks) {
        Document document(peek.input);
        const JsonReader* reader = document.reader;
        EXPECT_EQ(json_peek_bool(reader), peek.boolean) << peek.input;
        EXPECT_EQ(json_peek_null(reader), peek.null) << peek.input;
        EXPECT_EQ(json_peek_string(reader), peek.string) << peek.input;
        EXPECT_EQ(json_peek_object(reader), peek.object) << peek.input;
        EXPECT_EQ(json_peek_array(reader), peek.array) << peek.input;
        EXPECT_EQ(json_peek_number(reader), peek.number) << peek.input;
        EXPECT_EQ(document.offset(), 0u);
    }
}

TEST(JsonReader, MessagesOfTheCodes) {
    EXPECT_STREQ(json_error_message(0), "OK, no error.");
    EXPECT_STREQ(json_error_message(2),
                 "JSON document has ended prematurely. Check that all strings are properly ended.");
    EXPECT_STREQ(json_error_message(10),
                 "Invalid or unsupported Unicode character or escape sequence found in string. UTF8 "
                 "encoded characters and '\\u' escape sequences are not supported.");
    // The placeholder comes back unfilled here; only the composed report puts the argument in.
    EXPECT_STREQ(json_error_message(23), "Custom JSON value constraint failed: %s.");
    // The 256 is written out, unlike in the nesting cases, so it does not follow a change of
    // JSON_MAX_DEPTH by itself.
    EXPECT_STREQ(json_error_message(24),
                 "JSON arrays and objects are nested too deeply (more than 256 levels).");
    // 25 and -1 lie just outside the two ends of the table.
    EXPECT_STREQ(json_error_message(25), "unknown error code");
    EXPECT_STREQ(json_error_message(-1), "unknown error code");
}

// The reads bring the reader into the state to report; argument and errnoValue are then set by the
// test, not by the reads.
struct ReportCase {
    const char* what;
    std::string input;
    Reads reads;
    const char* argument;
    int errnoValue;
    std::string report;
};

class JsonReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(JsonReports, ComposeMessageOffsetCharacterAndSystemError) {
    const ReportCase& c = GetParam();
    Document document(c.input);
    c.reads(document.reader);
    document.reader->error_argument = c.argument;
    // Set after the reads, which can change errno themselves, and directly before the report that
    // looks at it.
    errno = c.errnoValue;
    // Copied into a string at once, because the static buffer is overwritten by the next report.
    const std::string report = json_reader_error_text(document.reader);
    errno = 0;
    EXPECT_EQ(report, c.report) << c.what;
}

// Without an error the report is the message alone, with no offset. The system error row expects
// the wording and number that ERANGE has with glibc on Linux.
const ReportCase reportCases[] = {
    {"no error", "{", [](JsonReader* r) { return std::to_string(json_object_begin(r)); }, nullptr, 0,
     "OK, no error."},
    {"empty text", "", [](JsonReader* r) { return std::to_string(json_object_begin(r)); }, nullptr, 0,
     "JSON object is expected. Error occured at offset 0, character '\\x00'. "},
    {"printable character", "{\"a\" 1}", readPair, nullptr, 0,
     "JSON name separator (':') is expected inside an object. Error occured at offset 5, character '1'. "},
    {"unprintable character", "\"a\tb\"", readString, nullptr, 0,
     "Invalid character found in string. Check that strings do not contain control characters. Error "
     "occured at offset 2, character '\\x09'. "},
    {"constraint with its argument", "\"bad_name\"",
     [](JsonReader* r) {
         // Moves the position past the ten characters of the literal, so the report shows offset
         // 10 and the closing NUL. The code is then set by hand, as schema code does when it
         // rejects a value that was read correctly.
         json_read_string(r);
         r->error_code = JSON_ERROR_CONSTRAINT;
         return std::string();
     },
     "Domain name is not valid", 0,
     "Custom JSON value constraint failed: Domain name is not valid. Error occured at offset 10, "
     "character '\\x00'. "},
    {"constraint without argument", "x",
     [](JsonReader* r) {
         r->error_code = JSON_ERROR_CONSTRAINT;
         return std::string();
     },
     nullptr, 0,
     "Custom JSON value constraint failed: N/A. Error occured at offset 0, character 'x'. "},
    {"unknown field quoted", "x",
     [](JsonReader* r) {
         r->error_code = JSON_ERROR_UNKNOWN_FIELD;
         return std::string();
     },
     "extra", 0,
     "Encountered an object field \"extra\" not present in JSON schema. Remove excessive data from "
     "input JSON document or allow skipping unknown fields. Error occured at offset 0, character 'x'. "},
    {"system error", "99999999999999999999", readInt64, nullptr, ERANGE,
     "Number value is out of range for expected type. Error occured at offset 0, character '9'. Also "
     "system error occured: Numerical result out of range (34)."},
    {"unknown code", "x",
     [](JsonReader* r) {
         // 99 is not in the table; the fallback text has no full stop, so the offset part follows
         // it directly.
         r->error_code = 99;
         return std::string();
     },
     nullptr, 0, "unknown error code Error occured at offset 0, character 'x'. "},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonReports, ::testing::ValuesIn(reportCases));

TEST(JsonReader, ReportIsCutAt1023Characters) {
    Document document("x");
    const std::string argument(2000, 'a');
    document.reader->error_code = JSON_ERROR_CONSTRAINT;
    // Only the pointer is stored, so the string must live until the report is composed.
    document.reader->error_argument = argument.c_str();
    errno = 0;
    const std::string report = json_reader_error_text(document.reader);
    // The fixed part of the message takes 37 characters, which leaves 986 of the argument's 2000;
    // the offset and the character no longer fit.
    EXPECT_EQ(report, "Custom JSON value constraint failed: " + std::string(1023 - 37, 'a'));
}

TEST(JsonReader, OverflowLeavesErangeAndAnEarlierErrnoDoesNotFailANumber) {
    {
        // strtoll does not clear errno on success, so a reader that looked at errno alone would
        // take this old ERANGE for an overflow of 12.
        errno = ERANGE;
        Document document("12");
        EXPECT_EQ(json_read_int64(document.reader), 12);
        EXPECT_EQ(document.reader->error_code, 0);
        EXPECT_EQ(errno, ERANGE);
    }
    {
        errno = 0;
        Document document("-99999999999999999999");
        json_read_int64(document.reader);
        EXPECT_EQ(document.reader->error_code, JSON_ERROR_NUMBER_RANGE);
        // The value left in errno is what lets a report made right afterwards add the system
        // error.
        EXPECT_EQ(errno, ERANGE);
    }
    // Cleared so that no later test starts with ERANGE.
    errno = 0;
}

// An allocator that counts its calls, to show the state goes through it.
struct CountingAllocator {
    // The counters are reached through the context pointer, so the object must outlive a reader
    // that uses it.
    int allocations = 0;
    int frees = 0;

    // Static, because JsonAllocator holds plain function pointers and passes the object as
    // context.
    static void* allocate(void* context, std::size_t size) {
        ++static_cast<CountingAllocator*>(context)->allocations;
        return ::operator new(size);
    }
    // Present to fill the table; the tests that use this allocator expect no block to be resized.
    static void* reallocate(void*, void*, std::size_t) { return nullptr; }
    static void release(void* context, void* block) {
        ++static_cast<CountingAllocator*>(context)->frees;
        ::operator delete(block);
    }
};

TEST(JsonReader, StateLivesInTheGivenAllocator) {
    CountingAllocator counts;
    const JsonAllocator allocator = {&counts, CountingAllocator::allocate, CountingAllocator::reallocate,
                                     CountingAllocator::release};
    // An array and not a pointer to a literal, since the reader takes writable text.
    char text[] = "{}";
    JsonReader* reader = json_reader_create(text, &allocator);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->allocator.context, &counts);
    // The reader works on the caller's own bytes, not on a copy.
    EXPECT_EQ(reader->text_start, text);
    EXPECT_EQ(reader->error_argument, nullptr);
    json_reader_destroy(reader);
    // One allocation and one release: the state is a single block.
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.frees, 1);

    EXPECT_EQ(json_reader_create(nullptr, &allocator), nullptr);
    // Still 1: a null text is refused before anything is allocated.
    EXPECT_EQ(counts.allocations, 1);
    json_reader_destroy(nullptr);
}

TEST(JsonReader, DefaultReaderIsResetOnEveryCall) {
    CountingAllocator counts;
    const JsonAllocator allocator = {&counts, CountingAllocator::allocate, CountingAllocator::reallocate,
                                     CountingAllocator::release};
    JsonReader* reader = json_reader_default(&allocator);
    EXPECT_EQ(reader->allocator.context, &counts);
    // Leaves traces of an earlier use for the second call to remove.
    reader->error_code = JSON_ERROR_NO_MEMORY;
    reader->error_argument = "x";
    EXPECT_EQ(json_object_begin(reader), JSON_ERROR_OBJECT_EXPECTED);

    // Also replaces the allocator whose context is the local counts; otherwise the process-wide
    // reader would keep a pointer to it after this test ends.
    JsonReader* again = json_reader_default(nullptr);
    EXPECT_EQ(again, reader);
    EXPECT_EQ(again->error_code, 0);
    EXPECT_EQ(again->error_argument, nullptr);
    EXPECT_EQ(again->allocator.malloc, json_allocator_default.malloc);
    EXPECT_EQ(*again->position, '\0');
}

}  // namespace
