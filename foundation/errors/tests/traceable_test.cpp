/*
 * Checks the traceable exceptions: binding arguments to a format, identifiers, cloning, and the
 * order in which a visitor receives the parts. Most tests build their exception through
 * makeFailure, which fixes the tag, attribute, function, file and line so that expected values can
 * be written out. Arguments are bound with the % operator after construction, and the text is
 * composed when what() is called. Included exceptions are passed by pointer, which lets the clone
 * and visitor tests build chains.
 */
#include <memory>
#include <regex>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/errors/Traceable.h"

namespace halvo {
namespace tests {
bool Failed;  // a tag object, used only for its address
}  // namespace tests
}  // namespace halvo

namespace {

using Failure = halvo::Exc<&halvo::tests::Failed>;

// The fixed values here reappear as literals in the clone and visitor tests, so a change must be
// made in both places. A null included pointer means that the exception stands alone.
Failure makeFailure(const std::string& format, const halvo::ExTraceable* included = nullptr) {
    return Failure("ExecCmd::ExFailed", format, 30, "void halvo::ExecCmd::reportError() const",
                   "ExecCmd", 64, included);
}

struct FormatCase {
    const char* format;
    std::vector<std::string> arguments;
    std::string text;
};

class TraceableFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TraceableFormat, BindsPositionalArgumentsInOrder) {
    const FormatCase& c = GetParam();
    Failure e = makeFailure(c.format);
    // The nth argument bound fills %n%, wherever that stands in the format: for "%2% before %1%",
    // "first" is bound first and lands at the end.
    for (const std::string& argument : c.arguments)
        e % argument;
    EXPECT_EQ(c.text, e.what());
    EXPECT_EQ(c.text, e.what()) << "second call differs";
    EXPECT_EQ("ExecCmd::ExFailed", e.tag());
}

// The argument with an embedded zero is given an explicit length of 8 (3 + 1 + 4) so that
// std::string keeps the bytes after the zero. what() is compared as a C string, which ends at that
// zero, so the closing bracket is not seen either.
INSTANTIATE_TEST_SUITE_P(
    Formats, TraceableFormat,
    ::testing::Values(
        FormatCase{"no placeholders", {}, "no placeholders"},
        FormatCase{"%1% failed with %2%", {"postconf", "1"}, "postconf failed with 1"},
        FormatCase{"%2% before %1%", {"first", "second"}, "second before first"},
        FormatCase{"%1%, again %1%", {"x"}, "x, again x"},
        FormatCase{"100%% of %1%", {"it"}, "100% of it"},
        FormatCase{"[%1%]", {std::string("cut\0here", 8)}, "[cut"},
        FormatCase{"%1%|%2%|%3%|%4%|%5%", {"a", "b", "c", "d", "e"}, "a|b|c|d|e"}));

TEST(Traceable, ThrowWithBoundArgumentsKeepsTheMostDerivedType) {
    try {
        // A throw copies the static type of its expression, so % has to yield the derived type; a
        // result typed as a base would slice the exception here.
        throw makeFailure("command %1% exited with %2%") % "postconf -d" % 3;
    } catch (const std::exception& e) {
        EXPECT_EQ(typeid(Failure), typeid(e));
        EXPECT_EQ("halvo::Exc<&halvo::tests::Failed>", halvo::demangledName(typeid(e).name()));
        EXPECT_STREQ("command postconf -d exited with 3", e.what());
    }
}

TEST(Traceable, WhatFormatsAnewAndLeavesUnboundPlaceholdersEmpty) {
    Failure e = makeFailure("%1%-%2%");
    e % "a";
    EXPECT_STREQ("a-", e.what());
    // Binding after a call to what() must still take effect: the text goes from "a-" to "a-b", so
    // the earlier result may not be cached for good.
    e % "b";
    EXPECT_STREQ("a-b", e.what());
}

TEST(Traceable, IdentifiersFollowTheTemplateAndDiffer) {
    // regex_match needs the whole identifier to fit, so extra characters at either end fail too,
    // as do capital hex digits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-8[0-9a-f]{3}-[0-9a-f]{12}");
    const Failure first = makeFailure("one");
    const Failure second = makeFailure("two");
    EXPECT_TRUE(std::regex_match(first.identifier(), form)) << first.identifier();
    EXPECT_TRUE(std::regex_match(second.identifier(), form)) << second.identifier();
    EXPECT_NE(first.identifier(), second.identifier());
}

TEST(Traceable, CloneCopiesEverythingAndOwnsItsIncludedException) {
    halvo::ExTraceable cause("Cause", "disk %1% full", 7);
    cause % "sda";
    // Held on the heap so that it can be destroyed before the clone is examined.
    auto original = std::make_unique<Failure>(makeFailure("run %1%", &cause));
    *original % "postmap";
    std::unique_ptr<halvo::ExTraceable> clone(original->clone());
    // Copied out now, since the original is gone when the comparison is made.
    const std::string identifier = original->identifier();
    // From here on, anything the clone still shared with the original would dangle.
    original.reset();

    // Must be an ASSERT: it ends the test on a wrong type, before the static_cast below would be
    // undefined.
    ASSERT_EQ(typeid(Failure), typeid(*clone));
    const Failure& copy = static_cast<const Failure&>(*clone);
    EXPECT_STREQ("run postmap", copy.what());
    EXPECT_EQ(identifier, copy.identifier());
    EXPECT_EQ(30, copy.attribute());
    EXPECT_EQ("void halvo::ExecCmd::reportError() const", copy.function());
    EXPECT_EQ("ExecCmd", copy.file());
    EXPECT_EQ(64, copy.line());
    // Stops the test on null, because the checks that follow dereference the pointer.
    ASSERT_NE(nullptr, copy.included());
    EXPECT_EQ(typeid(halvo::ExTraceable), typeid(*copy.included()));
    EXPECT_STREQ("disk sda full", copy.included()->what());
    EXPECT_EQ("Cause", copy.included()->tag());
    // A copied exception keeps the identifier of its source, whereas separately built ones differ.
    EXPECT_EQ(cause.identifier(), copy.included()->identifier());
}

// Writes each visited part as one line.
class RecordingVisitor : public halvo::ExVisitor {
public:
    std::vector<std::string> parts;
    void visitTag(const std::string& s) override { parts.push_back("tag " + s); }
    void visitIdentifier(const std::string& s) override { parts.push_back("id " + s); }
    void visitMessage(const std::string& s) override { parts.push_back("message " + s); }
    void visitFunction(const std::string& s) override { parts.push_back("function " + s); }
    void visitFile(const std::string& s) override { parts.push_back("file " + s); }
    void visitLine(int n) override { parts.push_back("line " + std::to_string(n)); }
    // Carries no value; it marks where the parts of the next nested exception begin.
    void visitIncludedStart() override { parts.push_back("included"); }
    void visitAttribute(int n) override { parts.push_back("attribute " + std::to_string(n)); }
};

// Builds a chain of three, outer to middle to inner, with a different class at each level. The two
// nested ones were given no function, file or line, and the expected list has no such entries for
// them. A level's message comes before the marker that opens the next level.
TEST(Traceable, VisitorReceivesThePartsInOrder) {
    halvo::ExTraceable inner("Inner", "inner %1%", 5);
    inner % 1;
    halvo::ExTaggedIncludable middle("Middle", "middle", 6, &inner);
    Failure outer = makeFailure("outer %1%", &middle);
    outer % 2;
    const Failure alone = makeFailure("alone");

    RecordingVisitor visitor;
    alone.accept(visitor);
    EXPECT_EQ((std::vector<std::string>{
                  "function void halvo::ExecCmd::reportError() const", "file ExecCmd", "line 64",
                  "tag ExecCmd::ExFailed", "id " + alone.identifier(), "attribute 30",
                  "message alone"}),
              visitor.parts);

    // The visitor appends to one list, so the parts of the first visit must be dropped before the
    // second.
    visitor.parts.clear();
    outer.accept(visitor);
    EXPECT_EQ((std::vector<std::string>{
                  "function void halvo::ExecCmd::reportError() const", "file ExecCmd", "line 64",
                  "tag ExecCmd::ExFailed", "id " + outer.identifier(), "attribute 30",
                  "message outer 2", "included", "tag Middle", "id " + middle.identifier(),
                  "attribute 6", "message middle", "included", "tag Inner",
                  "id " + inner.identifier(), "attribute 5", "message inner 1"}),
              visitor.parts);
}

}  // namespace
