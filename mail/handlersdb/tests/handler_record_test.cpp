// Handler records and lists: the names of types and queues, deep copies, the
// order and links of a list, and the addresses a global handler may have.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_recorder.h"
#include "mail/handlersdb/handler_record.h"

namespace {

// Looks up each name among both the types and the queues, since the two sets share no name:
// "sender" is type 0 but queue 4, and "before-data" is queue 0 but type 5. Thus 5 and 4 are the
// answers for a name that is not found. The odd cases show that a lookup minds letter case, does
// not trim a trailing space, and takes "" and null.
TEST(HandlerNames, TypeAndQueueNamesAndNumbersMatchBothWays)
{
    const struct {
        const char *name;
        int type;
        int queue;
    } cases[] = {
        {"sender", 0, 4},         {"recipient", 1, 4},     {"sender-domain", 2, 4},
        {"recipient-domain", 3, 4}, {"global", 4, 4},      {"before-data", 5, 0},
        {"before-queue", 5, 1},   {"before-local", 5, 2},  {"before-remote", 5, 3},
        {"Sender", 5, 4},         {"before-local ", 5, 4}, {"", 5, 4},
        {nullptr, 5, 4},
    };
    for (const auto &c : cases) {
        const std::string label = c.name != nullptr ? c.name : "(null)";
        EXPECT_EQ(c.type, handler_type_from_name(c.name)) << label;
        EXPECT_EQ(c.queue, handler_queue_from_name(c.name)) << label;
        // Only known numbers are turned back into names. 5 and 4 stand for many inputs, so they
        // have no name to return to and are checked as "unknown" below.
        if (c.type < 5) {
            EXPECT_STREQ(c.name, handler_type_name(c.type));
        }
        if (c.queue < 4) {
            EXPECT_STREQ(c.name, handler_queue_name(c.queue));
        }
    }
    for (int out_of_range : {5, 6, 100, -1})
        EXPECT_STREQ("unknown", handler_type_name(out_of_range)) << out_of_range;
    for (int out_of_range : {4, 5, 100, -1})
        EXPECT_STREQ("unknown", handler_queue_name(out_of_range)) << out_of_range;
}

class HandlerRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        // halvo_log is a global function pointer. It is saved here and put back in TearDown so
        // that tests outside this fixture do not log into the recorder.
        saved_ = halvo_log;
        halvo_log = record_log;
        logged.clear();
    }
    void TearDown() override { halvo_log = saved_; }

private:
    halvo_log_function saved_ = nullptr;
};

TEST_F(HandlerRecords, ANewRecordIsResetAndACloneOwnsCopiesOfEveryText)
{
    handler_record *fresh = handler_record_new();
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(0, fresh->priority);
    EXPECT_EQ(HANDLER_TYPE_UNKNOWN, fresh->type);
    EXPECT_EQ(HANDLER_QUEUE_UNKNOWN, fresh->queue);
    EXPECT_EQ(nullptr, fresh->name);
    EXPECT_EQ(nullptr, fresh->address);
    EXPECT_EQ(nullptr, fresh->executable);
    EXPECT_EQ(nullptr, fresh->context);
    EXPECT_EQ(0, fresh->protect_on_restore);
    EXPECT_EQ(0, fresh->enabled);

    char name[] = "spam", address[] = "a@example.com", executable[] = "/bin/true";
    // The values follow the field order of handler_record: priority, type, queue, name, address,
    // executable, context, protect_on_restore, enabled. The null context checks that cloning
    // leaves a missing text null.
    handler_record source = {7, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_QUEUE, name, address, executable,
                             nullptr, 1, 1};
    handler_record *copy = handler_record_clone(&source);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(7, copy->priority);
    EXPECT_EQ(HANDLER_TYPE_SENDER, copy->type);
    EXPECT_EQ(HANDLER_QUEUE_BEFORE_QUEUE, copy->queue);
    // Differing pointers with equal text prove a deep copy; a shared pointer would be freed twice
    // or outlive its owner.
    EXPECT_NE(name, copy->name);
    EXPECT_STREQ("spam", copy->name);
    EXPECT_NE(address, copy->address);
    EXPECT_STREQ("a@example.com", copy->address);
    EXPECT_STREQ("/bin/true", copy->executable);
    EXPECT_EQ(nullptr, copy->context);
    EXPECT_EQ(1, copy->protect_on_restore);
    EXPECT_EQ(1, copy->enabled);

    // Clearing empties the record but keeps its own memory, so handler_record_free must still
    // follow.
    handler_record_clear(copy);
    EXPECT_EQ(nullptr, copy->name);
    EXPECT_EQ(HANDLER_TYPE_UNKNOWN, copy->type);
    handler_record_free(copy);
    handler_record_free(fresh);
    handler_record_free(nullptr);
    EXPECT_EQ(Log{}, logged);
}

// A node's link holds the address of the pointer that leads to it: &list for the head,
// &previous->next for the others. The walk carries the expected address along in the same way.
TEST_F(HandlerRecords, AListHoldsCopiesNewestFirstWithEveryLinkPointingAtItsNode)
{
    handler_list list;
    handler_list_init(&list);
    EXPECT_EQ(nullptr, list);
    char name[] = "first";
    handler_record record;
    handler_record_init(&record);
    record.name = name;
    for (int priority = 1; priority <= 3; ++priority) {
        record.priority = priority;
        ASSERT_EQ(0, handler_list_add(&list, &record));
    }
    std::vector<int> priorities;
    handler_list_node **link = &list;
    for (handler_list_node *node = list; node != nullptr; node = node->next) {
        EXPECT_EQ(link, node->link);
        EXPECT_NE(name, node->record->name);
        EXPECT_STREQ("first", node->record->name);
        priorities.push_back(node->record->priority);
        link = &node->next;
    }
    // Each add goes in front of the head, so priorities added as 1, 2, 3 are read back as 3, 2, 1.
    EXPECT_EQ((std::vector<int>{3, 2, 1}), priorities);
    handler_list_free(&list);
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(Log{}, logged);
}

TEST_F(HandlerRecords, AGlobalAddressIsAllAllRecipientsOrNothing)
{
    const char all_recipients[] = "all-recipients";
    EXPECT_STREQ("all", handler_global_address(nullptr));
    EXPECT_STREQ("all", handler_global_address(""));
    EXPECT_STREQ("all", handler_global_address("all"));
    // On plain char pointers EXPECT_EQ compares addresses, so an accepted text must come back as
    // the caller's own pointer and not as a copy.
    EXPECT_EQ(all_recipients, handler_global_address(all_recipients));
    EXPECT_EQ(Log{}, logged);
    for (const char *refused : {"postmaster", "ALL", "all ", "a@example.com"}) {
        // Cleared on each round, so the comparison below proves exactly one message for each
        // refused address.
        logged.clear();
        EXPECT_EQ(nullptr, handler_global_address(refused)) << refused;
        EXPECT_EQ((Log{{LOG_ERR,
                        "Incorrect recipient address for global handler, expected "
                        "[NULL|EMPTY_STRING|all|all-recipients]"}}),
                  logged)
            << refused;
    }
}

}  // namespace
