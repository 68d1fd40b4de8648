#include "postfix/MasterCfModules.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "foundation/errors/FSError.h"
#include "foundation/errors/PostfixErrors.h"
#include "foundation/files/RootOwnedFile.h"
#include "foundation/syslib/kill_seam.h"
#include "foundation/syslib/owned_fd.h"
#include "postfix/MasterCfReader.h"
#include "postfix/MasterCfWriter.h"
#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {

const char kMasterCfDisabledPath[] = "/var/spool/postfix/halvo/master.cf.disabled";

namespace {

MasterCfModules::FileVersion versionOf(const struct stat& info)
{
    MasterCfModules::FileVersion version;
    version.present = true;
    version.device = info.st_dev;
    version.inode = info.st_ino;
    version.size = info.st_size;
    version.modified = info.st_mtim;
    version.changed = info.st_ctim;
    return version;
}

// The version of the file at path now (absent when it cannot be examined,
// which a loaded version never equals); a link at the disabled file's name
// counts as itself, as openRootOwnedFile will refuse it.
MasterCfModules::FileVersion currentVersion(const std::string& path, bool followLink)
{
    struct stat info;
    if ((followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return MasterCfModules::FileVersion();
    return versionOf(info);
}

// The file of fd, which names path, read into a new content; version is
// what identifies it. An empty file has no lines and no services when
// emptyAllowed is set (the disabled file left by its last service).
std::unique_ptr<MasterCfContent> readContent(int fd, const std::string& path, bool emptyAllowed,
                                             MasterCfModules::FileVersion& version)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throw FSError("fstat", path, errno);
    version = versionOf(info);
    std::unique_ptr<MasterCfContent> content(new MasterCfContent());
    if (!(emptyAllowed && S_ISREG(info.st_mode) && info.st_size == 0))
        parseMasterCf(fd, path, *content);
    return content;
}

}  // namespace

bool MasterCfModules::FileVersion::operator==(const FileVersion& other) const
{
    if (present != other.present)
        return false;
    return !present ||
           (device == other.device && inode == other.inode && size == other.size &&
            modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
            changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec);
}

MasterCfModules& MasterCfModules::instance()
{
    // Destroyed at exit: frees the sets and releases held locks, writing
    // nothing.
    static std::unique_ptr<MasterCfModules> configuration;
    if (!configuration)
        configuration.reset(new MasterCfModules());
    return *configuration;
}

MasterCfModules::MasterCfModules()
{
    // main.cf's path is settled first, as for every other postconf user.
    mainCfPath();
    const std::string directory = postconfGet("config_directory", false);
    if (directory.empty())
        throw PostfixConfigurationError("unable to determine Postfix config_directory parameter");
    masterCfPath = directory + "/master.cf";
}

MasterCfModules::~MasterCfModules() = default;

void MasterCfModules::load(bool force)
{
    // The locks of both files, always in this order so that two loaders
    // cannot wait for each other. Taken here, they stay held until save
    // ends, or are released again when this load fails.
    const bool tookLocks = !masterCfLock;
    if (tookLocks) {
        masterCfLock.reset(new ScopedFileLock(masterCfPath));
        try {
            disabledLock.reset(new ScopedFileLock(kMasterCfDisabledPath));
        } catch (...) {
            masterCfLock.reset();
            throw;
        }
    }
    struct LockRelease {
        MasterCfModules& modules;
        bool armed;
        ~LockRelease()
        {
            if (armed) {
                modules.disabledLock.reset();
                modules.masterCfLock.reset();
            }
        }
    } release{*this, tookLocks};

    // What this instance read is still what the files hold: another writer
    // (postconf -M -e, another of our programs between two cycles of this
    // one) replaces a file by a rename or changes its times.
    if (enabled && !force && currentVersion(masterCfPath, true) == enabledVersion &&
        currentVersion(kMasterCfDisabledPath, false) == disabledVersion) {
        release.armed = false;
        return;
    }

    // Both files are read before either set is replaced, so that a failure
    // of one leaves the configuration as it was. The disabled file decides
    // what root puts into master.cf, and its directory is postfix's: it is
    // taken only as a file that root alone could have written.
    FileVersion newEnabledVersion;
    std::unique_ptr<MasterCfContent> newEnabled;
    {
        const OwnedFd file(::open(masterCfPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (!file.ok())
            throw PostfixConfigurationError("unable to open " + masterCfPath);
        newEnabled = readContent(file.get(), masterCfPath, false, newEnabledVersion);
    }
    // Without a disabled file there is no disabled set: one kept from before
    // would bring back the unsaved changes that a new reading discards.
    FileVersion newDisabledVersion;
    std::unique_ptr<MasterCfContent> newDisabled;
    const OwnedFd disabledFile = openRootOwnedFile(kMasterCfDisabledPath);
    if (disabledFile.ok())
        newDisabled = readContent(disabledFile.get(), kMasterCfDisabledPath, true, newDisabledVersion);

    enabled = std::move(newEnabled);
    disabled = std::move(newDisabled);
    enabledVersion = newEnabledVersion;
    disabledVersion = newDisabledVersion;
    enabledDirty = false;
    disabledDirty = false;
    disabledGained = false;
    release.armed = false;
}

bool MasterCfModules::save(bool force)
{
    checkLoaded();
    struct LockRelease {
        MasterCfModules& modules;
        ~LockRelease()
        {
            modules.disabledLock.reset();
            modules.masterCfLock.reset();
        }
    } release{*this};

    // After each write the file holds what this instance holds: its new
    // version is taken while the lock is still held.
    bool written = false;
    const auto writeEnabled = [&] {
        if (!(enabledDirty || force))
            return;
        write(masterCfPath, *enabled, masterCfLock);
        enabledVersion = currentVersion(masterCfPath, true);
        enabledDirty = false;
        written = true;
    };
    const auto writeDisabled = [&] {
        if (!(disabled && (disabledDirty || force)))
            return;
        write(kMasterCfDisabledPath, *disabled, disabledLock);
        disabledVersion = currentVersion(kMasterCfDisabledPath, false);
        disabledDirty = false;
        disabledGained = false;
    };
    // A service that moves is written first into the file that gains it,
    // so that a failure or a kill between the two writes leaves it in both
    // files, never in neither: a stop writes the disabled file first.
    if (disabledGained) {
        writeDisabled();
        kill_seam_step();
        writeEnabled();
    } else {
        writeEnabled();
        kill_seam_step();
        writeDisabled();
    }
    return written;
}

bool MasterCfModules::hasModule(const std::string& name, ModuleType type, boost::logic::tribool where) const
{
    checkLoaded();
    const MasterCfKey key(name, type);
    const bool inEnabled = enabled->modules.count(key) != 0;
    const bool inDisabled = disabled && disabled->modules.count(key) != 0;
    if (boost::logic::indeterminate(where))
        return inEnabled || inDisabled;
    return where ? inEnabled : inDisabled;
}

const MasterCfModule& MasterCfModules::getModule(const std::string& name, ModuleType type,
                                                 boost::logic::tribool where) const
{
    checkLoaded();
    const bool fromEnabled = boost::logic::indeterminate(where) ? hasModule(name, type, true) : bool(where);
    if (fromEnabled)
        return enabled->findModule(name, type).first;
    if (!disabled)
        throw std::out_of_range("no such module " + name);
    return disabled->findModule(name, type).first;
}

void MasterCfModules::enableModule(const std::string& name, ModuleType type)
{
    checkLoaded();
    if (hasModule(name, type, true))
        return;
    if (!hasModule(name, type, false))
        throw std::out_of_range("no such module " + name);
    const auto entry = disabled->findModule(name, type);
    enabled->appendModule(entry.first, entry.second);
    disabled->removeModule(name, type);
    enabledDirty = true;
    disabledDirty = true;
}

void MasterCfModules::disableModule(const std::string& name, ModuleType type)
{
    checkLoaded();
    if (!hasModule(name, type, true))
        return;
    const auto entry = enabled->findModule(name, type);
    disabledSet().appendModule(entry.first, entry.second);
    enabled->removeModule(name, type);
    enabledDirty = true;
    disabledDirty = true;
    disabledGained = true;
}

void MasterCfModules::setModule(const MasterCfModule& record, bool enabledService)
{
    checkLoaded();
    const std::string line = masterCfServiceLine(record);
    if (enabledService) {
        enabled->insertModule(record, line);
        enabledDirty = true;
        if (disabled && disabled->removeModule(record.name, record.type))
            disabledDirty = true;
    } else {
        disabledSet().insertModule(record, line);
        disabledDirty = true;
        disabledGained = true;
        if (enabled->removeModule(record.name, record.type))
            enabledDirty = true;
    }
}

void MasterCfModules::removeModule(const std::string& name, ModuleType type)
{
    checkLoaded();
    if (enabled->removeModule(name, type))
        enabledDirty = true;
    if (disabled && disabled->removeModule(name, type))
        disabledDirty = true;
}

const MasterCfContent& MasterCfModules::enabledModules() const
{
    checkLoaded();
    return *enabled;
}

void MasterCfModules::checkLoaded() const
{
    if (!enabled)
        throw std::logic_error("modules configuration isn't loaded yet");
}

MasterCfContent& MasterCfModules::disabledSet()
{
    if (!disabled)
        disabled.reset(new MasterCfContent());
    return *disabled;
}

void MasterCfModules::write(const std::string& path, const MasterCfContent& content,
                            const std::unique_ptr<ScopedFileLock>& heldLock)
{
    if (heldLock)
        writeMasterCfHoldingLock(path, content);
    else
        writeMasterCf(path, content);
}

void switchModule(MasterCfModules& modules, const MasterCfModule& record, bool on)
{
    if (!on)
        modules.disableModule(record.name, record.type);
    else if (modules.hasModule(record.name, record.type, boost::logic::indeterminate))
        modules.enableModule(record.name, record.type);
    else
        modules.setModule(record, true);
}

namespace {

bool isLocalType(ModuleType type)
{
    return type == MODULE_UNIX || type == MODULE_FIFO || type == MODULE_UNIX_DGRAM;
}

void removeLocalTwins(MasterCfModules& modules, const MasterCfModule& record)
{
    if (!isLocalType(record.type))
        return;
    for (const ModuleType other : {MODULE_UNIX, MODULE_FIFO, MODULE_UNIX_DGRAM})
        if (other != record.type && modules.hasModule(record.name, other, boost::logic::indeterminate))
            modules.removeModule(record.name, other);
}

}  // namespace

void replaceModule(MasterCfModules& modules, const MasterCfModule& record)
{
    modules.setModule(record, true);
    removeLocalTwins(modules, record);
}

void ensureModule(MasterCfModules& modules, const MasterCfModule& record)
{
    switchModule(modules, record, true);
    removeLocalTwins(modules, record);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
