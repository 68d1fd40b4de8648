#ifndef HALVO_TOOLS_MXREBUILD_RESTORE_SERVERSETTINGS_H
#define HALVO_TOOLS_MXREBUILD_RESTORE_SERVERSETTINGS_H

// Readers of the mail server settings in the panel's database: the misc
// table (param, val) and the mailServer section of service node 1 in
// ServiceNodeConfiguration (name, value). The setting name goes into the
// statement escaped. Each reader takes the first row; rows have no fixed
// order, so a setting stored twice gives either value.
//
// miscValue and serviceNodeValue give a null Field when there is no row
// and leave with halvo::mysql::mError on a database failure. The OrNull
// forms and the flags turn that failure into the warning "Warning: MySQL
// Error on Mail Authentication Type query: <message>, ignored" and give a
// null Field, respectively the fallback; a flag is true when the value is
// "true", its fallback when there is no row.

#include <string>

#include "tools/mxrebuild/mysql/cpp_mysql.h"

namespace halvo {
namespace mail {
namespace restore {

mysql::Field miscValue(mysql::Connection& connection, const std::string& name);
mysql::Field miscValueOrNull(mysql::Connection& connection, const std::string& name);
bool miscFlag(mysql::Connection& connection, const std::string& name, bool fallback);

mysql::Field serviceNodeValue(mysql::Connection& connection, const std::string& name);
mysql::Field serviceNodeValueOrNull(mysql::Connection& connection, const std::string& name);
bool serviceNodeFlag(mysql::Connection& connection, const std::string& name, bool fallback);

}  // namespace restore
}  // namespace mail
}  // namespace halvo

#endif
