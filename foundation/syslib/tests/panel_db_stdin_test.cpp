// The stdin domain data: the line grammar, the one-microsecond look-ahead,
// and the lookups answering from it instead of the database. Every case runs
// in a child whose stdin is complete before it starts.

#include <functional>
#include <stdexcept>
#include <string>

#include "foundation/syslib/panel_data_seam.h"
#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/stdin_data.h"
#include "tests/support/panel_db_support.h"

namespace {

using namespace paneldb_test;

// A null shows as a bare null and a string in double quotes, so a missing value and an empty one
// stay apart. Nothing is escaped: a newline kept in a value appears as a newline in the result.
std::string quoted(const char *text)
{
    return text != nullptr ? "\"" + std::string(text) + "\"" : "null";
}

// The list ends at its null pointer. The "|" between items makes stray empty items visible: were
// "info  sales" split at both spaces, it would show as [info||sales] instead of [info|sales].
std::string items(char *const *list)
{
    // A null list is told apart from one that exists but has no items, which would show as "[]".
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
    // The read has to come first, since the getter on the next line only hands out what the read
    // stored.
    int result = read_stdin_domain_data();
    const StdinDomainData *data = get_stdin_domain_data();
    std::string text = std::to_string(result) + " ";
    // A result of 0 does not promise data: input whose lines are all ignored gives "0 unread".
    if (data == nullptr)
        return text + "unread";
    return text + "domain=" + quoted(data->domain) + " mailbox_list=" + items(data->mailbox_list) +
           " mail_aliases=" + items(data->mail_aliases) + " dom_aliases=" + items(data->dom_aliases);
}

TEST_F(PanelDbTest, StdinLinesFillTheDomainData)
{
    // A value starts two characters after the colon, whatever the skipped character is, so
    // "domain:xexample.com;" gives example.com. It ends at the semicolon, and the rest of the line
    // is dropped; without a semicolon it runs on through the newline. The domain keeps just its
    // first word, and a repeated key replaces the earlier list, so "a" followed by "b c" leaves
    // [b|c]. A line with no colon or no items stores nothing.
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
        // Each input gets a child of its own, so data read for one case cannot show up in the
        // next.
        ChildRun run = run_child(Stdin::Written, c.input, read_and_show);
        EXPECT_EQ(run.result, c.shown) << c.input;
        // Joining the two streams checks both at once: ignored lines must not cause a message
        // either.
        EXPECT_EQ(run.out + run.err, "") << c.input;
    }
}

TEST_F(PanelDbTest, NothingWaitingOnStdinLeavesTheDataUnread)
{
    // Compare the empty input in the table above, which reads as 0. Here the read itself reports a
    // negative result, -1 or -2 by the state of stdin, and in both cases no data is left behind.
    EXPECT_EQ(run_child(Stdin::Waiting, "", read_and_show).result, "-1 unread");
    EXPECT_EQ(run_child(Stdin::Closed, "", read_and_show).result, "-2 unread");
}

// The mailbox names match those of the seeded database, but the aliases differ (al1 and al2
// against contact and hello), so an answer shows which source gave it.
const char kStdinData[] = "domain: example.com;\nmailbox_list: info sales;\n"
                          "mail_aliases: al1 al2;\ndom_aliases: one.example two.example;\n";

// Every lookup once, as "name: result" lines.
std::string lookups()
{
    std::string text;
    auto list = [&](const std::string &name, const std::function<int(char ***)> &lookup) {
        // Starting from null keeps one lookup's list from passing for the result of another.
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
    // In the database sales has no mail aliases, but the stdin data holds one alias list for all
    // its mailboxes, so there sales gets the same al1 and al2 as info.
    list("mail aliases sales@example.com", [](char ***found) {
        return get_mailname_aliases(nullptr, found, "sales", "example.com");
    });
    // A mailname missing from the source is not an error: the expected answer is 0 with a null
    // list.
    list("mail aliases nobody@example.com", [](char ***found) {
        return get_mailname_aliases(nullptr, found, "nobody", "example.com");
    });
    char *domain = nullptr;
    // One alias is known only to the stdin data and the other only to the database, so each source
    // finds exactly one of them. The lookup must store into domain on every call, null when
    // nothing matches, because whatever it leaves there is printed and then freed.
    for (const char *alias : {"two.example", "alias-one.example"}) {
        int result = get_domain_by_alias(nullptr, &domain, alias);
        text += std::string("domain of ") + alias + ": " + std::to_string(result) + " " +
                text_or_null(domain) + "\n";
        free(domain);
    }
    text += "alias list:";
    // This form returns the names directly and has no result code to show.
    for (const std::string &alias : domainAliasList("example.com"))
        text += " " + alias;
    return text + "\n";
}

// These answers come from the rows that seed_panel lays down, and they serve as the expected text
// whenever no stdin data is held.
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
    // The seeded rows give other answers than the stdin data, so a lookup that mixed the sources
    // would be noticed. They are put in before the server goes out of reach.
    seed_panel();
    // With the server out of reach, any lookup that asked it would fail.
    SocketAway away;
    ChildRun run = run_child(Stdin::Written, kStdinData, [] {
        read_stdin_domain_data();
        return lookups();
    });
    // A name the stdin data lacks ends the search: alias-one.example is in the seeded database,
    // yet the answer is 0 with null, not a fall through to the next source.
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

// A session seam of one domain, "seam.example", that has the alias
// "two.example", the mailname "info" with the mail alias "from-seam"; or,
// while failing, fails every lookup.
bool seam_fails = false;

// Adding to a null array starts a new one, so each call hands out a separate list.
char **seam_list(const char *item)
{
    return strarray_add(nullptr, item);
}
int seam_domain_aliases(MYSQL *, char ***list, const char *domain)
{
    *list = !seam_fails && strcmp(domain, "seam.example") == 0 ? seam_list("two.example") : nullptr;
    // No match and failure both leave a null list; only the result tells them apart, 0 against -1.
    return seam_fails ? -1 : 0;
}
int seam_mailnames(MYSQL *, char ***list, const char *domain)
{
    *list = !seam_fails && strcmp(domain, "seam.example") == 0 ? seam_list("info") : nullptr;
    return seam_fails ? -1 : 0;
}
int seam_mail_aliases(MYSQL *, char ***list, const char *mailname, const char *domain)
{
    *list = !seam_fails && strcmp(mailname, "info") == 0 && strcmp(domain, "seam.example") == 0
                ? seam_list("from-seam")
                : nullptr;
    return seam_fails ? -1 : 0;
}
// The name is duplicated because the caller releases it with free, which a string literal would
// not survive.
int seam_domain_by_alias(MYSQL *, char **domain, const char *alias)
{
    *domain = !seam_fails && strcmp(alias, "two.example") == 0 ? strdup("seam.example") : nullptr;
    return seam_fails ? -1 : 0;
}
// The two quota functions return fixed values and ignore their arguments; they are here to fill
// the remaining places of the table.
int seam_store_quota(const char *, int64_t) { return 1; }
int seam_mailbox_quota(const char *, const char *) { return 0; }
// The entries are matched by position, so their order must follow the fields of PanelDataSeam.
const PanelDataSeam kTestSeam = {seam_domain_aliases, seam_mailnames,   seam_mail_aliases,
                                 seam_domain_by_alias, seam_store_quota, seam_mailbox_quota};

// Every lookup of both domains once, and the list forms of example.com
// (which throw only where the source's failure is a failure).
std::string lookups_of_both()
{
    std::string text;
    // The result comes in as a finished value, so each lookup runs in a statement before this
    // call. Inside one argument list, found might be read before the lookup had set it.
    auto list = [&](const std::string &name, int result, char **found) {
        text += name + ": " + std::to_string(result) + " " + list_text(found) + "\n";
    };
    for (const char *domain : {"seam.example", "example.com"}) {
        char **found = nullptr;
        int result = get_domain_aliases(nullptr, &found, domain);
        list(std::string("aliases ") + domain, result, found);
        result = get_domain_mailnames(nullptr, &found, domain);
        list(std::string("mailnames ") + domain, result, found);
        result = get_mailname_aliases(nullptr, &found, "info", domain);
        list(std::string("mail aliases info@") + domain, result, found);
    }
    char *domain = nullptr;
    // The seam and the stdin data both know two.example but give it different domains, so the name
    // printed tells which of them answered.
    const int result = get_domain_by_alias(nullptr, &domain, "two.example");
    text += "domain of two.example: " + std::to_string(result) + " " + text_or_null(domain) + "\n";
    free(domain);
    const std::function<std::vector<std::string>()> forms[] = {
        [] { return domainAliasList("example.com"); },
        [] { return halvo::paneldb::domainMailnames("example.com"); },
        [] { return halvo::paneldb::mailnameAliases("info", "example.com"); },
    };
    text += "list forms:";
    for (const auto &form : forms) {
        // Each form has its own try, so one that throws does not hide what the others do.
        try {
            // A size of 0 stands for an empty answer and equally for a seam failure that was not
            // passed on as an exception.
            text += " " + std::to_string(form().size());
        } catch (const std::runtime_error &) {
            text += " thrown";
        }
    }
    return text + "\n";
}

// The seam of a program that brought its own data serves before the stdin
// lines, and these before the database; emptying one gives the next back.
// Only the database's failures make the list forms throw.
TEST_F(PanelDbTest, EachSourceServesInItsTurnAndOnlyDatabaseFailuresThrow)
{
    seed_panel();
    // With the server out of reach, any lookup that asked it would fail.
    SocketAway away;
    // The failing seam and the unreachable database give the same text here; the line of list
    // forms after it is what separates them.
    const std::string everyLookupFailed = "aliases seam.example: -1 null\n"
                                          "mailnames seam.example: -1 null\n"
                                          "mail aliases info@seam.example: -1 null\n"
                                          "aliases example.com: -1 null\n"
                                          "mailnames example.com: -1 null\n"
                                          "mail aliases info@example.com: -1 null\n"
                                          "domain of two.example: -1 null\n";
    ChildRun run = run_child(Stdin::Written, kStdinData, [] {
        read_stdin_domain_data();
        // The stdin data is already loaded at this point, so the seam's answers show that it takes
        // precedence and not merely that it came first.
        panel_data_seam_fill(&kTestSeam);
        std::string text = "seam:\n" + lookups_of_both();
        seam_fails = true;
        // A failing seam does not hand over to the stdin data, although that is loaded and could
        // answer for example.com: the lookups return -1.
        text += "failing seam:\n" + lookups_of_both();
        panel_data_seam_fill(nullptr);
        text += "stdin:\n" + lookups_of_both();
        // With the seam emptied and the stdin data freed, the database is the one source left.
        free_stdin_domain_data();
        LogCapture log;
        // The lookups run while the return value is being built, so log is still alive for all of
        // them.
        return text + "database:\n" + lookups_of_both();
    });
    // The list forms ask about example.com, which the seam does not have, hence 0 0 0. The stdin
    // data holds two aliases, two mailboxes and two mail aliases for it, hence 2 2 2.
    EXPECT_EQ(run.result,
              "seam:\n"
              "aliases seam.example: 0 [two.example]\n"
              "mailnames seam.example: 0 [info]\n"
              "mail aliases info@seam.example: 0 [from-seam]\n"
              "aliases example.com: 0 null\n"
              "mailnames example.com: 0 null\n"
              "mail aliases info@example.com: 0 null\n"
              "domain of two.example: 0 \"seam.example\"\n"
              "list forms: 0 0 0\n"
              "failing seam:\n" +
                  everyLookupFailed +
                  "list forms: 0 0 0\n"
                  "stdin:\n"
                  "aliases seam.example: 0 null\n"
                  "mailnames seam.example: 0 null\n"
                  "mail aliases info@seam.example: 0 null\n"
                  "aliases example.com: 0 [one.example, two.example]\n"
                  "mailnames example.com: 0 [info, sales]\n"
                  "mail aliases info@example.com: 0 [al1, al2]\n"
                  "domain of two.example: 0 \"example.com\"\n"
                  "list forms: 2 2 2\n"
                  "database:\n" +
                  everyLookupFailed + "list forms: thrown thrown thrown\n");
}

TEST_F(PanelDbTest, WithoutStdinDataTheDatabaseIsAsked)
{
    seed_panel();
    // Three cases never store any data, and the last stores it and then drops it; all four must
    // end in the same database answers.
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
            // The result is ignored on purpose of the comparison: it is -1 when nothing is waiting
            // and 0 for finished input, and the lookups must not differ between the two.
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
