/*
 * Builds a null-terminated argument vector, runs it through forkExecvGetOutErr and turns the
 * outcome into an exit code, an exception or a text. Both run and runAndCheck go through the
 * virtual execute, which stores the results that the reporting methods read, so those describe a
 * run only after it has ended.
 */
#include "foundation/process/ExecCmd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <boost/format.hpp>

#include "foundation/errors/Traceable.h"
#include "foundation/syslib/shell_quote.h"

namespace halvo {

namespace {

char* copyText(const std::string& text) {
    // The copy ends at the first NUL byte of the text, since strdup takes a C string.
    char* copy = ::strdup(text.c_str());
    if (copy == nullptr)
        throw std::bad_alloc();
    return copy;
}

// "<label> is\n<text>" ending with a line feed; nothing for an empty text.
std::string reportSection(const char* label, const std::string& text) {
    if (text.empty())
        return std::string();
    const char* ending = text.back() == '\n' ? "" : "\n";
    return (boost::format("%1% is\n%2%%3%") % label % text % ending).str();
}

std::string outputParagraph(const char* stream, const std::string& text) {
    if (text.empty())
        return std::string(" \nNo output on ") + stream + " were performed by the utility";
    return std::string(" \nThe output on ") + stream + " was: \n" + text;
}

}  // namespace

CmdLine::~CmdLine() {}

bool ExecCmd::Failed = false;

ExecCmd::ExecCmd(const std::string& program)
    : program_(program), started_(false), finished_(false), savedErrno_(0), exitCode_(-1) {
    arguments_.push_back(copyText(program));
    // The vector ends with a null from the start; addArgument, execute and commandText rely on it.
    arguments_.push_back(nullptr);
}

ExecCmd::~ExecCmd() {
    // The closing null needs no check, because free ignores it.
    for (char* argument : arguments_)
        std::free(argument);
}

ExecCmd& ExecCmd::addArgument(const std::string& argument) {
    // Room first, so that a failed allocation leaves the vector as it was.
    arguments_.reserve(arguments_.size() + 1);
    // The copy takes the place of the closing null: {"ls", null} becomes {"ls", "-l", null}. If
    // the copy fails, the old null is still there.
    arguments_.back() = copyText(argument);
    arguments_.push_back(nullptr);
    return *this;
}

void ExecCmd::setEnvironment(const std::string& name, const std::string& value) {
    environment_[name] = value;
}

int ExecCmd::runAndCheck() {
    if (execute() != 0)
        reportError();
    return 0;
}

int ExecCmd::run() {
    return execute();
}

int ExecCmd::execute() {
    started_ = true;
    std::string input = stdinText_;
    // The call erases from input what it writes, hence the copy. If it throws, exitCode_,
    // savedErrno_ and finished_ keep their earlier values, while started_ is already true.
    exitCode_ = forkExecvGetOutErr(input, stdoutText_, stderrText_, program_, arguments_.data(),
                                   runAsUser_, environment_);
    savedErrno_ = errno;
    finished_ = true;
    return exitCode_;
}

void ExecCmd::reportError() const {
    // The % chain binds tighter than throw, so the exception is thrown with its five values filled
    // in.
    throw Exc<&ExecCmd::Failed>("ExecCmd::ExFailed",
                                "Execution of %1% failed with return code %2%.\n%3%%4%%5%", 30,
                                "void halvo::ExecCmd::reportError() const", "ExecCmd", 64)
        % commandText() % exitCode_ % reportSection("Stdin", stdinText_)
        % reportSection("Stdout", stdoutText_) % reportSection("Stderr", stderrText_);
}

std::string ExecCmd::commandText() const {
    std::string text;
    // Stops at the closing null, which is not part of the command.
    for (size_t i = 0; arguments_[i] != nullptr; ++i) {
        if (i > 0)
            text += ' ';
        const std::string quoted = shellQuote(arguments_[i]);
        text += quoted.empty() ? "''" : quoted;
    }
    return text;
}

std::string ExecCmd::outputSummary() const {
    return "The return code was " + std::to_string(exitCode_) +
           outputParagraph("STDOUT", stdoutText_) + outputParagraph("STDERR", stderrText_);
}

}  // namespace halvo
