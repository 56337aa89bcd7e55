#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "model/server_list.h"
#include "model/text.h"
#include "model/totals.h"

using namespace zarnik;

TEST(NormalizeAddress, RemovesSchemeAndALoneTrailingSlash) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://host:8000/", "host:8000"},
        {"host:8000", "host:8000"},
        {"host:8000/path/", "host:8000/path/"},  // a second "/" keeps the trailing one
        {"host:8000/path", "host:8000/path"},
        {"http://http://h:1", "h:1"},    // every occurrence goes
        {"HTTP://h:1/", "HTTP://h:1/"},  // case-sensitive; more than one "/" stays
        {"/", ""},
        {"http://", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeAddress(c.in), c.out) << c.in;
}

TEST(DecimalPrefix, ReadsTheLeadingNumberOnly) {
    EXPECT_EQ(decimalPrefix("123abc"), 123);
    EXPECT_EQ(decimalPrefix("0042"), 42);
    EXPECT_EQ(decimalPrefix("abc"), 0);
    EXPECT_EQ(decimalPrefix(" 5"), 0);
    EXPECT_EQ(decimalPrefix("-5"), 0);
    EXPECT_EQ(decimalPrefix(""), 0);
    EXPECT_EQ(decimalPrefix("99999999999999999999999"), INT64_MAX);
}

TEST(ServerEntry, FieldNumbersFollowDeclarationOrder) {
    ServerEntry e;
    for (int f = ServerEntry::kAddress; f <= ServerEntry::kLastError; ++f) {
        e.setFieldText(static_cast<ServerEntry::Field>(f), std::to_string(f));
    }
    EXPECT_EQ(e.address, "1");
    EXPECT_EQ(e.listeners.value(), 3);  // the counts are read as figures
    EXPECT_EQ(e.fieldText(ServerEntry::kBitrate), "5");
    EXPECT_EQ(e.description, "6");
    EXPECT_EQ(e.trueLocation, "10");
    EXPECT_EQ(e.lastError, "13");
    e.clearFields(ServerEntry::kServerType, ServerEntry::kTrueLocation);
    EXPECT_EQ(e.address, "1");
    EXPECT_EQ(e.authPassword, "");
    EXPECT_FALSE(e.maxListeners.known());
    EXPECT_EQ(e.status, "11");
}

TEST(ServerList, AddNormalisesAndRefusesEmptyAndCaseInsensitiveDuplicates) {
    ServerList list;
    EXPECT_EQ(list.add("http://Radio.example:8000/"), ServerList::AddResult::Added);
    EXPECT_EQ(list.add("b:1"), ServerList::AddResult::Added);
    ASSERT_EQ(list.size(), 2u);
    RowView v = list.view(0);
    EXPECT_EQ(v.cells[0], "Radio.example:8000");
    EXPECT_EQ(v.entry.address, "Radio.example:8000");

    int existing = -1;
    EXPECT_EQ(list.add("radio.EXAMPLE:8000", &existing), ServerList::AddResult::Duplicate);
    EXPECT_EQ(existing, 0);
    EXPECT_EQ(list.add("http://B:1/", &existing), ServerList::AddResult::Duplicate);
    EXPECT_EQ(existing, 1);
    EXPECT_EQ(list.add("http:///"), ServerList::AddResult::Empty);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.find("RADIO.example:8000"), 0);
    EXPECT_EQ(list.find("nothing"), -1);
}

// Addresses that would split into two rows or words once written to a playlist, a session line
// or a request line are refused by add and edit and skipped by playlist import; everything else
// (non-ASCII host names, odd ports) stays unchecked.
TEST(ServerList, RefusesAddressesWithBlanksControlsOrOverlongText) {
    struct Case {
        std::string text;
        const char* problem;
    } cases[] = {
        {"a:1\nb:2", kAddressCharactersMessage},
        {"a:1\r", kAddressCharactersMessage},
        {"http://a:1/\n", kAddressCharactersMessage},
        {"a b:1", kAddressCharactersMessage},
        {" a:1", kAddressCharactersMessage},
        {"a:1\t", kAddressCharactersMessage},
        {std::string("a:1\0x", 5), kAddressCharactersMessage},
        {"a:1\x1b[2J", kAddressCharactersMessage},
        {"a:1\x7f", kAddressCharactersMessage},
        {std::string(1025, 'h'), kAddressLengthMessage},
        {"http://" + std::string(1024, 'h') + "/", nullptr},  // 1024 once normalised
        {"r\xc3\xa4"
         "dio.example:8000/live",
         nullptr},
        {"host:port", nullptr},
    };
    for (const Case& c : cases) {
        ServerList list;
        list.add("other:1");
        const auto added = list.add(c.text);
        const auto edited = list.edit(0, c.text, true);
        if (c.problem) {
            EXPECT_EQ(addressProblem(normalizeAddress(c.text)), std::string(c.problem)) << c.text;
            EXPECT_EQ(added, ServerList::AddResult::Invalid) << c.text;
            EXPECT_EQ(edited, ServerList::EditResult::Invalid) << c.text;
            EXPECT_EQ(list.size(), 1u);
            EXPECT_EQ(list.view(0).cells[0], "other:1");
        } else {
            EXPECT_EQ(addressProblem(normalizeAddress(c.text)), nullptr) << c.text;
            EXPECT_EQ(added, ServerList::AddResult::Added) << c.text;
        }
    }
}

TEST(ServerList, RefusesTheRowAfterTenThousand) {
    ServerList list;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(list.add("h" + std::to_string(i) + ":1"), ServerList::AddResult::Added);
    }
    EXPECT_EQ(list.add("one-more:1"), ServerList::AddResult::Full);
    EXPECT_FALSE(list.insert(0, "one-more:1", ""));
    EXPECT_EQ(list.size(), 10000u);
    EXPECT_EQ(list.find("H9999:1"), 9999);
    list.remove(0);
    EXPECT_EQ(list.find("h9999:1"), 9998);
    EXPECT_EQ(list.add("one-more:1"), ServerList::AddResult::Added);
}

TEST(ServerList, FindFollowsInsertsEditsAndRemovals) {
    ServerList list;
    list.add("a:1");
    list.add("c:1");
    list.insert(1, "b:1", "bee");
    list.insert(99, "d:1", "");  // clamped to the end
    EXPECT_EQ(list.find("a:1"), 0);
    EXPECT_EQ(list.find("b:1"), 1);
    EXPECT_EQ(list.find("c:1"), 2);
    EXPECT_EQ(list.find("d:1"), 3);
    EXPECT_EQ(list.view(1).cells[1], "bee");
    EXPECT_EQ(list.edit(2, "z:1", false), ServerList::EditResult::Edited);
    EXPECT_EQ(list.find("c:1"), -1);
    EXPECT_EQ(list.find("z:1"), 2);
    list.remove(0);
    EXPECT_EQ(list.find("b:1"), 0);
    EXPECT_EQ(list.find("d:1"), 2);
    list.clear();
    EXPECT_EQ(list.find("b:1"), -1);
    EXPECT_EQ(list.size(), 0u);
}

TEST(ServerList, RemoveMovesLaterRowsUp) {
    ServerList list;
    for (const char* a : {"a:1", "b:1", "c:1"}) list.add(a);
    list.row(2)->entry.listeners = Figure::read("17");  // a probe result of the third server
    RowHandle middle = list.row(1);

    ASSERT_TRUE(list.remove(1));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.view(1).entry.listeners.text(), "17");
    EXPECT_EQ(list.view(1).cells[0], "c:1");
    EXPECT_EQ(list.row(2), nullptr);
    // A probe that still holds the removed row sees it retired.
    EXPECT_EQ(middle->generation, 1u);
    EXPECT_EQ(list.indexOf(middle), -1);
    EXPECT_FALSE(list.remove(5));
    EXPECT_FALSE(list.setDefault(2));
}

// The default stays on its server; only when the default row itself goes does the index stay
// (and fall back to 0 past the end).
TEST(ServerList, RemoveKeepsTheDefaultOnItsServer) {
    struct Case {
        int defaultRow;
        std::size_t removed;
        const char* defaultAfter;
    } cases[] = {
        {1, 0, "b:1"},  // an earlier row goes: the default moves up with its row
        {3, 1, "d:1"}, {3, 0, "d:1"}, {0, 2, "a:1"},  // a later row goes: nothing moves
        {1, 1, "c:1"},                                // the default goes: the index stays
        {3, 3, "a:1"},                                // ...or becomes 0 past the end
        {0, 0, "b:1"},
    };
    for (const Case& c : cases) {
        ServerList list;
        for (const char* a : {"a:1", "b:1", "c:1", "d:1"}) list.add(a);
        ASSERT_TRUE(list.setDefault(static_cast<std::size_t>(c.defaultRow)));
        ASSERT_TRUE(list.remove(c.removed));
        EXPECT_EQ(list.view(static_cast<std::size_t>(list.defaultServer())).cells[0],
                  c.defaultAfter)
            << "default " << c.defaultRow << ", removed " << c.removed;
    }
    ServerList one;
    one.add("a:1");
    ASSERT_TRUE(one.remove(0));
    EXPECT_EQ(one.defaultServer(), 0);
}

TEST(ServerList, MoveReordersRowsAsADragDoes) {
    struct Case {
        std::vector<std::size_t> from;
        std::size_t drop;
        std::string order;  // first letters of the addresses afterwards
        std::vector<std::size_t> moved;
        int defaultAfter;  // the default starts on row 0 ("a")
    };
    const Case cases[] = {
        {{0}, 2, "bcade", {2}, 2},        // one row takes the drop row's index
        {{3}, 1, "adbce", {1}, 0},        // upwards
        {{1}, 99, "acdeb", {4}, 0},       // below the last row: the end
        {{3, 0}, 2, "badce", {1, 2}, 1},  // several, in list order, before the drop row
        {{1, 2}, 5, "adebc", {3, 4}, 0},  // several to the end
        {{2, 2, 7}, 0, "cabde", {0}, 1},  // repeats and rows out of range are ignored
        {{}, 0, "abcde", {}, 0},
    };
    for (const Case& c : cases) {
        ServerList list;
        for (const char* a : {"a:1", "b:1", "c:1", "d:1", "e:1"}) list.add(a);
        list.row(0)->entry.listeners = Figure::read("5");  // the entry moves with its row
        ASSERT_TRUE(list.setDefault(0));
        const auto moved = list.move(c.from, c.drop);
        std::string order;
        for (std::size_t i = 0; i < list.size(); ++i) order += list.view(i).cells[0][0];
        const std::string& expected = c.order;
        EXPECT_EQ(order, expected) << "drop " << c.drop;
        EXPECT_EQ(moved, c.moved) << expected;
        EXPECT_EQ(list.defaultServer(), c.defaultAfter) << expected;
        const int a = list.find("A:1");
        ASSERT_GE(a, 0);
        EXPECT_EQ(list.view(static_cast<std::size_t>(a)).entry.listeners.text(), "5");
        EXPECT_EQ(list.find("e:1"), static_cast<int>(expected.find('e')));
    }
}

TEST(ServerList, EditFromDesktopAndFromWeb) {
    ServerList list;
    list.add("a:1");
    list.add("b:1");
    RowHandle r = list.row(0);
    r->entry =
        ServerEntry{"a:1",      "SHOUTcast", Figure::of(5), Figure::of(10), Figure::of(128), "desc",
                    "song",     "u",         "p",           "t:1",          "Online",        "",
                    "No Source"};
    r->cell(Column::Description) = "desc";

    int existing = -1;
    EXPECT_EQ(list.edit(0, "B:1", false, &existing), ServerList::EditResult::Duplicate);
    EXPECT_EQ(existing, 1);
    EXPECT_EQ(list.edit(0, "http://", false), ServerList::EditResult::Empty);
    EXPECT_EQ(list.edit(7, "x:1", false), ServerList::EditResult::NoSuchRow);
    EXPECT_EQ(r->generation, 0u);
    // The desktop may keep the row's own text (a case change, say).
    EXPECT_EQ(list.edit(0, "A:1", false), ServerList::EditResult::Edited);
    EXPECT_EQ(r->cell(Column::Server), "A:1");
    EXPECT_EQ(r->entry.address, "");  // fields 1..10 cleared
    EXPECT_EQ(r->entry.trueLocation, "");
    EXPECT_EQ(r->entry.status, "Online");
    EXPECT_EQ(r->entry.lastError, "No Source");
    EXPECT_EQ(r->cell(Column::Description), "desc");
    EXPECT_EQ(r->generation, 1u);

    // From the web page any row holding the text refuses, the edited one included.
    EXPECT_EQ(list.edit(0, "a:1", true), ServerList::EditResult::Duplicate);
    r->entry.serverType = "Icecast2";
    EXPECT_EQ(list.edit(0, "http://c:1/", true), ServerList::EditResult::Edited);
    EXPECT_EQ(r->entry.address, "c:1");
    EXPECT_EQ(r->entry.serverType, "");
    EXPECT_EQ(r->generation, 2u);
    EXPECT_EQ(list.find("c:1"), 0);
}

TEST(ServerList, FindIsSafeWhileTheOwnerChangesTheList) {
    ServerList list;
    for (int i = 0; i < 200; ++i) list.add("h" + std::to_string(i) + ":1");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            int i = list.find("h199:1");
            EXPECT_TRUE(i == -1 || (i >= 0 && i < 400));
            list.findRow("h5:1");
        }
    });
    for (int i = 0; i < 200; ++i) {
        list.insert(0, "x" + std::to_string(i) + ":1", "");
        list.remove(static_cast<std::size_t>(i % 50));
    }
    stop = true;
    reader.join();
}

TEST(SongHistory, KeepsTwentyEarlierSongsAndIgnoresRepeats) {
    SongHistory h;
    h.update("one", 100);
    EXPECT_EQ(h.slot(0).title, "one");
    EXPECT_EQ(h.count(), 0);
    h.update("one", 200);
    EXPECT_EQ(h.slot(0).firstSeen, 100);
    EXPECT_EQ(h.count(), 0);
    h.update("One", 300);  // exact comparison
    EXPECT_EQ(h.count(), 1);
    for (int i = 0; i < 40; ++i) h.update("s" + std::to_string(i), 400 + i);
    EXPECT_EQ(h.count(), 20);
    EXPECT_EQ(h.slot(0).title, "s39");
    EXPECT_EQ(h.slot(0).firstSeen, 439);
    EXPECT_EQ(h.slot(20).title, "s19");
}
