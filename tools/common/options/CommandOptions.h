#ifndef HALVO_TOOLS_COMMON_OPTIONS_COMMANDOPTIONS_H
#define HALVO_TOOLS_COMMON_OPTIONS_COMMANDOPTIONS_H

#include <forward_list>
#include <ostream>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

#include "tools/common/options/CommandTable.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The option parser of one command: an options description of the option
// library with the command's own "--help"/"-h", mandatory options and one
// reaction to every option error. A handler declares its options, calls
// parse() and reads the values:
//     int addDomainCommand(const CommandRow& command, int argc, char** argv) {
//         CommandOptions options(command);
//         options.addOption("domain-name", boost::program_options::value<std::string>(),
//                           "domain name", true);
//         options.parse(argc, argv);
//         const std::string& domain = options.get<std::string>("domain-name");
class CommandOptions : public boost::program_options::options_description {
public:
    // The caption is "Allowed options to " and the description; lines of the
    // library's default length, half of it the least width of the help texts.
    CommandOptions(const std::string& description, const std::string& syntax);
    // The options of a command of a tool's table: the description is the
    // row's optionsCaption, the syntax its usage (a row without them is a
    // misuse: std::logic_error); the options the row names are declared.
    explicit CommandOptions(const CommandRow& command);
    ~CommandOptions();

    CommandOptions(const CommandOptions&) = delete;
    CommandOptions& operator=(const CommandOptions&) = delete;

    // Declares an option with a value ("long-name" or "long-name,x"; a
    // mandatory option is a long name alone). The option takes ownership of
    // `value`. A mandatory option's help ends in " (mandatory)". Returns this
    // object, so declarations can be chained.
    CommandOptions& addOption(const std::string& name,
                              const boost::program_options::value_semantic* value,
                              const std::string& help, bool mandatory = false);
    // Declares an option without a value, in the same way.
    CommandOptions& addSwitch(const std::string& name, const std::string& help,
                              bool mandatory = false);

    // Parses argv[1] to argv[argc - 1] (argv[0] is the command word) and
    // returns only when the words are in order. "--help" or "-h" prints the
    // command's help to stdout and ends the program with status 0 (through
    // halvo::endProgram, foundation/errors/FatalExit.h), before
    // the mandatory options are looked at. An option error (unknown or
    // abbreviated option, a missing or bad value, a repeated single option,
    // the last declared missing mandatory option) goes to the error stream,
    // the help to stdout, and the program ends with status 1.
    void parse(int argc, char** argv);
    // The same parse without the process ending: false when "--help" or
    // "-h" was given (the mandatory options then go unchecked), true when the
    // words are in order; an option error throws it (an error of the option
    // library's base class). Call one of the two parses once per object.
    bool parseWords(int argc, char** argv);

    // Whether the option was given.
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    // The value of a given option; an option not given, or another type,
    // throws boost::bad_any_cast.
    template <typename T>
    const T& get(const std::string& name) const {
        return values_[name].as<T>();
    }
    // The text of a text option, empty when it was not given.
    std::string textOrEmpty(const std::string& name) const {
        return has(name) ? get<std::string>(name) : std::string();
    }
    const boost::program_options::variables_map& values() const { return values_; }

    const std::string& commandDescription() const { return description_; }
    const std::string& syntax() const { return syntax_; }

    // The command's help: the description, "Usage: " with the syntax, and
    // the options, each followed by a newline; the stream is flushed.
    void writeHelp(std::ostream& out) const;

private:
    // writeHelp on stdout.
    void printHelp() const;
    void noteMandatory(const std::string& name, bool mandatory);

    boost::program_options::variables_map values_;
    std::string description_;
    // Newest first, so the last declared missing option is the one reported.
    std::forward_list<std::string> mandatory_;
    std::string syntax_;
};

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
