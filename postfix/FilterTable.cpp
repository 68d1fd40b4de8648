#include "postfix/FilterTable.h"

#include "foundation/process/Pipe.h"
#include "postfix/PostmapRun.h"

namespace halvo {
namespace mail {
namespace postfix {

using process::CommandSpec;
using process::Pipe;

namespace detail {

void dumpTable(const std::string& tableSpec, const process::ChunkReader& reader)
{
    Pipe pipe(CommandSpec(kPostmapPath, "-s", tableSpec));
    pipe.stdinMode = process::STREAM_DEVNULL;
    pipe.stdoutMode = process::STREAM_PIPE;
    pipe.stdoutReader = reader;
    runRequiringSuccess(pipe);
}

}  // namespace detail

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
