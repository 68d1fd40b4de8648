// Mail-handler commands: the rows of handlers.db that tell the delivery side
// which program to run on a message, where and for whom. Every library call
// opens handlers.db for itself and logs its own failure; the command turns
// the result into the exit status.
#include "tools/mxadm/MxadmCommands.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>

#include <boost/program_options/value_semantic.hpp>

#include "foundation/errors/ErrorStream.h"
#include "foundation/names/MailNames.h"
#include "mail/handlersdb/handler_record.h"
#include "mail/handlersdb/handlers_db.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MissingMandatoryOption.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

namespace po = boost::program_options;

const char* const handlerTypeNameOption = "handler-type-name";

void declareNameAndType(CommandOptions& options) {
    options.addOption("handler-name", po::value<std::string>(), "handler name", true)
        .addOption("handler-type", po::value<std::string>(),
                   "handler type (global|sender|recipient|sender-domain|recipient-domain)", true)
        .addOption(handlerTypeNameOption, po::value<std::string>(), "handler type name");
}

void declareHook(CommandOptions& options) {
    options.addOption("hook", po::value<std::string>(),
                      "hook point (before-queue|before-local|before-remote)", true);
}

// The library's record has plain char pointers, but it only reads them; the
// texts stay in the parsed options, which outlive every use of the record.
char* optionText(const CommandOptions& options, const std::string& name) {
    return const_cast<char*>(options.get<std::string>(name).c_str());
}

// A reset record with the name, type and queue of the options; no address.
// Names the conversions do not know give the unknown type and queue, which
// go to the library as they are.
handler_record handlerKey(const CommandOptions& options) {
    handler_record record;
    handler_record_init(&record);
    record.type = handler_type_from_name(options.get<std::string>("handler-type").c_str());
    record.name = optionText(options, "handler-name");
    record.queue = handler_queue_from_name(options.get<std::string>("hook").c_str());
    return record;
}

// The text of --handler-type-name, which every type but global needs. Its
// absence is no option error of the parser: it ends the run through main's
// report.
char* handlerTypeName(const CommandOptions& options) {
    if (!options.has(handlerTypeNameOption))
        throw MissingMandatoryOption(handlerTypeNameOption);
    return optionText(options, handlerTypeNameOption);
}

// The priority read the way strtol reads it: leading blanks and a sign, the
// digits up to the first other character, 0 when there are none. A number
// beyond int is held at its end of the range, as strtol holds one at the end
// of long's, rather than wrapped round into some other priority.
int priorityFromText(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::min<long>(std::max<long>(value, INT_MIN), INT_MAX));
}

int exitStatus(int result) {
    return result == 0 ? 0 : 1;
}

// "--enable-handler" and "--disable-handler".
int switchHandlerCommand(const CommandRow& command, int argc, char** argv, int enabled) {
    CommandOptions options(command);
    declareNameAndType(options);
    declareHook(options);
    options.parse(argc, argv);
    handler_record record = handlerKey(options);
    if (record.type == HANDLER_TYPE_GLOBAL)
        return exitStatus(enabled ? handler_enable(nullptr, &record)
                                  : handler_disable(nullptr, &record));
    // handlers.db holds addresses and domains folded, and switches those it
    // finds by exact comparison.
    const std::string typeName = names::foldedName(handlerTypeName(options));
    // "all" is every handler of the name; anything else is a domain or an
    // address with every handler it has, whatever their names.
    if (typeName == HANDLER_GLOBAL_ALL)
        return exitStatus(handlers_enable_by_name(nullptr, record.name, enabled));
    return exitStatus(handlers_enable_by_domain(nullptr, typeName.c_str(), enabled));
}

}  // namespace

int addHandlerCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    declareNameAndType(options);
    options.addOption("executable", po::value<std::string>(), "executable", true)
        .addOption("context", po::value<std::string>(), "context", true);
    declareHook(options);
    options.addOption("priority", po::value<std::string>(), "handler priority", true);
    options.parse(argc, argv);

    handler_record record = handlerKey(options);
    record.context = optionText(options, "context");
    record.priority = priorityFromText(options.get<std::string>("priority"));
    record.executable = optionText(options, "executable");
    record.enabled = 1;
    record.protect_on_restore = 0;
    // A global handler has no address of its own; the library stores "all".
    if (record.type != HANDLER_TYPE_GLOBAL)
        record.address = handlerTypeName(options);
    return exitStatus(handlers_insert(nullptr, &record));
}

int updateHandlerCommand(const CommandRow&, int, char**) {
    halvo::utilityErrorStream << "ERROR: this action is deprecated. Please use the mxhook utlitity"
                              << std::endl;
    return 1;
}

int removeHandlerCommand(const CommandRow& command, int argc, char** argv) {
    CommandOptions options(command);
    declareNameAndType(options);
    declareHook(options);
    options.parse(argc, argv);
    handler_record record = handlerKey(options);
    // The library compares no address for a global handler, nor for the
    // address "all": then the handlers of this name, type and hook go for
    // every address.
    if (record.type != HANDLER_TYPE_GLOBAL)
        record.address = handlerTypeName(options);
    return exitStatus(handlers_delete(nullptr, &record));
}

int disableHandlerCommand(const CommandRow& command, int argc, char** argv) {
    return switchHandlerCommand(command, argc, argv, 0);
}

int enableHandlerCommand(const CommandRow& command, int argc, char** argv) {
    return switchHandlerCommand(command, argc, argv, 1);
}

int checkHandlerCommand(const CommandRow&, int, char**) {
    halvo::utilityErrorStream << "ERROR: This action is deprecated. Please use the mxhooks utility"
                              << std::endl;
    return 1;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
