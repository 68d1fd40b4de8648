/*
 * Turns a service record into its line of text, checking before it builds. The name and every
 * command element are tested first against the character classes; the type is refused only while
 * the line is being put together. The helpers keep no state, and a refusal leaves by exception, so
 * no partial line is returned.
 */
#include "postfix/MasterCfModule.h"

#include "foundation/errors/PostfixErrors.h"
#include "postfix/MasterCfCharacters.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

void checkName(const std::string& name)
{
    // The empty test comes first, so name[0] is read only when there is one.
    bool valid = !name.empty() && masterCfNameStartChars().test(name[0]);
    for (const char c : name)
        valid = valid && masterCfWordChars().test(c);
    if (!valid)
        throw PostfixConfigurationError("invalid master.cf service name \"" + name + "\"");
}

// An element may join several words by spaces and tabs, but must hold a
// word and nothing that ends a line or that the reader cannot take. It
// follows a space on the service line, so "#" in it starts no comment.
void checkCommandElement(const std::string& name, const std::string& element)
{
    bool hasWord = false;
    bool valid = true;
    for (const char c : element) {
        const bool word = masterCfWordChars().test(c);
        hasWord = hasWord || word;
        // "-o a=b" passes; " " alone passes here but fails for want of a word.
        valid = valid && (word || c == ' ' || c == '\t');
    }
    if (!hasWord || !valid)
        throw PostfixConfigurationError("invalid command word \"" + element +
                                        "\" in master.cf service " + name);
}

char flagText(boost::logic::tribool flag)
{
    if (flag)
        return 'y';
    if (!flag)
        return 'n';
    // An indeterminate flag fails both tests above, as its negation is indeterminate too.
    return '-';
}

std::string numberText(int32_t value)
{
    if (value == -1)
        return "-";
    // Without the cast a negative value would gain a minus sign: -1294967296 is written as
    // 3000000000.
    return std::to_string(static_cast<uint32_t>(value));
}

}  // namespace

std::string moduleTypeText(ModuleType type)
{
    switch (type) {
    case MODULE_INET:
        return "inet";
    case MODULE_UNIX:
        return "unix";
    case MODULE_FIFO:
        return "fifo";
    case MODULE_UNIX_DGRAM:
        return "unix-dgram";
    }
    throw PostfixConfigurationError("invalid master.cf service type " +
                                    std::to_string(static_cast<int>(type)));
}

std::string masterCfServiceLine(const MasterCfModule& record)
{
    checkName(record.name);
    if (record.command.empty())
        throw PostfixConfigurationError("master.cf service " + record.name + " has no command");
    for (const std::string& element : record.command)
        checkCommandElement(record.name, element);

    // With privateFlag false and the other defaults, "smtp" running "smtpd" gives "smtp inet n - n
    // - - smtpd".
    std::string line = record.name;
    line += ' ';
    line += moduleTypeText(record.type);
    for (const boost::logic::tribool flag : {record.privateFlag, record.unprivFlag, record.chrootFlag}) {
        line += ' ';
        line += flagText(flag);
    }
    line += ' ';
    line += numberText(record.wakeup);
    // A mark on wakeup -1 is dropped, so "-?" is never written; 60 marked gives "60?".
    if (record.wakeup != -1 && record.wakeupMark)
        line += '?';
    line += ' ';
    line += numberText(record.maxproc);
    for (const std::string& element : record.command) {
        line += ' ';
        line += element;
    }
    return line;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
