// How the list commands treat the station's files under pressure: several commands at once,
// files the user cannot read, hostile addresses, empty and odd playlists, leftovers of killed
// saves. Run end to end through the built zarnik binary.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/file_io.h"
#include "model/server_list.h"
#include "monitor/instance_lock.h"
#include "monitor/query_socket.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// Runs the built zarnik binary as separate processes against one station folder and checks how the
// list commands treat its files. It covers concurrent commands, a headless station starting
// mid-change, a held files lock, unreadable files, hostile addresses, empty or unknown playlists
// and leftover temporaries. The ListFiles fixture numbers each run and sends its stdout and stderr
// to out<n> and err<n> in the work folder. start launches a child and finish waits for it and
// reads those files, so several runs can be in flight as long as each has its own number. zarnik
// is start followed at once by finish. Outcome's status stays -1 unless the child exited normally.
struct Outcome {
    int status = -1;
    std::string out, err;
};

class ListFiles : public ::testing::Test {
  protected:
    fs::path station() const { return work.path / "station"; }
    fs::path file(const std::string& name) const { return work.path / name; }
    // Writes inputs through the product's atomic writer. An ASSERT failure inside this void helper
    // returns only from the helper, not from the calling test.
    void write(const fs::path& path, const std::string& bytes) const {
        ASSERT_TRUE(writeFileAtomically(path, bytes));
    }
    std::string session() const { return readFile(station() / "session.znk"); }

    // Builds the binary, then --dir with the station, then the command's own arguments.
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {ZARNIK_BINARY, "--dir", station().string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // Starts zarnik with `args`; returns its pid. With `uid` set the child runs as that user.
    pid_t start(const std::vector<std::string>& args, int n, uid_t uid = 0, gid_t gid = 0) const {
        // n picks the output file names, so two runs given the same n overwrite each other's
        // output.
        const fs::path out = file("out" + std::to_string(n)), err = file("err" + std::to_string(n));
        // A uid of 0 means no change of user, and the shared spawn helper runs the child as the
        // test's own user.
        if (uid == 0) {
            pid_t pid = -1;
            test::spawnLogged(argv(args), out, err, pid);
            return pid;
        }
        std::vector<std::string> all = argv(args);
        std::vector<char*> raw;
        // The pointers point into `all`, which stays alive in this frame until the child has
        // called execv.
        for (auto& a : all) raw.push_back(a.data());
        raw.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The output files are opened before the privileges go.
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Exit codes 120, 121 and 122 tell which step failed in the child: the redirect, the
            // privilege drop or the exec.
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(120);
            // Supplementary groups and the gid are dropped before the uid, because after setuid
            // the process may no longer change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(121);
            ::execv(raw[0], raw.data());
            ::_exit(122);
        }
        return pid;
    }
    Outcome finish(pid_t pid, int n) const {
        Outcome r;
        int raw = 0;
        // If the wait fails or the child died by a signal, status stays -1. The output files are
        // read either way.
        if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw))
            r.status = WEXITSTATUS(raw);
        r.out = readFile(file("out" + std::to_string(n)));
        r.err = readFile(file("err" + std::to_string(n)));
        return r;
    }
    Outcome zarnik(const std::vector<std::string>& args, uid_t uid = 0, gid_t gid = 0) {
        // Each run made through zarnik gets its own output files; runs made through start pass
        // their numbers explicitly.
        const int n = ++runs;
        return finish(start(args, n, uid, gid), n);
    }

    test::TempDir work{"zarnik-files-"};
    int runs = 0;
};

TEST_F(ListFiles, CommandsStartedTogetherLoseNoChange) {
    ASSERT_EQ(zarnik({"add", "first:1"}).status, 0);
    // All twelve adds start before any finishes, so they contend for the station's files at once.
    constexpr int kCommands = 12;
    std::vector<pid_t> pids;
    for (int i = 0; i < kCommands; ++i) {
        pids.push_back(start({"add", "h" + std::to_string(i) + ":1"}, 100 + i));
    }
    for (int i = 0; i < kCommands; ++i) {
        Outcome r = finish(pids[static_cast<std::size_t>(i)], 100 + i);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Removes and defaults among adds: every change lands, in some order.
    pids.clear();
    for (int i = 0; i < 6; ++i) {
        pids.push_back(start({"add", "more" + std::to_string(i) + ":1"}, 200 + 2 * i));
        pids.push_back(start({"default", "1"}, 201 + 2 * i));
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        // pids alternates add and default in start order, so index i was started with number 200 +
        // i.
        EXPECT_EQ(finish(pids[i], 200 + static_cast<int>(i)).status, 0);
    }
    const Outcome list = zarnik({"list"});
    EXPECT_EQ(list.status, 0);
    for (int i = 0; i < kCommands; ++i) {
        EXPECT_NE(list.out.find("h" + std::to_string(i) + ":1\n"), std::string::npos) << list.out;
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(list.out.find("more" + std::to_string(i) + ":1\n"), std::string::npos);
    }
    EXPECT_NE(list.out.find("1 * "), std::string::npos) << list.out;
    // One line per row: first:1, twelve h adds and six more adds, nineteen in all. So no add was
    // lost and none was doubled.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1 + kCommands + 6);
}

// A station starting while commands change its files: each change lands either in the files
// the station then loads or, once it runs, through its socket.
TEST_F(ListFiles, CommandsRacingAStationStartLoseNoChange) {
    ASSERT_EQ(zarnik({"add", "first:1"}).status, 0);
    std::vector<pid_t> adds;
    for (int i = 0; i < 4; ++i)
        adds.push_back(start({"add", "h" + std::to_string(i) + ":1"}, 60 + i));
    const pid_t daemon = start({"--headless"}, 70);
    for (int i = 4; i < 8; ++i)
        adds.push_back(start({"add", "h" + std::to_string(i) + ":1"}, 60 + i));
    for (int i = 0; i < 8; ++i) {
        Outcome r = finish(adds[static_cast<std::size_t>(i)], 60 + i);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Waits until the station answers a query over its socket, so it is surely running before it
    // is stopped.
    ASSERT_TRUE(test::waitFor([&] {
        std::string reply;
        return sendStationRequest(station(), "query 0", reply, nullptr) == QueryStatus::Ok;
    }));
    ::kill(daemon, SIGTERM);
    Outcome d = finish(daemon, 70);
    // A SIGTERM must end the station with status 0.
    EXPECT_EQ(d.status, 0) << d.err;
    // Read from the files after the stop, the list holds every add, including those the station
    // received over its socket.
    const std::string list = zarnik({"list"}).out;
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(list.find("h" + std::to_string(i) + ":1\n"), std::string::npos) << list;
    }
    EXPECT_NE(list.find("first:1\n"), std::string::npos) << list;
}

// A command waits while another process changes the files, and goes on once it is done.
TEST_F(ListFiles, ACommandWaitsForTheFilesLock) {
    ASSERT_EQ(zarnik({"add", "a:1"}).status, 0);
    // Held through a unique_ptr so that reset releases the lock partway through the test.
    auto holder = std::make_unique<FilesLock>();
    std::string why;
    ASSERT_TRUE(holder->acquire(station(), 1000, &why)) << why;
    FilesLock second;
    // A second lock in the same process cannot get in within a short wait, and the reason mentions
    // busy.
    EXPECT_FALSE(second.acquire(station(), 50, &why));
    EXPECT_NE(why.find("busy"), std::string::npos) << why;

    const pid_t add = start({"add", "b:1"}, 50);
    int raw = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // 300 ms later, the add is still running and has written nothing.
    EXPECT_EQ(::waitpid(add, &raw, WNOHANG), 0);  // still waiting
    EXPECT_EQ(readFile(station() / "session.znk").find("b:1"), std::string::npos);
    // Releasing the lock lets the waiting add go on and finish.
    holder.reset();
    Outcome r = finish(add, 50);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zarnik({"list"}).out, "0 * a:1\n1   b:1\n");
}

// Read as a user who may not read them (root reads everything, so the command runs as nobody
// when the test runs as root).
TEST_F(ListFiles, FilesTheUserCannotReadAreRefusedNotTakenForMissing) {
    uid_t uid = 0;
    gid_t gid = 0;
    // Root reads files whatever their mode, so under root the commands run as nobody.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    ASSERT_EQ(zarnik({"add", "a:1"}).status, 0);
    ASSERT_EQ(zarnik({"add", "b:1"}).status, 0);
    write(file("other.m3u"), "http://c:1\n");
    if (uid != 0) {
        // Others may pass through the work folder but not list it, and the station's files are
        // handed to the user the commands run as.
        fs::permissions(work.path,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const auto& e : fs::recursive_directory_iterator(station()))
            ASSERT_EQ(::chown(e.path().c_str(), uid, gid), 0);
        ASSERT_EQ(::chown(station().c_str(), uid, gid), 0);
    }
    // As the user, everything works while the files are readable.
    Outcome readable = zarnik({"list"}, uid, gid);
    // This baseline proves that the failures below come from the mode change alone.
    ASSERT_EQ(readable.out, "0 * a:1\n1   b:1\n") << readable.status << readable.err;

    for (const char* unreadable : {"session.znk", "znk.ini"}) {
        SCOPED_TRACE(unreadable);
        const fs::path path = station() / unreadable;
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        const std::string before = readFile(path);
        const std::vector<std::vector<std::string>> commands = {
            {"list"},        {"list", "--json"}, {"add", "c:1"},
            {"remove", "0"}, {"default", "1"},   {"save", file("out.m3u").string()}};
        for (const auto& args : commands) {
            Outcome r = zarnik(args, uid, gid);
            // Every command, list included, must fail with status 1 and print nothing, rather than
            // treat the unreadable file as missing and show an empty list.
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
            EXPECT_NE(r.err.find("cannot read " + path.string()), std::string::npos)
                << args[0] << ": " << r.err;
        }
        EXPECT_EQ(readFile(path), before);
        // The save was refused before out.m3u was created.
        EXPECT_FALSE(fs::exists(file("out.m3u")));
        // Restores read access so the next loop pass has exactly one unreadable file.
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    // Open replaces the list whole, so an unreadable session does not stop it.
    ASSERT_EQ(::chmod((station() / "session.znk").c_str(), 0), 0);
    Outcome r = zarnik({"open", file("other.m3u").string()}, uid, gid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(session().find("c:1"), std::string::npos);
    EXPECT_EQ(session().find("a:1"), std::string::npos);
}

TEST_F(ListFiles, HostileAddressesAreRefusedWithTheReason) {
    ASSERT_EQ(zarnik({"add", "a:1"}).status, 0);
    const std::string before = session();
    struct Case {
        std::string address;
        const char* message;
    } cases[] = {
        {"evil:1\nhttp://other:2", kAddressCharactersMessage},
        {"evil:1\r", kAddressCharactersMessage},
        {"evil :1", kAddressCharactersMessage},
        {"\x1b]0;owned\x07host:1", kAddressCharactersMessage},
        {"host:1\x7f", kAddressCharactersMessage},
        {std::string(2000, 'x') + ":1", kAddressLengthMessage},
    };
    // A newline, carriage return, space, escape sequence, DEL or over-long address each produce
    // exactly one message line, and the session stays byte for byte the same.
    for (const Case& c : cases) {
        Outcome r = zarnik({"add", c.address});
        EXPECT_EQ(r.status, 1) << c.address;
        EXPECT_EQ(r.err, std::string(c.message) + "\n") << c.address;
        EXPECT_EQ(session(), before) << c.address;
    }
    // The row that survives a save and an open as .m3u is the one that went in.
    ASSERT_EQ(zarnik({"save", file("out.m3u").string()}).status, 0);
    ASSERT_EQ(zarnik({"open", file("out.m3u").string()}).status, 0);
    EXPECT_EQ(zarnik({"list"}).out, "0 * a:1\n");
}

// What Zarnik writes for an empty list opens as an empty list; files of nothing recognisable
// still leave the list alone; an unknown type among good files is reported and left out.
TEST_F(ListFiles, OpenTakesEmptyListsAndSkipsUnknownTypes) {
    for (const char* name : {"e.znk", "e.pls", "e.m3u", "e.ram", "e.b4s", "e.asx"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(zarnik({"save", file(name).string()}).status, 0);  // the list is empty
        ASSERT_EQ(zarnik({"add", "a:1"}).status, 0);
        // Opening the empty file succeeds and empties the list rather than being refused. a:1 is
        // re-added each pass, so every open has a row to clear and every save starts from an empty
        // list.
        Outcome r = zarnik({"open", file(name).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "0 servers in the list\n");
        EXPECT_EQ(zarnik({"list"}).out, "");
    }

    ASSERT_EQ(zarnik({"add", "kept:1"}).status, 0);
    const std::string before = session();
    write(file("junk.m3u"), "this is not a playlist\n");
    // A .m3u with no address is refused, and the list is kept.
    Outcome r = zarnik({"open", file("junk.m3u").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(session(), before);

    write(file("good.m3u"), "http://b:1\n");
    write(file("list.txt"), "http://c:1\n");
    // The unknown type is reported with status 1, while the good file is still loaded and replaces
    // the list.
    r = zarnik({"open", file("list.txt").string(), file("good.m3u").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot Load " + file("list.txt").string() +
                         ", Unrecognized File Type Extension\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(zarnik({"list"}).out, "0 * b:1\n");
}

TEST_F(ListFiles, AStationStartsOnAnEmptyListFile) {
    ASSERT_EQ(zarnik({"save", file("empty.asx").string()}).status, 0);
    ASSERT_EQ(zarnik({"add", "a:1"}).status, 0);
    const pid_t daemon = start({"--headless", file("empty.asx").string()}, 80);
    ASSERT_TRUE(test::waitFor([&] {
        std::string reply;
        // The wait ends only on the reply ok 0. After the stop the stored list is empty, so the
        // empty file replaced a:1.
        return sendStationRequest(station(), "query 100", reply, nullptr) == QueryStatus::Ok &&
               reply == "ok 0";
    }));
    ::kill(daemon, SIGTERM);
    EXPECT_EQ(finish(daemon, 80).status, 0);
    EXPECT_EQ(zarnik({"list"}).out, "");
}

TEST_F(ListFiles, TheFileNameNotItsFolderChoosesTheFormat) {
    // The folder's name contains a dot, but the format must follow the file's own .asx extension.
    fs::create_directories(work.path / "j.ramirez");
    const std::string asx = (work.path / "j.ramirez" / "out.asx").string();
    ASSERT_EQ(zarnik({"add", "a:1"}).status, 0);
    ASSERT_EQ(zarnik({"save", asx}).status, 0);
    // rfind at position 0 checks that the file starts with the ASX header.
    EXPECT_EQ(readFile(asx).rfind("<ASX version=\"3.0\">", 0), 0u) << readFile(asx);
    ASSERT_EQ(zarnik({"add", "b:1"}).status, 0);
    Outcome r = zarnik({"open", asx});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zarnik({"list"}).out, "0 * a:1\n");
}

TEST_F(ListFiles, OpeningTheStationCleansUpAfterKilledSavesAndLeavesLogsAlone) {
    ASSERT_EQ(zarnik({"add", "a:1"}).status, 0);
    ASSERT_TRUE(fs::is_directory(station() / "logs"));
    // What a save killed before its rename leaves: a temporary named after its dead process.
    pid_t dead = ::fork();
    // The child exits at once and is reaped, so its pid belongs to no running process.
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const fs::path leftover = station() / ("session.znk.tmp" + std::to_string(dead) + "-0-12345");
    write(leftover, std::string(100000, 'x'));
    // A fresh station creates logs, but when only logs is missing a later command must not
    // recreate it.
    fs::remove(station() / "logs");

    ASSERT_EQ(zarnik({"add", "b:1"}).status, 0);
    // The command's run on the station removed the dead process's temporary file.
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(station() / "logs"));
    EXPECT_EQ(zarnik({"list"}).out, "0 * a:1\n1   b:1\n");
}

}  // namespace
}  // namespace zarnik
