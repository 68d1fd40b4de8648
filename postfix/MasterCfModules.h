#ifndef HALVO_POSTFIX_MASTERCFMODULES_H
#define HALVO_POSTFIX_MASTERCFMODULES_H

// The services of the Postfix master as modules, one configuration per
// process: master.cf (config_directory followed by "/master.cf") holds the
// services that are switched on, kMasterCfDisabledPath those switched off, in
// the same format. A service is switched on or off by moving its entry text
// unchanged from one file to the other; setModule stores a record as its
// service line. Everything else in both files is written back byte for byte.
//
// Callers follow one pattern: instance(), load(false), changes, save(false),
// and reload Postfix only when save returned true (master.cf was written).
//
// Locks: load takes the exclusive locks of master.cf and of the disabled file
// (in this order, the locks writeMasterCf takes for each file) before it
// reads or checks anything, and holds them until save ends, successful or
// not; so two programs, or two cycles of programs, that change services at
// the same time run one after the other and neither loses the other's
// change. Every load(false) of a configuration that is loaded already checks
// whether either file changed since this instance read or wrote it (another
// of our programs between two cycles of this one, or postconf -M -e, which
// takes no lock of ours) and then reads both again, discarding changes not
// saved; otherwise it keeps the sets as they are. A process that only reads
// keeps the locks until it saves or ends. A save without a load before it
// since the last save (the configuration stays loaded) takes each file's lock
// for its write only.
//
// Trust: the disabled file lies in the maps directory, which user postfix
// can write, and root copies its entries into master.cf. It is read only as
// a file that root alone could have written (openRootOwnedFile,
// foundation/files/RootOwnedFile.h): a symbolic link, a file that is not
// regular, not owned by root, with more than one link or writable by group or
// others fails the load with that file-system error, and nothing is changed.
// writeMasterCf writes it as a new root-owned file of mode 0644 renamed into
// place.
//
// An empty disabled file (left when its last service was switched on) holds no
// services; master.cf must hold at least one line.
//
// Failures: every operation but instance and load raises std::logic_error
// "modules configuration isn't loaded yet" before the first successful load;
// getModule of a service that is not where asked and enableModule of a
// service in neither file raise std::out_of_range "no such module <name>".
// The constructor (the first instance()) raises PostfixConfigurationError
// "unable to determine Postfix config_directory parameter" or the error of
// postconf. load raises the errors of parseMasterCf ("unable to open <path>",
// "unable to parse <path>"), of the locks, and those of openRootOwnedFile for
// the disabled file; when it fails, neither set is replaced and the locks
// that it took are released. save raises the errors of writeMasterCf, and a
// file that failed keeps its dirty flag. Changes not saved before the process
// ends are lost.

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>

#include <boost/logic/tribool.hpp>

#include "foundation/files/ScopedFileLock.h"
#include "postfix/MasterCfContent.h"
#include "postfix/MasterCfModule.h"

namespace halvo {
namespace mail {
namespace postfix {

// Where the services that are switched off are kept.
extern const char kMasterCfDisabledPath[];

class MasterCfModules {
public:
    // What tells one version of a file from another: absent, or its device,
    // inode, size and the times of its last change. Writers replace a file by
    // a rename, which gives it a new inode; an edit in place changes its
    // times.
    struct FileVersion {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};

        bool operator==(const FileVersion& other) const;
    };

    // The configuration of the process, constructed by the first call (again
    // by the next call when that failed) and destroyed at exit without
    // writing anything.
    static MasterCfModules& instance();

    ~MasterCfModules();
    MasterCfModules(const MasterCfModules&) = delete;
    MasterCfModules& operator=(const MasterCfModules&) = delete;

    // Takes the locks when they are not held, then reads both files when the
    // configuration is not loaded yet, when either file changed since this
    // instance read or wrote it, or when force is set (each discarding
    // unsaved changes). A missing disabled file gives no disabled set.
    void load(bool force);

    // Writes each set that changed, or every present set when force is set:
    // the disabled file first when it gained a service since the last load
    // or save (a service switched off, or stored there), else master.cf
    // first. A service moved from one file to the other is then in both
    // after a failure or a kill between the two writes, never in neither:
    // it is on then, and the disabled file's copy waits for the next
    // switch-off, which replaces it in its place.
    // true when master.cf was written. Releases the locks that load took.
    bool save(bool force);

    // where: true master.cf only, false the disabled file only,
    // indeterminate master.cf first, then the disabled file. A name present
    // only with another type is not found.
    bool hasModule(const std::string& name, ModuleType type, boost::logic::tribool where) const;

    // The stored record, valid until the sets change.
    const MasterCfModule& getModule(const std::string& name, ModuleType type,
                                    boost::logic::tribool where) const;

    // Moves the service's entry to the end of master.cf (after a blank line
    // when the file ended with a line feed, MasterCfContent::appendModule).
    // When it is in master.cf already nothing changes, also when the
    // disabled file holds a copy too.
    void enableModule(const std::string& name, ModuleType type);

    // Moves the service's entry to the disabled file (to its end, after a
    // blank line when the file ended with a line feed, or in the place of an
    // entry of the same key there). Nothing changes when it is not in
    // master.cf.
    void disableModule(const std::string& name, ModuleType type);

    // Stores record as its service line in master.cf (enabled) or in the
    // disabled file, in the place of an entry of the same key or at the end,
    // and removes the service from the other file.
    void setModule(const MasterCfModule& record, bool enabled);

    // Removes the service from both files; a service that exists nowhere is
    // no error.
    void removeModule(const std::string& name, ModuleType type);

    // The services of master.cf as loaded and changed (the `modules` index
    // walks them in key order).
    const MasterCfContent& enabledModules() const;

    const std::string& masterCfPathName() const { return masterCfPath; }

private:
    MasterCfModules();

    void checkLoaded() const;
    // The disabled set, created empty when absent.
    MasterCfContent& disabledSet();
    // Writes content to path, under the lock held since load when held.
    void write(const std::string& path, const MasterCfContent& content,
               const std::unique_ptr<ScopedFileLock>& heldLock);

    std::unique_ptr<MasterCfContent> enabled;
    std::unique_ptr<MasterCfContent> disabled;
    bool enabledDirty = false;
    bool disabledDirty = false;
    // The disabled set holds a service that the disabled file does not.
    bool disabledGained = false;
    // The versions of the files that the sets were read from or last written
    // to.
    FileVersion enabledVersion;
    FileVersion disabledVersion;
    std::string masterCfPath;
    // Held from load until the end of the next save.
    std::unique_ptr<ScopedFileLock> masterCfLock;
    std::unique_ptr<ScopedFileLock> disabledLock;
};

// Switches a service of the loaded configuration on or off. On: an entry in
// either file moves back into master.cf (enableModule), a service in neither
// is added from record (setModule). Off: disableModule. Nothing is saved.
void switchModule(MasterCfModules& modules, const MasterCfModule& record, bool on);

// Services of the local types (unix, fifo, unix-dgram) are named by their
// socket or fifo below the queue directory, so two of them under one name
// are one service twice: the master runs both (Debian's master.cf declares
// pickup and qmgr as unix, the panel's records as fifo). An inet service
// names a port and lives beside a local one of the same name (smtp inet is
// the SMTP server, smtp unix the client). The two operations below put a
// record in place so that no such twin stays: they remove from both files
// every service of the record's name with another local type (nothing for an
// inet record). Nothing is saved.
//
// replaceModule: setModule(record, true), the twins removed.
void replaceModule(MasterCfModules& modules, const MasterCfModule& record);
// ensureModule: switchModule(modules, record, true), the twins removed; a
// service of the record's key that is there keeps its own entry.
void ensureModule(MasterCfModules& modules, const MasterCfModule& record);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
