// The stdin domain data: the line grammar, the one-microsecond look-ahead,
// and the lookups answering from it instead of the database. Every case runs
// in a child whose stdin is complete before it starts.

#include <functional>
#include <string>

#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/stdin_data.h"
#include "foundation/syslib/tests/panel_db_support.h"

namespace {

using namespace paneldb_test;

std::string quoted(const char *text)
{
    return text != nullptr ? "\"" + std::string(text) + "\"" : "null";
}

std::string items(char *const *list)
{
    if (list == nullptr)
        return "null";
    std::string text = "[";
    for (char *const *item = list; *item != nullptr; item++)
        text += std::string(item == list ? "" : "|") + *item;
    return text + "]";
}

// The result of read_stdin_domain_data and the data it left.
std::string read_and_show()
{
    int result = read_stdin_domain_data();
    const StdinDomainData *data = get_stdin_domain_data();
    std::string text = std::to_string(result) + " ";
    if (data == nullptr)
        return text + "unread";
    return text + "domain=" + quoted(data->domain) + " mailbox_list=" + items(data->mailbox_list) +
           " mail_aliases=" + items(data->mail_aliases) + " dom_aliases=" + items(data->dom_aliases);
}

TEST_F(PanelDbTest, StdinLinesFillTheDomainData)
{
    const struct {
        const char *input;
        const char *shown;
    } cases[] = {
        {"domain: example.com;\nmailbox_list: info sales;\nmail_aliases: a1 a2;\n"
         "dom_aliases: one.example two.example;\n",
         "0 domain=\"example.com\" mailbox_list=[info|sales] mail_aliases=[a1|a2] "
         "dom_aliases=[one.example|two.example]"},
        {"domain: one.example two.example;\n",
         "0 domain=\"one.example\" mailbox_list=null mail_aliases=null dom_aliases=null"},
        {"domain: example.com\n",
         "0 domain=\"example.com\n\" mailbox_list=null mail_aliases=null dom_aliases=null"},
        {"domain: example.com",
         "0 domain=\"example.com\" mailbox_list=null mail_aliases=null dom_aliases=null"},
        {"domain:xexample.com;\n",
         "0 domain=\"example.com\" mailbox_list=null mail_aliases=null dom_aliases=null"},
        {"mailbox_list: info  sales;\n",
         "0 domain=null mailbox_list=[info|sales] mail_aliases=null dom_aliases=null"},
        {"dom_aliases: a.example b.example ; c.example\n",
         "0 domain=null mailbox_list=null mail_aliases=null dom_aliases=[a.example|b.example]"},
        {"mail_aliases: a;\nmail_aliases: b c;\n",
         "0 domain=null mailbox_list=null mail_aliases=[b|c] dom_aliases=null"},
        {"mailbox_list: ;\n", "0 unread"},
        {"domain example.com;\n", "0 unread"},
        {"domain:", "0 unread"},
        {"", "0 unread"},
    };
    for (const auto &c : cases) {
        ChildRun run = run_child(Stdin::Written, c.input, read_and_show);
        EXPECT_EQ(run.result, c.shown) << c.input;
        EXPECT_EQ(run.out + run.err, "") << c.input;
    }
}

TEST_F(PanelDbTest, NothingWaitingOnStdinLeavesTheDataUnread)
{
    EXPECT_EQ(run_child(Stdin::Waiting, "", read_and_show).result, "-1 unread");
    EXPECT_EQ(run_child(Stdin::Closed, "", read_and_show).result, "-2 unread");
}

const char kStdinData[] = "domain: example.com;\nmailbox_list: info sales;\n"
                          "mail_aliases: al1 al2;\ndom_aliases: one.example two.example;\n";

// Every lookup once, as "name: result" lines.
std::string lookups()
{
    std::string text;
    auto list = [&](const std::string &name, const std::function<int(char ***)> &lookup) {
        char **found = nullptr;
        int result = lookup(&found);
        text += name + ": " + std::to_string(result) + " " + list_text(found) + "\n";
    };
    list("aliases example.com",
         [](char ***found) { return get_domain_aliases(nullptr, found, "example.com"); });
    list("aliases other.example",
         [](char ***found) { return get_domain_aliases(nullptr, found, "other.example"); });
    list("mailnames example.com",
         [](char ***found) { return get_domain_mailnames(nullptr, found, "example.com"); });
    list("mail aliases info@example.com", [](char ***found) {
        return get_mailname_aliases(nullptr, found, "info", "example.com");
    });
    list("mail aliases sales@example.com", [](char ***found) {
        return get_mailname_aliases(nullptr, found, "sales", "example.com");
    });
    list("mail aliases nobody@example.com", [](char ***found) {
        return get_mailname_aliases(nullptr, found, "nobody", "example.com");
    });
    char *domain = nullptr;
    for (const char *alias : {"two.example", "alias-one.example"}) {
        int result = get_domain_by_alias(nullptr, &domain, alias);
        text += std::string("domain of ") + alias + ": " + std::to_string(result) + " " +
                text_or_null(domain) + "\n";
        free(domain);
    }
    text += "alias list:";
    for (const std::string &alias : domainAliasList("example.com"))
        text += " " + alias;
    return text + "\n";
}

const char kFromDatabase[] =
    "aliases example.com: 0 [alias-one.example, alias-two.example]\n"
    "aliases other.example: 0 null\n"
    "mailnames example.com: 0 [info, sales]\n"
    "mail aliases info@example.com: 0 [contact, hello]\n"
    "mail aliases sales@example.com: 0 null\n"
    "mail aliases nobody@example.com: 0 null\n"
    "domain of two.example: 0 null\n"
    "domain of alias-one.example: 0 \"example.com\"\n"
    "alias list: alias-one.example alias-two.example\n";

TEST_F(PanelDbTest, StdinDataReplacesTheDatabase)
{
    seed_panel();
    // With the server out of reach, any lookup that asked it would fail.
    SocketAway away;
    ChildRun run = run_child(Stdin::Written, kStdinData, [] {
        read_stdin_domain_data();
        return lookups();
    });
    EXPECT_EQ(run.result,
              "aliases example.com: 0 [one.example, two.example]\n"
              "aliases other.example: 0 null\n"
              "mailnames example.com: 0 [info, sales]\n"
              "mail aliases info@example.com: 0 [al1, al2]\n"
              "mail aliases sales@example.com: 0 [al1, al2]\n"
              "mail aliases nobody@example.com: 0 null\n"
              "domain of two.example: 0 \"example.com\"\n"
              "domain of alias-one.example: 0 null\n"
              "alias list: one.example two.example\n");
    EXPECT_EQ(run.out + run.err, "");
}

TEST_F(PanelDbTest, WithoutStdinDataTheDatabaseIsAsked)
{
    seed_panel();
    const struct {
        const char *name;
        Stdin mode;
        const char *input;
        bool free_after_read;
    } cases[] = {
        {"nothing waiting", Stdin::Waiting, "", false},
        {"empty stdin", Stdin::Written, "", false},
        {"only ignored lines", Stdin::Written, "mailbox_list: ;\nno colon here\n", false},
        {"data freed again", Stdin::Written, kStdinData, true},
    };
    for (const auto &c : cases) {
        ChildRun run = run_child(c.mode, c.input, [&] {
            read_stdin_domain_data();
            if (c.free_after_read)
                free_stdin_domain_data();
            return lookups();
        });
        EXPECT_EQ(run.result, kFromDatabase) << c.name;
        EXPECT_EQ(run.out + run.err, "") << c.name;
    }
}

}  // namespace
