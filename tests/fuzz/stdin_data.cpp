// The stdin domain-data reader on an arbitrary stdin. Every item it keeps is
// a non-empty piece of the input without a space or a semicolon (a line feed
// only at its end, from a list that ran to the end of its line), the data is
// there exactly when some part was read, and data whose items hold no colon
// and no line feed, written back as the four lines, reads back the same.

#include "foundation/syslib/stdin_data.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "stdin_data: %s\n", what);
        std::abort();
    }
}

// stdin is a memory file that each run refills, so that select() finds it
// readable and the reader sees the whole input, whatever its size.
void setStdin(const void* data, size_t size)
{
    require(ftruncate(0, 0) == 0, "ftruncate");
    require(size == 0 || pwrite(0, data, size, 0) == static_cast<ssize_t>(size), "pwrite");
    std::rewind(stdin);
}

struct Data {
    bool present = false;
    std::vector<std::string> domain, mailboxList, mailAliases, domAliases;

    bool operator==(const Data& other) const
    {
        return present == other.present && domain == other.domain && mailboxList == other.mailboxList &&
               mailAliases == other.mailAliases && domAliases == other.domAliases;
    }
};

std::vector<std::string> listOf(char** items)
{
    std::vector<std::string> list;
    if (items == nullptr)
        return list;
    for (char** item = items; *item != nullptr; ++item)
        list.emplace_back(*item);
    require(!list.empty(), "an empty list was kept");
    return list;
}

// Reads the current stdin and takes the data over.
Data readData()
{
    require(read_stdin_domain_data() == 0, "a readable stdin was not read");
    Data data;
    if (const StdinDomainData* read = get_stdin_domain_data()) {
        data.present = true;
        if (read->domain != nullptr)
            data.domain.emplace_back(read->domain);
        data.mailboxList = listOf(read->mailbox_list);
        data.mailAliases = listOf(read->mail_aliases);
        data.domAliases = listOf(read->dom_aliases);
        require(!data.domain.empty() || !data.mailboxList.empty() || !data.mailAliases.empty() ||
                    !data.domAliases.empty(),
                "data given with no part read");
    }
    free_stdin_domain_data();
    require(get_stdin_domain_data() == nullptr, "data left after it was dropped");
    return data;
}

// Checks each item; true when it holds no colon and no line feed.
bool checkItems(const std::vector<std::string>& items, const std::string& input)
{
    bool plain = true;
    for (const std::string& item : items) {
        require(!item.empty(), "empty item");
        require(item.find_first_of(" ;") == std::string::npos, "item with a space or a semicolon");
        const std::string::size_type feed = item.find('\n');
        require(feed == std::string::npos || feed == item.size() - 1, "line feed inside an item");
        require(input.find(item) != std::string::npos, "item that is not a piece of the input");
        plain = plain && feed == std::string::npos && item.find(':') == std::string::npos;
    }
    return plain;
}

std::string line(const char* key, const std::vector<std::string>& items)
{
    if (items.empty())
        return "";
    std::string text = key;
    for (const std::string& item : items)
        text += " " + item;
    return text + ";\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const int fd = memfd_create("stdin", 0);
    require(fd >= 0 && dup2(fd, 0) == 0, "memory file as stdin");
    close(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    setStdin(input.data(), input.size());
    const Data data = readData();

    bool plain = checkItems(data.domain, input);
    plain = checkItems(data.mailboxList, input) && plain;
    plain = checkItems(data.mailAliases, input) && plain;
    plain = checkItems(data.domAliases, input) && plain;
    if (!plain)
        return 0;

    const std::string written = line("domain:", data.domain) + line("mailbox_list:", data.mailboxList) +
                                line("mail_aliases:", data.mailAliases) + line("dom_aliases:", data.domAliases);
    setStdin(written.data(), written.size());
    require(readData() == data, "the data written back reads back otherwise");
    return 0;
}
