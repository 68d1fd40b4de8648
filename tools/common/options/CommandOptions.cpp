/*
 * Carries one command from its declared options to parsed values. Declarations go into the
 * library's description, and mandatory names are also kept in a separate list. parseWords stores
 * the words in values_, gives help precedence over that list and reports errors by throwing. parse
 * wraps it for command-line use and turns help and option errors into output and an exit status.
 * Options must be declared before either parse, and values read after it.
 */
#include "tools/common/options/CommandOptions.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>

#include "foundation/errors/ErrorStream.h"
#include "tools/common/options/HelpPrinters.h"
#include "tools/common/options/MissingMandatoryOption.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace po = boost::program_options;

namespace {

const char* const mandatoryMark = " (mandatory)";

// The unix style without guessing: an abbreviated long option is unknown.
const int parserStyle = po::command_line_style::unix_style & ~po::command_line_style::allow_guessing;

// A row's help text, which a command that parses options must have.
const char* rowText(const CommandRow& command, const char* text) {
    // Tested here because building a std::string from a null pointer is undefined.
    if (text == nullptr)
        throw std::logic_error(std::string("command ") + command.name + " declares no options help");
    return text;
}

}  // namespace

CommandOptions::CommandOptions(const std::string& description, const std::string& syntax)
    : po::options_description("Allowed options to " + description, m_default_line_length,
                              m_default_line_length / 2),
      description_(description),
      syntax_(syntax) {}

CommandOptions::CommandOptions(const CommandRow& command)
    : CommandOptions(rowText(command, command.optionsCaption), rowText(command, command.usage)) {
    // The delegated constructor has finished by now, so the row's function can declare options on
    // a usable object. A null function means the command has none of its own.
    if (command.options != nullptr)
        command.options(*this);
}

CommandOptions::~CommandOptions() = default;

void CommandOptions::noteMandatory(const std::string& name, bool mandatory) {
    // The name is kept exactly as given and later looked up in values_, which is keyed by long
    // names; "name,n" would never be found there.
    if (mandatory)
        mandatory_.push_front(name);
}

CommandOptions& CommandOptions::addOption(const std::string& name,
                                          const po::value_semantic* value,
                                          const std::string& help, bool mandatory) {
    noteMandatory(name, mandatory);
    const std::string shown = mandatory ? help + mandatoryMark : help;
    add_options()(name.c_str(), value, shown.c_str());
    return *this;
}

CommandOptions& CommandOptions::addSwitch(const std::string& name, const std::string& help,
                                          bool mandatory) {
    noteMandatory(name, mandatory);
    const std::string shown = mandatory ? help + mandatoryMark : help;
    add_options()(name.c_str(), shown.c_str());
    return *this;
}

void CommandOptions::writeHelp(std::ostream& out) const {
    out << description_ << '\n'
        << "Usage: " << syntax_ << '\n'
        << static_cast<const po::options_description&>(*this) << '\n';
    out.flush();
}

void CommandOptions::printHelp() const {
    writeHelp(std::cout);
}

bool CommandOptions::parseWords(int argc, char** argv) {
    // Declared at parse time, so it comes after the command's own options in the help. A second
    // parse would declare it again.
    add_options()("help,h", "displays this help message");
    // With argc 0 or 1 there are no words, and argv is not touched.
    const std::vector<std::string> words =
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    po::store(po::command_line_parser(words).options(*this).style(parserStyle).run(), values_);
    // This runs before the help test, so an option marked with the library's own required() would
    // raise an error even with "--help". The mandatory_ list, checked further down, avoids that.
    po::notify(values_);
    if (values_.count("help"))
        return false;
    for (const std::string& name : mandatory_) {
        if (!values_.count(name))
            throw MissingMandatoryOption(name);
    }
    return true;
}

void CommandOptions::parse(int argc, char** argv) {
    // Only errors of the option library become help and status 1; other exceptions pass through to
    // the caller.
    try {
        if (!parseWords(argc, argv)) {
            printHelp();
            finishHelp(0, std::cout);
        }
    } catch (const po::error& error) {
        utilityErrorStream << error.what() << std::endl;
        printHelp();
        finishHelp(1, std::cout);
    }
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
