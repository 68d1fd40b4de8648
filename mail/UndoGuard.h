#ifndef HALVO_MAIL_UNDOGUARD_H
#define HALVO_MAIL_UNDOGUARD_H

// Undo of a table change that succeeded, run only when the guarded operation
// fails: the guard's destructor runs the undo while an exception that began
// after the guard was made propagates, and does nothing on a normal end. A
// failing undo never leaves the destructor: it writes the restore message
// naming the table to the process-wide error stream and is swallowed, so the
// exception that was propagating goes on unchanged; an undo that ends the
// program (halvo::FatalExit) ends it there. Guards are destroyed
// newest first, so the armed undos of one operation run in that order.

#include <exception>
#include <functional>
#include <string>

#include "foundation/errors/ErrorStream.h"
#include "foundation/errors/FatalExit.h"

namespace halvo {
namespace mail {

// "CRITICAL ERROR: Unable to properly restore <label> used by Halvo. ..."
// followed by a line feed and a flush, on halvo::utilityErrorStream.
void writeRestoreMessage(const std::string& tableLabel);

extern const char kVirtualDomainsLabel[];
extern const char kVirtualAliasesLabel[];
extern const char kVirtualMailboxesLabel[];

class UndoGuard {
public:
    UndoGuard(const std::string& tableLabel, std::function<void()> undo)
        : label_(tableLabel), undo_(std::move(undo)), exceptionsAtStart_(std::uncaught_exceptions())
    {
    }

    ~UndoGuard()
    {
        if (std::uncaught_exceptions() <= exceptionsAtStart_ || !undo_)
            return;
        try {
            undo_();
        } catch (const FatalExit& fatal) {
            // It cannot travel on from here, while another exception
            // unwinds: the program ends at once, as the undo asked.
            endProgramNow(fatal);
        } catch (...) {
            try {
                writeRestoreMessage(label_);
            } catch (...) {
            }
        }
    }

    UndoGuard(const UndoGuard&) = delete;
    UndoGuard& operator=(const UndoGuard&) = delete;

private:
    std::string label_;
    std::function<void()> undo_;
    int exceptionsAtStart_;
};

}  // namespace mail
}  // namespace halvo

#endif
