#include "postfix/MasterCfContent.h"

#include <iterator>
#include <stdexcept>

namespace halvo {
namespace mail {
namespace postfix {

std::pair<const MasterCfModule&, const std::string&> MasterCfContent::findModule(
    const std::string& name, ModuleType type) const
{
    const MasterCfKey key(name, type);
    const auto record = modules.find(key);
    if (record == modules.end())
        throw std::out_of_range("no such module " + name);
    const auto position = positions.find(key);
    if (position == positions.end())
        throw std::out_of_range("no such module " + name);
    return {record->second, *position->second};
}

bool MasterCfContent::removeModule(const std::string& name, ModuleType type)
{
    const MasterCfKey key(name, type);
    if (modules.erase(key) == 0)
        return false;
    const auto position = positions.find(key);
    if (position != positions.end()) {
        lines.erase(position->second);
        positions.erase(position);
    }
    return true;
}

void MasterCfContent::insertModule(const MasterCfModule& record, const std::string& text)
{
    storeModule(record, text, true);
}

void MasterCfContent::appendModule(const MasterCfModule& record, const std::string& text)
{
    storeModule(record, text, false);
}

void MasterCfContent::storeModule(const MasterCfModule& record, const std::string& text, bool beforeFinalEmpty)
{
    const MasterCfKey key = moduleKey(record);
    const auto position = positions.find(key);
    if (position != positions.end()) {
        *position->second = text;
    } else {
        // A new service stored from its record goes before the empty
        // elements at the end (the one of the final line feed among them),
        // which the writer drops anyway: so it follows the last line
        // directly. The reader keeps the file's order instead, its blank
        // lines standing where they were read, and an entry moved from the
        // other file comes after them, so after a blank line when the file
        // ended with a line feed.
        auto at = lines.end();
        while (beforeFinalEmpty && at != lines.begin() && std::prev(at)->empty())
            --at;
        positions.emplace(key, lines.insert(at, text));
    }
    modules[key] = record;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
