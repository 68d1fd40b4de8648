#ifndef HALVO_TESTS_SUPPORT_GOLDEN_H
#define HALVO_TESTS_SUPPORT_GOLDEN_H

// Golden texts: the whole output a test expects (a help text, a report, a
// configuration file, ...) kept in a file of the test's golden folder and read
// byte for byte. A text that holds a value known only at run time (a
// temporary path, the host's name) marks it with a placeholder "@NAME@",
// which the test fills in through goldenWith().
//
// A test registered with halvo_test(... GOLDEN folder) has that folder as
// HALVO_GOLDEN_DIR and reads its files with golden(name); a test may also
// name another folder with readGolden(folder, name). A text that a split
// tool prints as mxadm does is mxadm's golden file, read with
// mxadmGolden(folder, name).

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace halvo::testing {

// The whole content of FOLDER/NAME; a missing file fails the test and reads
// as empty.
inline std::string readGolden(const std::string& folder, const std::string& name)
{
    std::ifstream in(folder + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "golden file " << folder << "/" << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// TEXT with every "@NAME@" of VALUES replaced by its value; a placeholder
// that the text does not hold fails the test, so that a golden file and its
// test cannot drift apart unseen.
inline std::string fillGolden(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values) {
        const std::string mark = "@" + name + "@";
        std::string::size_type at = text.find(mark);
        EXPECT_NE(std::string::npos, at) << "placeholder " << mark;
        while (at != std::string::npos) {
            text.replace(at, mark.size(), value);
            at = text.find(mark, at + value.size());
        }
    }
    return text;
}

// The golden file NAME of mxadm's golden folder FOLDER ("server",
// "mailname", ...), for the tests of the split tools that print mxadm's text.
inline std::string mxadmGolden(const std::string& folder, const std::string& name)
{
    return readGolden(std::string(HALVO_MXADM_GOLDEN) + "/" + folder, name);
}

#ifdef HALVO_GOLDEN_DIR
// The golden file NAME of the test's own golden folder.
inline std::string golden(const std::string& name)
{
    return readGolden(HALVO_GOLDEN_DIR, name);
}

// The golden file NAME with its placeholders filled in.
inline std::string goldenWith(const std::string& name, const std::map<std::string, std::string>& values)
{
    return fillGolden(golden(name), values);
}
#endif

}  // namespace halvo::testing

#endif
