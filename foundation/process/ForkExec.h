#ifndef HALVO_FOUNDATION_PROCESS_FORKEXEC_H
#define HALVO_FOUNDATION_PROCESS_FORKEXEC_H

// Running one program to completion with its standard input fed from a text
// and its standard output and error collected into texts (the layer under
// halvo::ExecCmd).
//
// The program is started with execvp (a name without "/" is looked up in
// PATH) and an argument vector ending with a null entry. A child that needs
// no user switch is started by posix_spawn (Spawn.h), and by fork when that
// start fails, so that the failure is reported as below. In the child the
// three given descriptors become its standard streams, every other descriptor
// is closed, it switches to the run-as user when one is given (not "root"),
// and the environment map is set on top of the inherited environment, in name
// order. A failure in the child never returns into the caller's code: a
// failure to start the program prints "forkExecvPipes: execv() failed: " with
// the system's text through the error routine (on stderr, then on stdout) and
// ends the child with status 1; an exception while the child sets itself up
// (a stream that cannot be placed, a failing setenv) prints its fatal-error
// line ("Fatal error: <type>(<what()>)", as the main routine would) on stderr
// and stdout and ends the child with _exit(1); a run-as user that does not
// exist, or a switch that fails, ends the child with status 1 after the
// procedural library's message ("User popuser not found"...). The caller
// sees all of these as the exit code 1 with the message in the collected
// texts.
//
// Failures in the caller: fork() raises halvo::SystemError
// "forkExecvPipes: fork() failed"; a failed wait for the pipes' readiness
// raises "forkExecvGetOutErr: select() failed" (the wait is poll(), so that
// descriptors above FD_SETSIZE work), a failed read "readToString failed", a
// failed write "writeToString failed"; a pipe that cannot be made
// or set non-blocking ends the whole process with status 1 after
// "forkExecvGetOutErr: pipe() failed" or "forkExecvGetOutErr:
// fcntl(O_NONBLOCK) failed". When an exception leaves forkExecvGetOutErr after
// the start, our pipe ends are closed and the child is reaped before it
// travels on. Every system call is repeated while it fails with EINTR.
//
// A child that stops reading its input (closes it or ends) is no failure:
// the write fails with EPIPE, the rest of the input is dropped, and the
// child's exit code and output decide. SIGPIPE is blocked only for the time
// of each write to the child, so it never ends the caller, and the child
// starts with the caller's signal mask and dispositions. SIGCHLD is left
// alone: a caller whose SIGCHLD handler reaps every child makes the wait
// fail (exit code -1).

#include <sys/types.h>

#include <map>
#include <string>

namespace halvo {

// Variables the child gets on top of the inherited environment, by name.
using EnvironmentMap = std::map<std::string, std::string>;

// Starts program in a child whose standard streams are the three descriptors
// (-1: /dev/null; a descriptor is closed in the child once placed; the same
// descriptor may serve two streams) and returns its process id without
// waiting.
pid_t forkExecvPipes(int stdinDescriptor, int stdoutDescriptor, int stderrDescriptor,
                     const std::string& program, char* const arguments[], const std::string& user,
                     const EnvironmentMap& environment);

// Runs program through three non-blocking pipes serviced by one polling loop
// until the child has closed both outputs, then reaps it. stdinText is
// consumed: what was written is removed from it (all of it, unless the child
// stopped reading). The outputs are appended to stdoutText and stderrText.
// Returns the exit code, or -1 when a signal ended the child or the wait
// failed. An empty stdinText gives the child end of file at once.
int forkExecvGetOutErr(std::string& stdinText, std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[],
                       const std::string& user, const EnvironmentMap& environment);
// The same with an empty input text.
int forkExecvGetOutErr(std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[],
                       const std::string& user, const EnvironmentMap& environment);
// The same with no extra environment.
int forkExecvGetOutErr(std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[],
                       const std::string& user);
// The same as the calling user.
int forkExecvGetOutErr(std::string& stdoutText, std::string& stderrText,
                       const std::string& program, char* const arguments[]);
// The same with the standard error collected and dropped.
int forkExecvGetOutErr(std::string& stdoutText, const std::string& program,
                       char* const arguments[]);

// Puts descriptor onto target and returns dup2's result (-1 on failure), the
// descriptor itself being closed; a descriptor that already is the target is
// returned unchanged and stays open. -1 stands for a fresh "/dev/null" opened
// for reading and writing; when it cannot be opened, halvo::SystemError
// "dup2Custom failed".
int dup2Custom(int descriptor, int target);

// Writes as much of text as the non-blocking descriptor takes and removes the
// written part from it; returns when the text is empty or the descriptor
// would block. A reader that has gone (EPIPE) takes nothing more: the text is
// emptied. Other failures: halvo::SystemError "writeToString failed".
void writeToString(int descriptor, std::string& text);

// Appends what the non-blocking descriptor has to give. Returns true when it
// may have more later, false at end of file. Failure: halvo::SystemError
// "readToString failed".
bool readToString(int descriptor, std::string& text);

}  // namespace halvo

#endif
