// The JSON pull reader on arbitrary text. A tree is built with the token
// calls a schema makes (peeks, begin/end/next, names, strings, skipped
// numbers, literals); the skip functions over a copy of the same text must
// end with the same code at the same offset. A text read into a tree,
// written back and read again gives the same tree, and that writing is a
// fixed point. On failure the report stays within its buffer and begins
// with the code's message. The integer readers over every number either
// succeed inside the number or, for the 32-bit ones, put the position back.

#include "tools/split/json/JsonReader.h"

#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Ends the process through abort, so a broken rule stops the fuzzer on the input at hand; unlike
// assert, it also works with NDEBUG defined.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "json_reader: %s\n", what);
        std::abort();
    }
}

// Members sit in a vector of pairs, not a map, so their order and repeated names survive:
// {"a":1,"a":2} gives two members and is written back with both.
struct Node {
    enum Kind { Object, Array, String, Number, True, False, Null } kind = Null;
    std::string text;  // a string's value, a number as written
    std::vector<std::pair<std::string, Node>> members;
    std::vector<Node> elements;

    // Recurses through members and elements. Numbers compare as text, so 1.0 and 1 differ, and
    // members compare in order, so the same names in another order make another tree.
    bool operator==(const Node& other) const {
        return kind == other.kind && text == other.text && members == other.members &&
               elements == other.elements;
    }
};

// A writable copy of a text with its NUL.
struct Text {
    // The reader works inside this buffer, so a Text has to outlive its reader; callers declare it
    // first and destroy the reader before it goes out of scope. A NUL within the input is kept and
    // ends the C string early.
    explicit Text(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back('\0'); }
    std::vector<char> bytes;
};

// Runs each integer reader on its own copy with its own reader, so a position or error code left
// by one cannot colour the next, and the reader that build is using stays where it is.
void checkIntegers(const std::string& number) {
    {
        Text text(number);
        JsonReader* reader = json_reader_create(text.bytes.data(), nullptr);
        json_read_int64(reader);
        // Only the bound counts here, with or without an error: for "1.5" the position may be at
        // most 3 bytes in.
        require(reader->position <= text.bytes.data() + number.size(), "int64 read past the number");
        json_reader_destroy(reader);
    }
    {
        Text text(number);
        JsonReader* reader = json_reader_create(text.bytes.data(), nullptr);
        const int32_t value = json_read_int32(reader);
        // The conditional covers both outcomes: after an error the position is back at the first
        // byte and the value is 0, otherwise at least one byte was consumed.
        require(reader->error_code != 0 ? reader->position == text.bytes.data() && value == 0
                                        : reader->position > text.bytes.data(),
                "int32 kept a failed position");
        json_reader_destroy(reader);
    }
    {
        Text text(number);
        JsonReader* reader = json_reader_create(text.bytes.data(), nullptr);
        const uint32_t value = json_read_uint32(reader);
        require(reader->error_code != 0 ? reader->position == text.bytes.data() && value == 0
                                        : reader->position > text.bytes.data(),
                "uint32 kept a failed position");
        require(reader->error_code != 0 || number[0] != '-', "uint32 took a minus sign");
        json_reader_destroy(reader);
    }
    {
        Text text(number);
        JsonReader* reader = json_reader_create(text.bytes.data(), nullptr);
        json_read_uint64(reader);
        // Unlike the 32-bit checks, this asks nothing about the position after a failure.
        require(reader->error_code != 0 || number[0] != '-', "uint64 took a minus sign");
        json_reader_destroy(reader);
    }
}

bool build(JsonReader* reader, Node& node, int depth);

// The depth is the number of containers already open, starting at 0, so JSON_MAX_DEPTH nested ones
// pass and the next is refused. Callers ask before consuming the opening bracket, which leaves the
// position on it for the offset comparison.
bool enter(JsonReader* reader, int depth) {
    if (depth < JSON_MAX_DEPTH)
        return true;
    // Where the skip functions stop.
    reader->error_code = JSON_ERROR_TOO_DEEP;
    return false;
}

// Reads name, value and separator in turn until json_object_next returns 1 for the end. A false
// return leaves a partly filled node, which is not written or compared.
bool buildObject(JsonReader* reader, Node& node, int depth) {
    node.kind = Node::Object;
    if (!enter(reader, depth) || json_object_begin(reader) != 0)
        return false;
    // The empty object is settled before the loop, because the loop starts by demanding a name.
    if (json_object_end(reader))
        return true;
    for (;;) {
        const char* name = json_read_name(reader);
        if (name == nullptr || reader->error_code != 0)
            return false;
        // The name is copied into the member before the reader moves on, so the tree does not
        // depend on the returned pointer.
        node.members.emplace_back(name, Node());
        // The reference to the last member stays valid during the recursion, since deeper calls
        // append only to the child's own vectors.
        if (!build(reader, node.members.back().second, depth + 1))
            return false;
        const int next = json_object_next(reader);
        // The error code is looked at before the result, so that a failure is not taken for
        // another member.
        if (reader->error_code != 0)
            return false;
        if (next == 1)
            return true;
    }
}

bool buildArray(JsonReader* reader, Node& node, int depth) {
    node.kind = Node::Array;
    if (!enter(reader, depth) || json_array_begin(reader) != 0)
        return false;
    if (json_array_end(reader))
        return true;
    for (;;) {
        node.elements.emplace_back();
        if (!build(reader, node.elements.back(), depth + 1))
            return false;
        const int next = json_array_next(reader);
        if (reader->error_code != 0)
            return false;
        if (next == 1)
            return true;
    }
}

// Chooses the reading by peeking and consumes one value; it does not ask what follows that value.
bool build(JsonReader* reader, Node& node, int depth) {
    json_skip_space(reader);
    if (json_peek_object(reader))
        return buildObject(reader, node, depth);
    if (json_peek_array(reader))
        return buildArray(reader, node, depth);
    if (json_peek_string(reader)) {
        const char* value = json_read_string(reader);
        if (value == nullptr)
            return false;
        node.kind = Node::String;
        node.text = value;
        return true;
    }
    if (json_peek_number(reader)) {
        const char* const start = reader->position;
        if (json_skip_number(reader) != 0)
            return false;
        node.kind = Node::Number;
        // The digits are kept as written, taken from between the two positions, so 2.50 is written
        // back as 2.50 and no rounding can disturb the comparison of trees.
        node.text.assign(start, static_cast<std::size_t>(reader->position - start));
        checkIntegers(node.text);
        return true;
    }
    if (json_peek_bool(reader)) {
        const int value = json_read_bool(reader);
        node.kind = value ? Node::True : Node::False;
        // A 0 from json_read_bool alone does not tell false from a failure, so the error code
        // decides.
        return reader->error_code == 0;
    }
    if (json_peek_null(reader)) {
        node.kind = Node::Null;
        return json_read_null(reader) == 0;
    }
    // No reader call has failed at this point, so the code is set by hand; it must equal the one
    // json_skip_value ends with.
    reader->error_code = JSON_ERROR_VALUE_EXPECTED;
    return false;
}

void writeString(const std::string& value, std::string& out) {
    out += '"';
    for (const char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The signed comparison stops on control bytes and also on bytes from 0x80 up:
                // 0xC3 becomes -61, which is below 0x20.
                require(static_cast<signed char>(c) >= 0x20, "a string kept a byte the reader refuses");
                out += c;
        }
    }
    out += '"';
}

// Writes without any white space, so { "a" : [1, 2.50] } becomes {"a":[1,2.50]} and equal trees
// give equal text.
void write(const Node& node, std::string& out) {
    switch (node.kind) {
        case Node::Object:
            out += '{';
            for (std::size_t i = 0; i < node.members.size(); ++i) {
                out += i == 0 ? "" : ",";
                writeString(node.members[i].first, out);
                out += ':';
                write(node.members[i].second, out);
            }
            out += '}';
            break;
        case Node::Array:
            out += '[';
            for (std::size_t i = 0; i < node.elements.size(); ++i) {
                out += i == 0 ? "" : ",";
                write(node.elements[i], out);
            }
            out += ']';
            break;
        case Node::String: writeString(node.text, out); break;
        case Node::Number: out += node.text; break;
        case Node::True: out += "true"; break;
        case Node::False: out += "false"; break;
        case Node::Null: out += "null"; break;
    }
}

// The tree is complete only when accepted is true; the offset is where reading stopped in either
// case.
struct Outcome {
    bool accepted;
    int code;
    std::size_t offset;
    Node tree;
};

Outcome readTree(const std::string& input) {
    Text text(input);
    // Before the reader writes over it: a NUL escape shortens the C string.
    const std::size_t length = std::strlen(text.bytes.data());
    JsonReader* reader = json_reader_create(text.bytes.data(), nullptr);
    require(reader != nullptr, "no reader");
    Outcome outcome;
    outcome.accepted = build(reader, outcome.tree, 0);
    outcome.code = reader->error_code;
    outcome.offset = static_cast<std::size_t>(reader->position - text.bytes.data());
    require(outcome.accepted == (outcome.code == 0), "accepted with an error code, or refused without");
    require(outcome.offset <= length, "position past the text");
    if (!outcome.accepted) {
        // The report is fetched and checked while the reader still exists, before
        // json_reader_destroy.
        const char* report = json_reader_error_text(reader);
        require(std::strlen(report) < 1024, "report past its buffer");
        const char* message = json_error_message(outcome.code);
        require(std::strncmp(report, message, std::strlen(message)) == 0, "report without its message");
    }
    json_reader_destroy(reader);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    errno = 0;
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const Outcome outcome = readTree(input);

    // A fresh copy of the input, because readTree's reader may have changed the bytes of its own.
    Text skipped(input);
    JsonReader* reader = json_reader_create(skipped.bytes.data(), nullptr);
    const int code = json_skip_value(reader);
    require(code == reader->error_code, "skip returned another code than it set");
    // Holds for accepted and refused texts alike, so the codes set by enter and build are compared
    // too.
    require(code == outcome.code, "skipping and reading the tree end with different codes");
    require(static_cast<std::size_t>(reader->position - skipped.bytes.data()) == outcome.offset,
            "skipping and reading the tree stop at different offsets");
    json_reader_destroy(reader);

    if (!outcome.accepted)
        return 0;
    std::string written;
    write(outcome.tree, written);
    const Outcome again = readTree(written);
    require(again.accepted, "the written tree does not read back");
    // The first reading may stop before the end of its input, but the written text is a single
    // value and has to be used up entirely.
    require(again.offset == written.size(), "the written tree reads back shorter");
    require(again.tree == outcome.tree, "the written tree reads back otherwise");
    std::string rewritten;
    write(again.tree, rewritten);
    // write uses only fields that operator== compares, so equal trees must give equal text; this
    // trips if the two come to differ.
    require(rewritten == written, "writing is no fixed point");
    return 0;
}
