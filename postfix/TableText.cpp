#include "postfix/TableText.h"

#include "foundation/errors/PostfixErrors.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

const char kKeyBreaks[] = " \t\n\v\f\r";
const char kValueBreaks[] = "\r\n";

}  // namespace

std::string tableTextPath(const std::string& tableSpec)
{
    const std::string::size_type colon = tableSpec.find(':');
    return colon == std::string::npos ? tableSpec : tableSpec.substr(colon + 1);
}

void checkKeyForm(const std::string& tableSpec, const std::string& key)
{
    if (key.empty() || key.find_first_of(kKeyBreaks) != std::string::npos)
        throw PostfixConfigurationError("invalid key for table " + tableSpec +
                                        ": empty or with white space");
}

void checkRecordForm(const std::string& tableSpec, const std::string& key, const std::string& value)
{
    checkKeyForm(tableSpec, key);
    if (value.find_first_of(kValueBreaks) != std::string::npos)
        throw PostfixConfigurationError("invalid value for table " + tableSpec +
                                        ": with a line break");
}

void appendRecordLine(std::vector<char>& buffer, const std::string& key, const std::string& value)
{
    buffer.insert(buffer.end(), key.begin(), key.end());
    buffer.push_back(' ');
    buffer.insert(buffer.end(), value.begin(), value.end());
    buffer.push_back('\n');
}

void appendKeyLine(std::vector<char>& buffer, const std::string& key)
{
    buffer.insert(buffer.end(), key.begin(), key.end());
    buffer.push_back('\n');
}

void writeRecordLine(std::ostream& out, const std::string& key, const std::string& value)
{
    out.write(key.data(), static_cast<std::streamsize>(key.size()));
    out.put(' ');
    out.write(value.data(), static_cast<std::streamsize>(value.size()));
    out.put('\n');
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
