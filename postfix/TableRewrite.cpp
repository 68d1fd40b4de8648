#include "postfix/TableRewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

#include "foundation/errors/FSError.h"
#include "foundation/errors/PostfixErrors.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/FileLock.h"
#include "foundation/files/FileWriteBuffer.h"
#include "foundation/files/PrivateDirectory.h"
#include "foundation/process/ChildProcess.h"
#include "foundation/process/CommandSpec.h"
#include "foundation/process/Spawn.h"
#include "foundation/syslib/owned_fd.h"
#include "postfix/PostmapRun.h"
#include "postfix/TableText.h"
#include "postfix/TableTextLock.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace detail {

namespace {

// Removes a name, errno kept. A name that another user put in its place
// meanwhile is removed as it is, never followed.
void removeName(const std::string& path)
{
    const int savedErrno = errno;
    ::unlink(path.c_str());
    errno = savedErrno;
}

// Removes a name once the rebuild is over, whatever its outcome.
class NameRemover {
public:
    explicit NameRemover(const std::string& path) : path_(path) {}
    ~NameRemover() { removeName(path_); }

    NameRemover(const NameRemover&) = delete;
    NameRemover& operator=(const NameRemover&) = delete;

private:
    const std::string path_;
};

// The text file's mode once complete: postmap gives a database that it
// creates the mode of its text file.
const mode_t kTextFileMode = 0644;

// The private directory beside a table in which its new database is built
// (PrivateDirectory.h): "<text path>.rebuild.XXXXXX", the caller's alone and
// used through its descriptor, so that no other user can plant or swap a name
// in it while postmap writes there (the maps directory is postfix's), and on
// the table's file system, so that the new database is renamed over the old
// one in one step. Whatever is left in it, and the directory itself, is
// removed when the object ends; the build directories that killed rewrites
// of the table left are removed first (the caller holds the table's lock).
class BuildDirectory : public PrivateDirectory {
public:
    explicit BuildDirectory(const std::string& textPath)
        : PrivateDirectory(textPath + ".rebuild.", "mkdtemp() failed", kRemoveStale)
    {
    }
};

// The text source in the build directory, made through the directory's
// descriptor (exclusively, following no link, mode 0600 while it is
// written), so that it lands in that directory whatever happens to the
// directory's name meanwhile, and given the text file's mode when complete.
// It stays until the build directory is removed.
class BuildText {
public:
    BuildText(const BuildDirectory& build, const std::string& name)
        : path_(build.path() + "/" + name),
          buffer_(createNew(build.descriptor(), name, path_), path_, kBufferSize),
          stream_(&buffer_)
    {
        stream_.exceptions(std::ios::badbit | std::ios::failbit);
    }

    BuildText(const BuildText&) = delete;
    BuildText& operator=(const BuildText&) = delete;

    // Exceptions are on for a bad and a failed state; a failed write
    // raises FSError with the file's path.
    std::ostream& stream() { return stream_; }

    void finish()
    {
        stream_.flush();
        if (::fchmod(buffer_.fd(), kTextFileMode) != 0)
            throw FSError("chmod", path_, errno);
        buffer_.close();
    }

private:
    static const size_t kBufferSize = 65536;

    static int createNew(int directory, const std::string& name, const std::string& path)
    {
        const int descriptor =
            ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0)
            throw FSError("open", path, errno);
        return descriptor;
    }

    const std::string path_;
    FileWriteBuffer buffer_;
    std::ostream stream_;
};

// Puts every file that postmap made in the build directory (all but the
// text file) in place of the table's file of that name. Each must be a
// non-empty regular file; it gets the owner and mode of the file it
// replaces, when that is a regular file with one link (a rewrite in place kept them, and
// the POP-lock map is postfix:popuser 0460), or keeps those postmap gave it
// (the text file's owner and mode), and its data reach the disk before the
// rename, so that Postfix meets the whole old database or the whole new one.
void installDatabases(const BuildDirectory& build, const PathParts& place)
{
    std::vector<std::string> names;
    if (!build.names(names))
        throw FSError("opendir", build.path(), errno);
    const int directory = build.parentDescriptor();
    bool installed = false;
    for (const std::string& name : names) {
        if (name == place.name)
            continue;
        const std::string built = build.path() + "/" + name;
        const std::string target = place.directory + "/" + name;
        const OwnedFd file(::openat(build.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.ok())
            throw FSError("open", built, errno);
        struct stat made;
        if (::fstat(file.get(), &made) != 0)
            throw FSError("stat", built, errno);
        if (!S_ISREG(made.st_mode) || made.st_size == 0)
            throw PostfixConfigurationError("postmap made no database: " + built);
        struct stat old;
        // A second name of some other file, which postfix may have linked
        // there, tells nothing about the table's owner.
        if (::fstatat(directory, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
            old.st_nlink == 1) {
            if (::fchown(file.get(), old.st_uid, old.st_gid) != 0)
                throw FSError("chown", built, errno);
            if (::fchmod(file.get(), old.st_mode & 0777) != 0)
                throw FSError("chmod", built, errno);
        }
        if (::fsync(file.get()) != 0)
            throw FSError("fsync", built, errno);
        if (::renameat(build.descriptor(), name.c_str(), directory, name.c_str()) != 0)
            throw FSError("rename", built, target, errno);
        installed = true;
    }
    if (!installed)
        throw PostfixConfigurationError("postmap made no database: " + build.path());
}

// An anonymous file in memory that takes one output stream of postmap. It
// is read once postmap has ended: unlike a pipe it never fills, so a postmap
// never waits for its reader while another rebuild is waited for.
class OutputFile {
public:
    explicit OutputFile(const char* name) : descriptor_(::memfd_create(name, MFD_CLOEXEC))
    {
        if (!descriptor_.ok())
            throw SystemError("memfd_create", errno);
    }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const { return descriptor_.get(); }

    std::string contents() const
    {
        std::string text;
        char block[4096];
        for (off_t at = 0;;) {
            const ssize_t count = ::pread(descriptor_.get(), block, sizeof block, at);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw SystemError("read", errno);
            if (count == 0)
                return text;
            text.append(block, static_cast<std::size_t>(count));
            at += count;
        }
    }

private:
    OwnedFd descriptor_;
};

// Writes what postmap printed on its standard output to ours, where it went
// when postmap wrote there itself. A failure is ignored, as postmap's own
// write to a closed output would not have failed the rebuild.
void forwardToStandardOutput(const std::string& text)
{
    const int savedErrno = errno;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t count = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    errno = savedErrno;
}

// One started postmap, with its standard input inherited as before and its
// outputs on the given descriptors. The start raises what the child reported
// before its exec (it has been waited for then). A child not waited for when
// the object ends is killed and waited for: its work was in the build
// directory alone, which goes with it.
class PostmapChild {
public:
    PostmapChild(process::CommandSpec command, int standardOutput, int standardError)
    {
        command.stderrMode = standardError;
        // It holds the table's lock with us, as every postmap does.
        command.inheritedDescriptors = heldLockDescriptors();
        child_ = process::startCommand(command, process::STREAM_INHERIT, standardOutput);
        try {
            process::readChildError(*child_);
        } catch (...) {
            reap();
            throw;
        }
    }

    ~PostmapChild()
    {
        if (child_ == nullptr || reaped_)
            return;
        const int savedErrno = errno;
        ::kill(child_->pid, SIGKILL);
        reap();
        errno = savedErrno;
    }

    PostmapChild(const PostmapChild&) = delete;
    PostmapChild& operator=(const PostmapChild&) = delete;

    // The wait status; failures raise what ChildProcess::wait raises.
    int wait()
    {
        const int status = child_->wait();
        reaped_ = true;
        return status;
    }

private:
    void reap() noexcept
    {
        int status = 0;
        process::waitForChild(child_->pid, &status, 0);
        reaped_ = true;
    }

    std::unique_ptr<process::ChildProcess> child_;
    bool reaped_ = false;
};

// One rewrite in its two halves: the text written and postmap started by the
// constructor, the run judged and the databases put in place by install().
// The members end newest first: postmap is stopped before its build
// directory goes.
class TableRebuild {
public:
    TableRebuild(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                 const std::function<void (std::ostream&)>& writeText)
        : textPath_(tableTextPath(tableSpec)),
          place_(textPath_),
          build_(textPath_),
          output_("postmap-output"),
          errors_("postmap-errors")
    {
        {
            BuildText text(build_, place_.name);
            writeText(text.stream());
            text.finish();
        }
        try {
            // postmap works in the build directory, which it enters through
            // our descriptor, on the text named relative to it: a path
            // through the maps directory would reach whatever directory
            // another user put at the build directory's name meanwhile.
            const std::string buildSpec = tableSpec.substr(0, tableSpec.size() - textPath_.size()) + place_.name;
            process::CommandSpec command = repeatedKeys == LAST_OCCURRENCE_WINS
                                               ? process::CommandSpec(kPostmapPath, "-r", buildSpec)
                                               : process::CommandSpec(kPostmapPath, buildSpec);
            command.workingDirectoryDescriptor = build_.descriptor();
            postmap_.reset(new PostmapChild(command, output_.descriptor(), errors_.descriptor()));
        } catch (...) {
            removeName(textPath_);
            throw;
        }
    }

    TableRebuild(const TableRebuild&) = delete;
    TableRebuild& operator=(const TableRebuild&) = delete;

    void install()
    {
        // No text source stays at the table's own name: postmap run there by
        // hand would rebuild the table from a stale text.
        const NameRemover staleText(textPath_);
        const int32_t status = postmap_->wait();
        forwardToStandardOutput(output_.contents());
        requireSuccess(status, errors_.contents());
        installDatabases(build_, place_);
    }

private:
    const std::string textPath_;
    const PathParts place_;
    const BuildDirectory build_;
    const OutputFile output_;
    const OutputFile errors_;
    std::unique_ptr<PostmapChild> postmap_;
};

// The rewrite itself, under the table's lock held by the caller.
void rewriteHoldingLock(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                        const std::function<void (std::ostream&)>& writeText)
{
    TableRebuild(tableSpec, repeatedKeys, writeText).install();
}

}  // namespace

void rewriteWith(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                 const std::function<void (std::ostream&)>& writeText)
{
    const TableTextLock lock(tableSpec);
    rewriteHoldingLock(tableSpec, repeatedKeys, writeText);
}

bool rewriteEmptyIfMissing(const std::string& tableSpec)
{
    const TableTextLock lock(tableSpec);
    if (!tableDatabaseMissing(tableSpec))
        return false;
    rewriteHoldingLock(tableSpec, LAST_OCCURRENCE_WINS, [](std::ostream&) {});
    return true;
}

// A table of the batch, its lock taken first and released last.
struct RewriteBatch::Pending {
    Pending(const std::string& tableSpec, RepeatedKeys repeatedKeys,
            const std::function<void (std::ostream&)>& writeText)
        : tableSpec(tableSpec),
          textPath(tableTextPath(tableSpec)),
          lock(tableSpec),
          rebuild(tableSpec, repeatedKeys, writeText)
    {
    }

    const std::string tableSpec;
    const std::string textPath;
    const TableTextLock lock;
    TableRebuild rebuild;
};

RewriteBatch::RewriteBatch() = default;

RewriteBatch::~RewriteBatch() = default;

void RewriteBatch::add(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                       const std::function<void (std::ostream&)>& writeText)
{
    // The table's lock is held already when an earlier table of the batch
    // has the same text path (another map type): that one is finished
    // first, with those before it.
    const std::string textPath = tableTextPath(tableSpec);
    const bool locked =
        std::any_of(pending_.begin(), pending_.end(),
                    [&textPath](const std::unique_ptr<Pending>& pending) { return pending->textPath == textPath; });
    if (locked)
        install();
    try {
        pending_.push_back(std::unique_ptr<Pending>(new Pending(tableSpec, repeatedKeys, writeText)));
    } catch (...) {
        failedTable_ = tableSpec;
        throw;
    }
}

void RewriteBatch::install()
{
    std::vector<std::unique_ptr<Pending>> started;
    started.swap(pending_);
    for (std::unique_ptr<Pending>& pending : started) {
        try {
            pending->rebuild.install();
        } catch (...) {
            failedTable_ = pending->tableSpec;
            throw;
        }
        pending.reset();
    }
}

}  // namespace detail
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
