/*
 * Checks how text and fatal reports reach the two standard streams, and how stack traces and
 * symbol lines are printed. The fixture swaps the buffers of std::cerr and std::cout for string
 * streams, so its tests can read what was written without touching the real output. The traceback
 * tests use their own string streams and need no fixture. The symbol tests feed fixed backtrace
 * lines to the demangler and compare whole lines.
 */
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/errors/ErrorStream.h"
#include "foundation/errors/FatalReport.h"
#include "foundation/errors/PostfixErrors.h"

namespace {

// Catches what the error stream hands to std::cerr and std::cout.
class StandardStreams : public ::testing::Test {
protected:
    // Passing a new buffer to rdbuf returns the old one, which is kept here for TearDown.
    void SetUp() override {
        savedErr_ = std::cerr.rdbuf(err_.rdbuf());
        savedOut_ = std::cout.rdbuf(out_.rdbuf());
    }
    // The old buffers must go back before err_ and out_ are destroyed; otherwise the global
    // streams would keep pointers into dead buffers.
    void TearDown() override {
        std::cerr.rdbuf(savedErr_);
        std::cout.rdbuf(savedOut_);
    }
    std::string err() const { return err_.str(); }
    std::string out() const { return out_.str(); }

private:
    std::ostringstream err_, out_;
    std::streambuf* savedErr_ = nullptr;
    std::streambuf* savedOut_ = nullptr;
};

TEST_F(StandardStreams, TextReachesStderrAtOnceAndStdoutOnFlush) {
    halvo::utilityErrorStream << "abc";
    EXPECT_EQ("abc", err());
    EXPECT_EQ("", out());
    halvo::utilityErrorStream.flush();
    EXPECT_EQ("abc", out());
    // std::endl adds the newline and flushes, so stdout gains just "de\n" after the "abc" it
    // already holds.
    halvo::utilityErrorStream << "de" << std::endl;
    EXPECT_EQ("abcde\n", err());
    EXPECT_EQ("abcde\n", out()) << "flushed text must not be repeated";
}

// An exception that carries a traceback with nothing left to print.
class TracedError : public std::runtime_error, public halvo::Traceback {
public:
    // A skip of 1000 exceeds the depth of the stack here, so it is lowered to the frame count and
    // the printout is a heading without frames.
    TracedError() : std::runtime_error("traced"), halvo::Traceback(1000) {}
};

TEST_F(StandardStreams, FatalReportNamesTheMostDerivedTypeAndPrintsItsTraceback) {
    halvo::reportFatalError(halvo::mail::postfix::PostfixDatabaseError("no cache"));
    halvo::reportFatalError(std::invalid_argument(""));
    halvo::reportFatalError(TracedError());
    const std::string expected =
        "Fatal error: halvo::mail::postfix::PostfixDatabaseError(no cache)\n"
        "Fatal error: std::invalid_argument()\n"
        "Fatal error: (anonymous namespace)::TracedError(traced)\n"
        "Traceback addresses:\n";
    // An empty message still prints its parentheses, and the traceback heading follows the
    // TracedError line alone. Stdout matches without a flush in this test, so the report must
    // flush the stream itself.
    EXPECT_EQ(expected, err());
    EXPECT_EQ(expected, out());
}

TEST(Traceback, SkipBeyondTheFramesIsLoweredAndPrintsNoFrames) {
    const halvo::Traceback traceback(1000u);
    EXPECT_GT(traceback.frameCount(), 0);
    // The lowered skip equals the frame count, leaving zero frames to print, and the heading then
    // reads "Traceback addresses:" and not "Traceback:".
    EXPECT_EQ(static_cast<unsigned>(traceback.frameCount()), traceback.skipCount());
    std::ostringstream out;
    EXPECT_EQ(&out, &halvo::printTraceback(out, traceback));
    EXPECT_EQ("Traceback addresses:\n", out.str());
}

TEST(Traceback, PrintsOneTabbedSymbolLinePerFrameAfterTheSkipped) {
    const halvo::Traceback traceback(1);
    // The copy must carry the captured frames with it, since its printout is compared with the
    // printout of the source.
    const halvo::Traceback copy(traceback);
    std::ostringstream first, second;
    halvo::printTraceback(first, traceback);
    halvo::printTraceback(second, copy);
    EXPECT_EQ(first.str(), second.str());
    std::istringstream lines(first.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ("Traceback:", line);
    int frames = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ('\t', line.at(0)) << line;
        ++frames;
    }
    // The heading was consumed before the loop, so the count covers frames alone: with a skip of
    // 1, a trace of 12 frames must give 11 lines.
    EXPECT_EQ(traceback.frameCount() - 1, frames);
}

struct SymbolCase {
    const char* line;
    const char* printed;
};

class SymbolLine : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(SymbolLine, DemanglesTheNameBetweenBracketAndPlus) {
    char* buffer = nullptr;
    std::size_t length = 0;
    // Twice with one buffer, as the printer does for its frames.
    EXPECT_EQ(GetParam().printed, halvo::demangleSymbolLine(GetParam().line, buffer, length));
    EXPECT_EQ(GetParam().printed, halvo::demangleSymbolLine(GetParam().line, buffer, length));
    // free accepts null, so this also holds for a line that left the buffer unset.
    std::free(buffer);
}

// Lines without a mangled name between bracket and plus are expected back unchanged. In the last
// line a plus stands before the bracket, so the end of the name has to be sought after the
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Lines, SymbolLine,
    ::testing::Values(
        SymbolCase{"./mxadm(_ZN5halvo7runMainEv+0x1f) [0x55d1]",
                   "./mxadm(halvo::runMain()+0x1f) [0x55d1]"},
        SymbolCase{"/lib/libc.so.6(__libc_start_main+0x85) [0x7f12]",
                   "/lib/libc.so.6(__libc_start_main+0x85) [0x7f12]"},
        SymbolCase{"./mxadm(+0x1234) [0x55d1]", "./mxadm(+0x1234) [0x55d1]"},
        SymbolCase{"./mxadm [0x55d1]", "./mxadm [0x55d1]"},
        SymbolCase{"./mxadm(_ZN5halvo6runMainEv) [0x55d1]",
                   "./mxadm(_ZN5halvo6runMainEv) [0x55d1]"},
        SymbolCase{"x+y(_ZN1a1bEv+0x1)", "x+y(a::b()+0x1)"}));

}  // namespace
