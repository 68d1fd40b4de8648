#include "postfix/MasterCfModules.h"

#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/MasterCfReader.h"
#include "postfix/MasterCfWriter.h"
#include "postfix/Postconf.h"

namespace halvo {
namespace mail {
namespace postfix {

const char kMasterCfDisabledPath[] = "/var/spool/postfix/halvo/master.cf.disabled";

namespace {

std::unique_ptr<MasterCfContent> readContent(const std::string& path)
{
    std::unique_ptr<MasterCfContent> content(new MasterCfContent());
    parseMasterCf(path, *content);
    return content;
}

// The disabled file as read; an empty one has no lines and no services.
std::unique_ptr<MasterCfContent> readDisabledContent()
{
    if (boost::filesystem::is_regular_file(kMasterCfDisabledPath) &&
        boost::filesystem::file_size(kMasterCfDisabledPath) == 0)
        return std::unique_ptr<MasterCfContent>(new MasterCfContent());
    return readContent(kMasterCfDisabledPath);
}

}  // namespace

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
    if (enabled && !force)
        return;

    // The locks of both files, always in this order so that two loaders
    // cannot wait for each other.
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

    try {
        enabled = readContent(masterCfPath);
    } catch (...) {
        if (tookLocks) {
            disabledLock.reset();
            masterCfLock.reset();
        }
        throw;
    }
    // From here the configuration is loaded as read under the locks, which
    // stay held also when the disabled file fails. Without a disabled file
    // there is no disabled set: one kept from before would bring back the
    // unsaved changes that a forced load discards.
    if (boost::filesystem::exists(kMasterCfDisabledPath))
        disabled = readDisabledContent();
    else
        disabled.reset();
    enabledDirty = false;
    disabledDirty = false;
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

    bool written = false;
    if (enabledDirty || force) {
        write(masterCfPath, *enabled, masterCfLock);
        enabledDirty = false;
        written = true;
    }
    if (disabled && (disabledDirty || force)) {
        write(kMasterCfDisabledPath, *disabled, disabledLock);
        disabledDirty = false;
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
    enabled->insertModule(entry.first, entry.second);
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
    disabledSet().insertModule(entry.first, entry.second);
    enabled->removeModule(name, type);
    enabledDirty = true;
    disabledDirty = true;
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
