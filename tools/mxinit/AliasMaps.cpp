/*
 * Finds the alias map entries that Postfix keeps in an index file and has postalias rebuild them.
 * reindexAliasMaps reads one parameter and passes its entries to AliasMapChecker, whose checkEntry
 * chooses by map type; a chosen entry goes first through touchFile and then through runPostalias.
 * The first postalias run that fails throws, so the entries after it are not handled.
 */
#include "tools/mxinit/AliasMaps.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "foundation/errors/SystemError.h"
#include "foundation/process/Pipe.h"
#include "foundation/syslib/fs_util.h"
#include "mail/MailTables.h"
#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

const char kPostaliasPath[] = "/usr/sbin/postalias";

// Makes the text file when it is missing; a failure shows in postalias.
void touchFile(const std::string& path)
{
    // Without O_TRUNC an existing alias file keeps its text; the descriptor is closed with nothing
    // written.
    const int descriptor = open_creating(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (descriptor >= 0)
        ::close(descriptor);
}

void runPostalias(const std::string& entry)
{
    process::CommandSpec command(kPostaliasPath);
    std::vector<std::string> words;
    boost::algorithm::split(words, entry, boost::algorithm::is_any_of(" "), boost::algorithm::token_compress_on);
    // Even with token_compress_on, split gives an empty word for a blank at either end, which
    // would reach postalias as an empty argument.
    for (const std::string& word : words)
        if (!word.empty())
            command.arguments.push_back(word);
    process::Pipe pipe(command);
    pipe.stdinMode = process::STREAM_DEVNULL;
    const int32_t status = pipe.launch();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw SystemError("unable to re-index system alias map", errno);
}

}  // namespace

AliasMapChecker::AliasMapChecker(const std::string& defaultType)
    : defaultType_(defaultType), indexedTypes_{"hash", "btree", "dbm", "sdbm", "cdb"}
{
}

bool AliasMapChecker::checkEntry(const std::string& entry)
{
    if (entry == kAliasesTable)
        return true;
    const std::string::size_type colon = entry.find(':');
    // "hash:/etc/aliases" gives type "hash" and path "/etc/aliases"; a bare "/etc/aliases" has no
    // colon, so it takes defaultType_ and is a path as a whole.
    const std::string type = colon == std::string::npos ? defaultType_ : entry.substr(0, colon);
    const std::string path = colon == std::string::npos ? entry : entry.substr(colon + 1);
    if (std::find(indexedTypes_.begin(), indexedTypes_.end(), type) == indexedTypes_.end())
        return true;
    touchFile(path);
    runPostalias(entry);
    return true;
}

void reindexAliasMaps(const std::string& mainCf, const std::string& name, AliasMapChecker& checker)
{
    const std::string value = postconfGet(name, false);
    if (value.empty())
        return;
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, value, boost::algorithm::is_any_of(","));
    for (std::string& piece : pieces) {
        boost::algorithm::trim(piece);
        if (!piece.empty())
            checker.checkEntry(piece);
    }
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
