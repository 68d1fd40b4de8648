#ifndef HALVO_POSTFIX_TESTS_MASTER_CF_TEST_SUPPORT_H
#define HALVO_POSTFIX_TESTS_MASTER_CF_TEST_SUPPORT_H

// Helpers of the master.cf tests and of the reader's fuzz target: whole-text
// views of records and contents, so that a comparison shows every field, and
// the grammar run over a text in memory.

#include <map>
#include <sstream>
#include <string>

#include "postfix/MasterCfContent.h"
#include "postfix/MasterCfParser.h"

namespace master_cf_test {

using halvo::mail::postfix::MasterCfContent;
using halvo::mail::postfix::MasterCfKey;
using halvo::mail::postfix::MasterCfModule;

inline std::string flagText(boost::logic::tribool flag)
{
    if (boost::logic::indeterminate(flag))
        return "-";
    return flag ? "y" : "n";
}

// Every field of a record: "smtp/inet y - n 60? 1 [smtpd|-o a=b]", numbers
// as stored (signed), the mark shown as "?" even beside -1.
inline std::string recordText(const MasterCfModule& record)
{
    std::string text = record.name + "/" + halvo::mail::postfix::moduleTypeText(record.type) + " " +
                       flagText(record.privateFlag) + " " + flagText(record.unprivFlag) + " " +
                       flagText(record.chrootFlag) + " " + std::to_string(record.wakeup) +
                       (record.wakeupMark ? "?" : "") + " " + std::to_string(record.maxproc) + " [";
    for (size_t i = 0; i < record.command.size(); ++i)
        text += (i == 0 ? "" : "|") + record.command[i];
    return text + "]";
}

// The content element by element, one a line: "raw <text>" or
// "entry <record>: <text>", line feeds inside texts shown as "\n" and
// carriage returns as "\r". Keys in `modules` without a position, or in
// `positions` without a record, are listed at the end.
inline std::string contentText(const MasterCfContent& content)
{
    std::map<const std::string*, MasterCfKey> entries;
    for (const auto& position : content.positions)
        entries.emplace(&*position.second, position.first);
    auto escaped = [](const std::string& text) {
        std::string result;
        for (const char c : text)
            result += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        return result;
    };
    std::string text;
    for (const std::string& line : content.lines) {
        const auto entry = entries.find(&line);
        if (entry == entries.end()) {
            text += "raw " + escaped(line) + "\n";
            continue;
        }
        const auto record = content.modules.find(entry->second);
        text += "entry " + (record == content.modules.end() ? std::string("(no record)")
                                                            : recordText(record->second)) +
                ": " + escaped(line) + "\n";
    }
    for (const auto& record : content.modules)
        if (content.positions.count(record.first) == 0)
            text += "record without position " + recordText(record.second) + "\n";
    return text;
}

// Runs the grammar over text into content; true when the whole text matched.
inline bool parseText(const std::string& text, MasterCfContent& content)
{
    const halvo::mail::postfix::MasterCfParser grammar(content);
    const char* first = text.data();
    return boost::spirit::classic::parse(first, first + text.size(), grammar).full;
}

// The services of content in file order as "postconf -F" prints them.
// Numbers are shown as the service line writes them.
inline std::string postconfFieldsOf(const MasterCfContent& content)
{
    std::map<const std::string*, MasterCfKey> entries;
    for (const auto& position : content.positions)
        entries.emplace(&*position.second, position.first);
    auto number = [](int32_t value) {
        return value == -1 ? std::string("-") : std::to_string(static_cast<uint32_t>(value));
    };
    std::ostringstream out;
    for (const std::string& line : content.lines) {
        const auto entry = entries.find(&line);
        if (entry == entries.end())
            continue;
        const MasterCfModule& record = content.modules.at(entry->second);
        const std::string prefix = record.name + "/" + halvo::mail::postfix::moduleTypeText(record.type) + "/";
        out << prefix << "service = " << record.name << "\n"
            << prefix << "type = " << halvo::mail::postfix::moduleTypeText(record.type) << "\n"
            << prefix << "private = " << flagText(record.privateFlag) << "\n"
            << prefix << "unprivileged = " << flagText(record.unprivFlag) << "\n"
            << prefix << "chroot = " << flagText(record.chrootFlag) << "\n"
            << prefix << "wakeup = " << number(record.wakeup)
            << (record.wakeup != -1 && record.wakeupMark ? "?" : "") << "\n"
            << prefix << "process_limit = " << number(record.maxproc) << "\n"
            << prefix << "command =";
        for (const std::string& element : record.command)
            out << " " << element;
        out << "\n";
    }
    return out.str();
}

}  // namespace master_cf_test

#endif
