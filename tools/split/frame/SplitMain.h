#ifndef HALVO_TOOLS_SPLIT_FRAME_SPLITMAIN_H
#define HALVO_TOOLS_SPLIT_FRAME_SPLITMAIN_H

namespace halvo {
namespace mail {
namespace mxadm_commands {

// The tool's dispatcher: the run of one command, whose result is the exit
// status.
typedef int (*SplitDispatcher)(int argc, char** argv);

// The main routine of every split tool:
//     int main(int argc, char** argv) { return runSplitTool(dispatchDomainCommand, argc, argv); }
// Points the log hooks at syslog (ident "mxadm", LOG_MAIL, LOG_PERROR, so
// log lines also reach stderr) and returns the dispatcher's result. An
// exception that leaves the dispatcher ends the run:
// - halvo::HalvoUtilException: its message and a newline on stdout, then on
//   stderr; no type name, no traceback; status 1;
// - any other standard exception: "Fatal error: <type>(<message>)" and the
//   traceback it carries through the error stream; status 1;
// - anything else: "UNSPECIFIED ERROR OCCURED"; status 2.
int runSplitTool(SplitDispatcher dispatcher, int argc, char** argv);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
