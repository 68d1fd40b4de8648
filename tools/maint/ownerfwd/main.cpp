// ownerfwd: points the administrative mail aliases at the panel
// administrator's address, given as the argument or read from the panel
// database.
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors/ErrorStream.h"
#include "foundation/errors/FatalExit.h"
#include "foundation/errors/FatalReport.h"
#include "foundation/names/MailNames.h"
#include "foundation/syslib/panel_db.h"
#include "mail/MailTables.h"
#include "postfix/Postmap.h"

namespace {

const char* const kAdminAliases[] = {"mailer-daemon", "postmaster", "root",   "anonymous",
                                     "drweb-daemon",  "drweb",      "kluser", "mailman"};

[[noreturn]] void printUsage()
{
    std::cerr << "Usage: ownerfwd [<admin_email>]\n"
                 "If <admin_email> was not defined value from database was used\n";
    halvo::endProgram(1);
}

// The address passes the names unit's e-mail check (its domain part in
// ASCII form), from the argument and from the database alike: it becomes the
// value of eight records.
int updateAdminAliases(int argc, char** argv)
{
    std::string address;
    if (argc > 1) {
        if (argv[1][0] == '\0')
            printUsage();
        address = halvo::names::checkedEmailAddress(argv[1]);
    } else {
        const char* stored = panel_db_query_value("SELECT val FROM misc WHERE param='admin_email'", nullptr);
        if (stored == nullptr)
            throw std::out_of_range("Unable to get admin e-mail address from database");
        if (stored[0] == '\0') {
            halvo::utilityErrorStream << "Warning : admin_email is not defined yet\n" << std::flush;
            return 0;
        }
        address = halvo::names::checkedEmailAddress(stored);
    }

    std::vector<std::pair<std::string, std::string>> records;
    for (const char* alias : kAdminAliases)
        records.emplace_back(alias, address);
    halvo::mail::postfix::postmapAddIncremental(halvo::mail::kAliasesTable, records.begin(), records.end());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return halvo::runMain(updateAdminAliases, argc, argv);
}
