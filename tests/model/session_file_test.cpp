#include <gtest/gtest.h>

#include <cstring>

#include "model/file_io.h"
#include "model/scratch_dir.h"
#include "model/session_file.h"

using namespace zarnik;

namespace {

// Collects the messages a load or save shows.
struct Messages {
    std::vector<std::pair<std::string, std::string>> shown;
    MessageSink sink() {
        return [this](const std::string& t, const std::string& c) { shown.emplace_back(t, c); };
    }
    std::string texts() const {
        std::string all;
        for (const auto& m : shown) all += m.first + "|";
        return all;
    }
};

std::string store(ServerList& list, const ListTotals& totals = {}, bool ssd = false) {
    std::string data;
    SessionArchive ar(data, true);
    ListTotals copy = totals;
    exchangeSession(ar, list, copy, ssd, {});
    return data;
}

SessionResult load(std::string data, ServerList& list, ListTotals& totals, bool ssd, Messages& m) {
    SessionArchive ar(data, false);
    return exchangeSession(ar, list, totals, ssd, m.sink());
}

std::string header(double version = 1.0) {
    std::string d = "\x15Zarnik Session Format";
    std::string v(8, '\0');
    std::memcpy(v.data(), &version, 8);
    return d + v;
}

std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

}  // namespace

TEST(SessionFile, AnEmptyListIs54Bytes) {
    ServerList list;
    std::string data = store(list);
    ASSERT_EQ(data.size(), 54u);
    EXPECT_EQ(data, header() + le32(0) + le32(0) + std::string(16, '\0'));
    EXPECT_EQ(data.substr(22, 8), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
}

TEST(SessionFile, LengthPrefixesByLength) {
    struct Case {
        std::size_t length;
        std::string prefix;
    } cases[] = {
        {0, std::string("\x00", 1)},
        {254, "\xFE"},
        {255, std::string("\xFF\xFF\x00", 3)},
        {65533, "\xFF\xFD\xFF"},
        {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
        {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
    };
    for (const Case& c : cases) {
        ServerList list;
        list.insert(0, "a:1", std::string(c.length, 'd'));
        std::string data = store(list);
        // signature, version, count, then "a:1" with its one-byte prefix, then the description
        std::size_t at = 22 + 8 + 4 + 4;
        EXPECT_EQ(data.substr(at, c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(data.size(), at + c.prefix.size() + c.length + 20) << c.length;

        ServerList back;
        ListTotals t;
        Messages m;
        ASSERT_EQ(load(data, back, t, false, m), SessionResult::Ok) << c.length;
        EXPECT_EQ(back.view(0).cells[1].size(), c.length);
        EXPECT_EQ(back.view(0).entry.description.size(), c.length);
    }
}

TEST(SessionFile, RoundTripsRowsDefaultAndTotalsWhenKept) {
    ServerList list;
    list.add("a:8000");
    list.add("b:8000/x");
    list.row(1)->cell(Column::Description) = "Bee FM";
    list.setDefault(1);
    ListTotals totals;
    totals.totalTransferred = 123456;
    totals.listenerSeconds = 77;
    totals.touchCount = 9;
    totals.averageListeners = 7.9f;
    std::string kept = store(list, totals, true);
    EXPECT_EQ(list.row(1)->entry.description, "Bee FM");  // copied from the cell when written
    EXPECT_EQ(kept.substr(kept.size() - 16), le32(123456) + le32(77) + le32(9) + le32(7));
    std::string dropped = store(list, totals, false);
    EXPECT_EQ(dropped.substr(dropped.size() - 16), std::string(16, '\0'));

    ServerList back;
    back.add("existing:1");
    ListTotals t;
    Messages m;
    ASSERT_EQ(load(kept, back, t, true, m), SessionResult::Ok);
    EXPECT_TRUE(m.shown.empty());
    ASSERT_EQ(back.size(), 3u);  // inserted from row 0, before what was listed
    EXPECT_EQ(back.view(0).cells[0], "a:8000");
    EXPECT_EQ(back.view(1).cells[1], "Bee FM");
    EXPECT_EQ(back.view(1).entry.address, "b:8000/x");
    EXPECT_EQ(back.view(2).cells[0], "existing:1");
    EXPECT_EQ(back.defaultServer(), 1);
    EXPECT_EQ(t.totalTransferred, 123456u);
    EXPECT_EQ(t.totalTransferredD, 123456.0);
    EXPECT_EQ(t.listenerSeconds, 77u);
    EXPECT_EQ(t.touchCount, 9u);
    EXPECT_EQ(t.averageListeners, 7.0f);

    // A file written without the totals, read with Ssd on, zeroes them; Ssd off leaves them.
    ListTotals zeroed = t;
    ServerList other;
    ASSERT_EQ(load(dropped, other, zeroed, true, m), SessionResult::Ok);
    EXPECT_EQ(zeroed.totalTransferred, 0u);
    EXPECT_EQ(zeroed.touchCount, 0u);
    EXPECT_EQ(zeroed.averageListeners, 0.0f);
    ListTotals untouched = t;
    ServerList third;
    ASSERT_EQ(load(kept, third, untouched, false, m), SessionResult::Ok);
    EXPECT_EQ(untouched.touchCount, 9u);
    untouched.touchCount = 0;
    ASSERT_EQ(load(kept, third, untouched, false, m), SessionResult::Ok);
    EXPECT_EQ(untouched.touchCount, 0u);
}

// Counters past 32 bits: the four fields keep the low halves, the high halves follow behind
// their own signature, and a reader that knows nothing of them still reads the file.
TEST(SessionFile, TotalsPastThirtyTwoBitsKeepTheirHighHalves) {
    ServerList list;
    list.add("a:8000");
    ListTotals totals;
    totals.totalTransferred = (std::uint64_t{3} << 32) + 5;
    totals.listenerSeconds = (std::uint64_t{5} << 32) + 77;
    totals.touchCount = 9;
    totals.averageListeners = 2.0f;
    const std::string kept = store(list, totals, true);
    const std::string tail = le32(5) + le32(77) + le32(9) + le32(2) + "\x12" + kSessionHighHalves +
                             le32(3) + le32(5) + le32(0);
    ASSERT_GT(kept.size(), tail.size());
    EXPECT_EQ(kept.substr(kept.size() - tail.size()), tail);
    // Off, or with figures that fit, nothing follows the four fields.
    EXPECT_EQ(store(list, totals, false).size(), kept.size() - tail.size() + 16);
    totals.listenerSeconds = 77;
    totals.totalTransferred = 5;
    EXPECT_EQ(store(list, totals, true).size(), kept.size() - tail.size() + 16);

    Messages m;
    ServerList back;
    ListTotals t;
    ASSERT_EQ(load(kept, back, t, true, m), SessionResult::Ok);
    EXPECT_EQ(t.totalTransferred, (std::uint64_t{3} << 32) + 5);
    EXPECT_EQ(t.totalTransferredD, static_cast<double>((std::uint64_t{3} << 32) + 5));
    EXPECT_EQ(t.listenerSeconds, (std::uint64_t{5} << 32) + 77);
    EXPECT_EQ(t.touchCount, 9u);
    EXPECT_EQ(back.size(), 1u);

    // Anything else after the four fields is left alone: the low halves stand.
    for (const std::string& after :
         {std::string("\x03"
                      "abc"),
          std::string("\xff"), "\x12" + std::string(kSessionHighHalves) + "\x01"}) {
        const std::string other = kept.substr(0, kept.size() - tail.size() + 16) + after;
        ServerList list2;
        ListTotals t2;
        ASSERT_EQ(load(other, list2, t2, true, m), SessionResult::Ok);
        EXPECT_EQ(t2.totalTransferred, 5u);
        EXPECT_EQ(t2.listenerSeconds, 77u);
    }
    EXPECT_TRUE(m.shown.empty());
}

TEST(SessionFile, SignatureAndVersionChecks) {
    std::string rest = le32(1) +
                       "\x03"
                       "a:1"
                       "\x01"
                       "d" +
                       le32(0) + std::string(16, '\0');
    struct Case {
        std::string data;
        SessionResult result;
        std::size_t rows;
        std::string message;
        std::string caption;
    } cases[] = {
        {header(0.5) + rest, SessionResult::Ok, 1,
         "This file was generated by an older Zarnik, we can continue to try to read the file, "
         "but it's possible that some data from the file maybe missing or zarnik will not be "
         "able to read it at all.",
         "Zarnik Format Version Mismatch"},
        {header(2.0) + rest, SessionResult::NewerVersion, 0,
         "This file was generated by a newer version of Zarnik.  We will stop reading now.",
         "zarnik"},
        {"\x15Zarnik Session Formax" + header().substr(22) + rest, SessionResult::SignatureMismatch,
         0, "Zarnik File Signiture mismatch!", kProgramCaption},
        {"\x03PK\x03" + rest, SessionResult::SignatureMismatch, 0, kSignatureMessage,
         kProgramCaption},
    };
    for (const Case& c : cases) {
        ServerList list;
        ListTotals t;
        Messages m;
        EXPECT_EQ(load(c.data, list, t, false, m), c.result) << c.message;
        EXPECT_EQ(list.size(), c.rows) << c.message;
        ASSERT_EQ(m.shown.size(), 1u) << c.message;
        EXPECT_EQ(m.shown[0].first, c.message);
        EXPECT_EQ(m.shown[0].second, c.caption);
    }
}

TEST(SessionFile, TruncatedOrLyingFilesStopWithFileErrorAndKeepWhatWasRead) {
    ServerList list;
    for (int i = 0; i < 3; ++i) list.insert(i, "host" + std::to_string(i) + ":1", "desc");
    std::string whole = store(list);
    // Every possible truncation: never a crash, always exactly one "File Error".
    for (std::size_t n = 0; n < whole.size(); ++n) {
        ServerList back;
        ListTotals t;
        Messages m;
        EXPECT_EQ(load(whole.substr(0, n), back, t, false, m), SessionResult::FileError) << n;
        EXPECT_EQ(m.texts(), "File Error|") << n;
        EXPECT_LE(back.size(), 3u);
    }
    ServerList back;
    ListTotals t;
    Messages m;
    std::size_t cut = whole.find("host2");
    EXPECT_EQ(load(whole.substr(0, cut), back, t, false, m), SessionResult::FileError);
    EXPECT_EQ(back.size(), 2u);

    // Lengths and counts far beyond the data: refused without allocating them.
    std::string lies[] = {
        header() + le32(1) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7) + "abc",
        header() + le32(1) + std::string("\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 9) + "abc",
        header() + le32(1) + std::string("\xFF\xFE\xFF\xFF\xFE\x05", 6) + "abc",
        header() + le32(0x7FFFFFFF) +
            "\x01"
            "a",
        header() + le32(0x80000000) + le32(0) + std::string(16, '\0'),  // negative: no rows
    };
    for (const std::string& d : lies) {
        ServerList l;
        Messages lm;
        SessionResult r = load(d, l, t, false, lm);
        if (&d == &lies[4]) {
            EXPECT_EQ(r, SessionResult::Ok);
        } else {
            EXPECT_EQ(r, SessionResult::FileError);
            EXPECT_EQ(lm.texts(), "File Error|");
        }
    }
}

TEST(SessionFile, ReadsSixteenBitStrings) {
    std::string wide = std::string("\xFF\xFE\xFF\x04", 4) + std::string(
                                                                "a\0:\0"
                                                                "1\0\xE9\0",
                                                                8);
    std::string data =
        header() + le32(1) + wide + std::string(1, '\0') + le32(0) + std::string(16, '\0');
    ServerList list;
    ListTotals t;
    Messages m;
    ASSERT_EQ(load(data, list, t, false, m), SessionResult::Ok) << m.texts();
    EXPECT_EQ(list.view(0).cells[0], "a:1\xC3\xA9");
}

TEST(SessionFile, MoreServersThanTheListTakesLoadsTheFirstTenThousand) {
    std::string data = header() + le32(10005);
    for (int i = 0; i < 10005; ++i) {
        std::string a = "h" + std::to_string(i) + ":1";
        data += static_cast<char>(a.size()) + a + std::string("\0", 1);
    }
    data += le32(0) + std::string(16, '\0');
    ServerList list;
    ListTotals t;
    Messages m;
    EXPECT_EQ(load(data, list, t, false, m), SessionResult::FileError);
    EXPECT_EQ(m.texts(), "File Error|");
    EXPECT_EQ(list.size(), 10000u);
    EXPECT_EQ(list.view(9999).cells[0], "h9999:1");
}

TEST(SessionFile, FilesOnDisk) {
    ScratchDir dir;
    ServerList list;
    list.add("a:1");
    list.add("b:1");
    list.setDefaultServerRaw(5);
    ListTotals t;
    Messages m;
    ASSERT_EQ(writeSessionFile(dir / "session.znk", list, t, false, m.sink()), SessionResult::Ok);

    ServerList back;
    EXPECT_EQ(readSessionFile(dir / "session.znk", back, t, false, m.sink()), SessionResult::Ok);
    EXPECT_EQ(back.defaultServer(), 5);
    back.fixDefault();
    EXPECT_EQ(back.defaultServer(), 0);
    EXPECT_EQ(readSessionFile(dir / "missing.znk", back, t, false, m.sink()),
              SessionResult::NotOpened);
    EXPECT_TRUE(m.shown.empty());

    // A write that breaks off reports "File Error" and keeps the previous file.
    std::string before = dir.read("session.znk");
    list.add("c:1");
    injectWriteFailures(1);
    EXPECT_EQ(writeSessionFile(dir / "session.znk", list, t, false, m.sink()),
              SessionResult::FileError);
    EXPECT_EQ(m.texts(), "File Error|");
    EXPECT_EQ(dir.read("session.znk"), before);
    // A file that cannot be created at all is skipped quietly.
    EXPECT_EQ(writeSessionFile(dir / "none" / "x.znk", list, t, false, m.sink()),
              SessionResult::NotOpened);
    EXPECT_EQ(m.shown.size(), 1u);
}
