/*
 * Tests the station folder: how file names resolve against it, when ensure() creates logs/, and
 * how opening the folder removes the temporaries of saves whose writer has ended. A temporary's
 * name is the file name, '.tmp', the writer's process id and two more numbers joined by '-'.
 * temporaryFileOwner reads that id back and gives 0 for any name of another shape.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/file_io.h"
#include "model/scratch_dir.h"
#include "model/station_dir.h"

using namespace zarnik;

namespace {

// A process id that has surely ended: a child that exited and was reaped.
long endedProcess() {
    // Forking and reaping at once gives an id that names no running process. The child uses _exit,
    // so it runs none of the parent's exit handlers.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(StationDir, NamedFilesAreTakenInTheStationDirectory) {
    // Relative names join the station folder and absolute ones stand as given. An empty name stays
    // empty, and an empty folder leaves the name as it is.
    EXPECT_EQ(inStationDir("/srv/radio", "ca.pem"), "/srv/radio/ca.pem");
    EXPECT_EQ(inStationDir("/srv/radio", "certs/ca.pem"), "/srv/radio/certs/ca.pem");
    EXPECT_EQ(inStationDir("/srv/radio", "/etc/ssl/ca.pem"), "/etc/ssl/ca.pem");
    EXPECT_EQ(inStationDir("/srv/radio", ""), "");
    EXPECT_EQ(inStationDir("", "ca.pem"), "ca.pem");
}

}  // namespace

// logs/ comes with a new station folder, but a logs/ removed from an existing station stays
// missing. A plain file in the folder's place is an error whose reason names it.
TEST(StationDir, LogsFolderComesOnlyWithANewStation) {
    ScratchDir scratch;
    StationDir dir(scratch / "station");
    std::string why;
    ASSERT_TRUE(dir.ensure(&why)) << why;
    EXPECT_TRUE(std::filesystem::is_directory(dir.logs()));

    // The operator removes logs/ to stop the daily log: it stays away.
    std::filesystem::remove(dir.logs());
    ASSERT_TRUE(dir.ensure(&why)) << why;
    EXPECT_FALSE(std::filesystem::exists(dir.logs()));

    scratch.write("plain-file", "x");
    EXPECT_FALSE(StationDir(scratch / "plain-file").ensure(&why));
    EXPECT_NE(why.find("plain-file"), std::string::npos);
}

// Only matching files whose writer has ended are removed. A live process's temporary, names of any
// other shape, and a folder with a matching name all stay.
TEST(StationDir, OpeningRemovesTemporariesOfEndedSaves) {
    ScratchDir scratch;
    StationDir dir(scratch.path());
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(::getpid());
    const std::vector<std::string> stale = {"session.znk.tmp" + dead + "-0-4711",
                                            "znk.ini.tmp" + dead + "-12-0"};
    const std::vector<std::string> kept = {
        "session.znk.tmp" + alive + "-3-99",  // a save still running
        "session.znk",
        "notes.tmp",
        "x.tmp" + dead,
        "x.tmp" + dead + "-1",
        "x.tmp-1-2-3",
        "x.tmp" + dead + "-1-2.bak"};
    for (const auto& n : stale) scratch.write(n, "partial");
    for (const auto& n : kept) scratch.write(n, "keep");
    std::filesystem::create_directory(scratch / ("dir.tmp" + dead + "-0-0"));

    EXPECT_TRUE(dir.ensure());
    for (const auto& n : stale) EXPECT_FALSE(std::filesystem::exists(scratch / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(scratch / n)) << n;
    EXPECT_TRUE(std::filesystem::exists(scratch / ("dir.tmp" + dead + "-0-0")));
}

TEST(StationDir, TemporaryNamesNameTheirWriter) {
    EXPECT_EQ(temporaryFileOwner(temporaryNameFor("/x/session.znk")), ::getpid());
    EXPECT_EQ(temporaryFileOwner(temporaryNameFor("session")), ::getpid());
    // An empty base name, process id 0, an id too large to be a pid and a missing last number each
    // read as having no owner.
    for (const char* other : {".tmp123-4-5", "a.tmp0-4-5", "a.tmp99999999999999-1-1", "a.tmp1-2-"})
        EXPECT_EQ(temporaryFileOwner(other), 0) << other;
}
