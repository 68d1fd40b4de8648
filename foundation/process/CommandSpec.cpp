/*
 * Turns up to ten separate strings into a command's argument vector and wraps a caller's string as
 * a ChunkReader.
 */
#include "foundation/process/CommandSpec.h"

namespace halvo {
namespace process {

CommandSpec::CommandSpec(const std::string& path, const std::string& argument1,
                         const std::string& argument2, const std::string& argument3,
                         const std::string& argument4, const std::string& argument5,
                         const std::string& argument6, const std::string& argument7,
                         const std::string& argument8, const std::string& argument9) {
    const std::string* given[] = {&path,      &argument1, &argument2, &argument3, &argument4,
                                  &argument5, &argument6, &argument7, &argument8, &argument9};
    for (const std::string* word : given) {
        // An empty word ends the list: "/bin/echo", "a", "", "b" gives {"/bin/echo", "a"}, and an
        // empty path leaves the vector empty.
        if (word->empty())
            break;
        arguments.push_back(*word);
    }
}

namespace {

class StringCollector {
public:
    explicit StringCollector(std::string& text) : text_(&text) {}
    void operator()(const std::vector<char>& chunk) const { text_->append(chunk.begin(), chunk.end()); }

private:
    // A pointer, so that the copy held by the boost::function still appends to the caller's
    // string.
    std::string* text_;
};

}  // namespace

ChunkReader makeStringCollector(std::string& text) {
    return ChunkReader(StringCollector(text));
}

}  // namespace process
}  // namespace halvo
