// The list commands the web page and the command line send, and the numeric query.
#include "monitor/query_requests.h"
#include "monitor/station_fixture.h"

namespace zarnik::testing {
namespace {

TEST_F(StationTest, AddNormalisesRefusesDuplicatesAndSavesEitherWay) {
    start();
    EXPECT_EQ(station->addServer("http://host:8000/"), ServerList::AddResult::Added);
    EXPECT_EQ(station->freshSnapshot()->cells[0][0], "host:8000");
    // Each accepted add saves the list once.
    EXPECT_EQ(store.saves.load(), 1);
    int existing = -1;
    // The optional out parameter receives the row that already holds the address, here 0.
    EXPECT_EQ(station->addServer("http://HOST:8000/", &existing), ServerList::AddResult::Duplicate);
    EXPECT_EQ(existing, 0);
    EXPECT_EQ(station->freshSnapshot()->rows.size(), 1u);
    // A refused duplicate still writes the list: the count goes from 1 to 2 while the row count
    // stays at one.
    EXPECT_EQ(store.saves.load(), 2);
    // Nothing left after normalising: nothing happens, nothing is saved.
    EXPECT_EQ(station->addServer("http:///"), ServerList::AddResult::Empty);
    EXPECT_EQ(store.saves.load(), 2);
}

// A command the station carried out but could not save is lost at its next start: its sender
// hears so, with the reason, and a later command that is saved is answered "ok" again.
TEST_F(StationTest, RequestsWhoseChangeWasNotSavedAreAnsweredWithAnError) {
    start();
    // kept:1 takes row 0 while saving still works, so the failing add below lands at row 1 and
    // "remove 1" takes it out again.
    handleStationRequest(*station, "add kept:1");
    // From here every save fails with this reason, yet each change is still applied, as the
    // replies say.
    store.failWith("No space left on device");
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"add new:2",
         "error row 1 new:2 was added but the list was not saved: No space left on device"},
        {"default 1", "error default 1, but the list was not saved: No space left on device"},
        {"remove 1", "error removed 1, but the list was not saved: No space left on device"},
        {"config TouchInterval 15",
         "error TouchInterval=15 was applied but not saved: No space left on device"},
    };
    // Each reply starts with "error" and ends with the store's reason after a colon.
    for (const auto& c : cases) EXPECT_EQ(handleStationRequest(*station, c.request), c.reply);
    // An empty reason lets saves succeed again.
    store.failWith("");
    // The unsaved "remove 1" took new:2 out, so adding it now succeeds at row 1 instead of being a
    // duplicate.
    EXPECT_EQ(handleStationRequest(*station, "add new:2"), "ok added 1 new:2");
    // A saved config change is echoed as name=value.
    EXPECT_EQ(handleStationRequest(*station, "config TouchInterval 20"), "ok TouchInterval=20");
}

// The web page and the query socket reach the list through these commands: an address that
// would split into lines or words of the files and requests is refused, and nothing is saved.
TEST_F(StationTest, HostileAddressesAreRefusedAndNothingIsSaved) {
    start();
    station->addServer("a:1");
    // Baseline once a:1 is saved; nothing below may move it.
    const int saves = store.saves.load();
    // The texts carry a line break, a space, a carriage return, an escape sequence or 1025
    // characters, and each is refused by add and by edit.
    for (const std::string& text : std::vector<std::string>{"b:1\nc:1", "b :1", "b:1\r",
                                                            "b:1\x1b[0m", std::string(1025, 'b')}) {
        EXPECT_EQ(station->addServer(text), ServerList::AddResult::Invalid) << text;
        EXPECT_EQ(station->editServer(0, text), ServerList::EditResult::Invalid) << text;
        // Row 7 does not exist, yet the answer is Invalid, not NoSuchRow: the text is judged
        // before the row is looked up.
        EXPECT_EQ(station->editServer(7, text), ServerList::EditResult::Invalid) << text;
    }
    // Through the request handler a tab or a space inside the address gets the same refusal
    // instead of being cut into a shorter address.
    EXPECT_EQ(handleStationRequest(*station, "add b\tc:1"),
              std::string("error ") + kAddressCharactersMessage);
    EXPECT_EQ(handleStationRequest(*station, "add b c:1"),
              std::string("error ") + kAddressCharactersMessage);
    // Neither the direct calls nor the requests saved anything.
    EXPECT_EQ(store.saves.load(), saves);
    ASSERT_EQ(station->freshSnapshot()->rows.size(), 1u);
    EXPECT_EQ(station->freshSnapshot()->cells[0][0], "a:1");
}

TEST_F(StationTest, RemoveEditAndDefaultKeepTheDefaultRowInRange) {
    start();
    for (const char* a : {"a:1", "b:2", "c:3"}) station->addServer(a);
    const int saves = store.saves.load();

    // Rows count from 0, so with three rows 2 is the last default that can be set and 3 is
    // refused.
    EXPECT_TRUE(station->setDefaultServer(2));
    EXPECT_FALSE(station->setDefaultServer(3));
    EXPECT_EQ(station->freshSnapshot()->defaultServer, 2);
    // Removing the default row moves the default back to row 0.
    EXPECT_TRUE(station->removeServer(2));
    EXPECT_EQ(station->freshSnapshot()->defaultServer, 0);
    EXPECT_FALSE(station->removeServer(5));
    // Only the two calls that succeeded saved; the refused default and removal did not, and the
    // saved list holds the two remaining rows.
    EXPECT_EQ(store.saves.load(), saves + 2);
    EXPECT_EQ(store.lastCount, 2u);

    // The edited text is normalised as an add is and shows in both the table cell and the server
    // entry.
    EXPECT_EQ(station->editServer(1, "http://d:4/"), ServerList::EditResult::Edited);
    EXPECT_EQ(station->freshSnapshot()->cells[1][0], "d:4");
    EXPECT_EQ(station->freshSnapshot()->servers[1].address, "d:4");
    // Any row already showing the text refuses, the edited one included; still saved.
    EXPECT_EQ(station->editServer(1, "D:4"), ServerList::EditResult::Duplicate);
    EXPECT_EQ(station->editServer(0, "d:4"), ServerList::EditResult::Duplicate);
    EXPECT_EQ(station->editServer(9, "e:5"), ServerList::EditResult::NoSuchRow);
    EXPECT_EQ(station->freshSnapshot()->rows.size(), 2u);
    // Each of the four edit calls saved, the duplicates and the missing row 9 included: saves+2
    // becomes saves+6.
    EXPECT_EQ(store.saves.load(), saves + 6);
    // A refused web edit only scrolls the list to its top.
    EXPECT_EQ(view.shownRows, (std::vector<int>{0, 0}));
}

// Unlike editServer, the desktop edit lets a row match itself: row 1 becomes "B:2" and keeps the
// new letter case, while text matching row 0 is a duplicate with existing set to 0.
TEST_F(StationTest, DesktopEditRefusesOnlyAnotherRowAndLeavesScrollingToTheWindow) {
    start();
    for (const char* a : {"a:1", "b:2"}) station->addServer(a);
    int existing = -1;
    EXPECT_EQ(station->desktopEdit(1, "B:2", &existing), ServerList::EditResult::Edited);
    EXPECT_EQ(station->desktopEdit(1, "a:1", &existing), ServerList::EditResult::Duplicate);
    EXPECT_EQ(existing, 0);
    // desktopAdd also ignores letter case when it looks for a duplicate.
    EXPECT_EQ(station->desktopAdd("A:1", &existing), ServerList::AddResult::Duplicate);
    EXPECT_EQ(station->freshSnapshot()->cells[1][0], "B:2");
    // None of the desktop calls recorded a scroll.
    EXPECT_TRUE(view.shownRows.empty());
}

TEST_F(StationTest, RemovingAnEarlierRowKeepsTheDefaultServer) {
    start();
    for (const char* a : {"a:1", "b:2", "c:3"}) station->addServer(a);
    ASSERT_TRUE(station->setDefaultServer(1));
    // Removing row 0 moves b:2 up to row 0 and the default index follows it from 1 to 0, which
    // selector 101 of the query also returns.
    EXPECT_TRUE(station->removeServer(0));
    EXPECT_EQ(station->freshSnapshot()->defaultServer, 0);
    EXPECT_EQ(station->query(101, -1), 0);
    EXPECT_EQ(station->freshSnapshot()->cells[0][0], "b:2");
}

// Rows a:1 (7 of 50 at 128) and b:2 (5 of 20 at 64) with row 1 as default: selector 100 counts
// rows (2), 101 gives the default (1), 102 listeners (12 in all, 7 for row 0), 103 capacity (70 in
// all, 20 for row 1) and 104 one row's bitrate (128).
TEST_F(StationTest, QueryAnswersEachSelector) {
    AppSettings s;
    start(s);
    addRows({{"a:1", {.listeners = "7", .maxListeners = "50", .bitrate = "128"}},
             {"b:2", {.listeners = "5", .maxListeners = "20", .bitrate = "64"}}});
    station->setDefaultServer(1);
    station->toggleLogging();
    settle();
    struct Case {
        int selector, row, expected;
    };
    // A row past the end or below -1, a bitrate asked of the whole list, and selectors 105 and 1
    // all answer -1.
    const Case cases[] = {
        {0, -1, 312}, {100, -1, 2},  {101, -1, 1}, {102, -1, 12}, {102, 0, 7},
        {102, 2, -1}, {103, -1, 70}, {103, 1, 20}, {104, 0, 128}, {104, -1, -1},
        {104, 2, -1}, {105, 0, -1},  {1, 0, -1},   {102, -2, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(station->query(c.selector, c.row), c.expected)
            << "selector " << c.selector << " row " << c.row;
    }
}

TEST_F(StationTest, CloseCancelsProbesAndSavesOnce) {
    start();
    addRows({{"hang:1", {.hang = true}}});
    station->toggleLogging();
    // The hanging probe keeps one probe running, so close meets a cycle still in progress.
    ASSERT_TRUE(waitFor([&] { return probes.running() == 1; }));
    const int saves = store.saves.load();
    station->close();
    // close saves once, turns logging off and leaves no cycle busy; a second close saves nothing
    // more.
    EXPECT_EQ(store.saves.load(), saves + 1);
    EXPECT_FALSE(station->freshSnapshot()->logging);
    EXPECT_FALSE(station->cycleBusy());
    station->close();
    EXPECT_EQ(store.saves.load(), saves + 1);
    // Destroying the station leaves no probe running.
    station.reset();
    EXPECT_EQ(probes.running(), 0);
}

}  // namespace
}  // namespace zarnik::testing
