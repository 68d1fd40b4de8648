#ifndef HALVO_FOUNDATION_PROCESS_EXECCMD_H
#define HALVO_FOUNDATION_PROCESS_EXECCMD_H

// One command run to completion with its output kept in memory:
//     halvo::ExecCmd postconf("/usr/sbin/postconf");
//     postconf.addArgument("-d").addArgument("-h").addArgument("mail_version");
//     postconf.runAndCheck();             // throws unless the exit code is 0
//     const std::string& version = postconf.stdoutText();  // "3.7.11\n"
//
// The program, its arguments, extra environment variables, the text for its
// standard input and the user to run as are set on the object; a run
// (forkExecvGetOutErr, ForkExec.h, whose header tells how the child is set up
// and what each failure raises) feeds the input, appends the outputs to the
// captured texts and keeps the exit code (-1 when the program did not end
// normally). A failure to start the program, or to switch to the user, shows
// as exit code 1 with the reason in the captured texts.
//
// runAndCheck raises halvo::Exc<&halvo::ExecCmd::Failed> for any exit code
// but 0. Its what() is "Execution of <commandText()> failed with return code
// <code>.\n" followed by a section for each non-empty text among the input,
// the output and the error output: "Stdin is\n", "Stdout is\n" or "Stderr
// is\n", then the text, ending with a line feed. The main routine reports it
// as "Fatal error: halvo::Exc<&halvo::ExecCmd::Failed>(<what()>)".

#include <string>
#include <vector>

#include "foundation/process/ForkExec.h"

namespace halvo {

// A command line that arguments and environment variables are added to.
class CmdLine {
public:
    virtual ~CmdLine();
    virtual CmdLine& addArgument(const std::string& argument) = 0;
    virtual void setEnvironment(const std::string& name, const std::string& value) = 0;
};

class ExecCmd : public CmdLine {
public:
    // The address of this flag tags the command-failure exception.
    static bool Failed;

    // The argument vector starts as the program alone.
    explicit ExecCmd(const std::string& program);
    ~ExecCmd() override;

    // The argument vector owns its texts.
    ExecCmd(const ExecCmd&) = delete;
    ExecCmd& operator=(const ExecCmd&) = delete;

    // Appends a copy of the argument; returns the command itself.
    ExecCmd& addArgument(const std::string& argument) override;
    // Sets a variable for the child, replacing an earlier value of the name.
    void setEnvironment(const std::string& name, const std::string& value) override;

    // Runs the command; raises the command-failure exception (reportError)
    // when the exit code is not 0, else returns 0.
    virtual int runAndCheck();
    // Runs the command; returns its exit code.
    virtual int run();
    // The run itself: feeds a copy of the input text (the command keeps its
    // own for the next run), appends the outputs to the captured texts, keeps
    // the exit code and errno; returns the exit code.
    virtual int execute();

    // Raises halvo::Exc<&halvo::ExecCmd::Failed> for the last run.
    [[noreturn]] void reportError() const;
    // The argument vector, each entry shell-quoted ("''" for an empty one),
    // joined by blanks.
    std::string commandText() const;
    // "The return code was <code> " and a paragraph on each output.
    std::string outputSummary() const;

    void setStdinText(const std::string& text) { stdinText_ = text; }
    // Empty (the default) or "root": the calling user.
    void setRunAsUser(const std::string& user) { runAsUser_ = user; }

    const std::string& stdoutText() const { return stdoutText_; }
    const std::string& stderrText() const { return stderrText_; }
    // Defined once a run has finished.
    int exitCode() const { return exitCode_; }
    // errno right after the last run.
    int savedErrno() const { return savedErrno_; }
    bool started() const { return started_; }
    bool finished() const { return finished_; }

private:
    // Owned copies (malloc), ending with one null entry.
    std::vector<char*> arguments_;
    std::string program_;
    std::string stdinText_;
    EnvironmentMap environment_;
    std::string stdoutText_;
    std::string stderrText_;
    bool started_;
    bool finished_;
    int savedErrno_;
    int exitCode_;
    std::string runAsUser_;
};

}  // namespace halvo

#endif
