// The password guard on a fake clock: free guesses and doubling waits per address, one allowance
// for guesses from all addresses, the way in kept for addresses that logged in, and locks that
// outlast a full table.
#include "web/login_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnik {
namespace {

using Verdict = LoginGuard::Verdict;

std::string address(int i) {
    return "127.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

// One wrong password from `from`, when it is checked; the verdict either way.
Verdict guess(LoginGuard& guard, const std::string& from, long long now) {
    const Verdict v = guard.admit(from, now);
    if (v == Verdict::Check) guard.failed(from, now);
    return v;
}

TEST(LoginGuard, FourFreeGuessesThenWaitsThatDouble) {
    LoginGuard guard;
    long long now = 1000;
    const std::string a = "203.0.113.7";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(guard.admit(a, now), Verdict::Check) << i;
        EXPECT_EQ(guard.failed(a, now), 0) << i;
    }
    ASSERT_EQ(guard.admit(a, now), Verdict::Check);
    EXPECT_EQ(guard.failed(a, now), 1000);  // the fourth: waits before its next try
    EXPECT_EQ(guard.admit(a, now + 999), Verdict::Wait);
    // Others are not held up by it.
    EXPECT_EQ(guard.admit("203.0.113.8", now), Verdict::Check);
    guard.succeeded("203.0.113.8", now);

    const long long waits[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    now += 1000;
    for (const long long wait : waits) {
        ASSERT_EQ(guard.admit(a, now), Verdict::Check);
        EXPECT_EQ(guard.failed(a, now), wait);
        EXPECT_EQ(guard.admit(a, now + wait - 1), Verdict::Wait);
        now += wait;
    }
    // The right password clears the record: four free guesses again.
    ASSERT_EQ(guard.admit(a, now), Verdict::Check);
    guard.succeeded(a, now);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(guess(guard, a, now), Verdict::Check);
    EXPECT_EQ(guard.admit(a, now), Verdict::Check);
}

// Each address guessing once or twice, from ever more addresses: after the burst, one check a
// second over all of them; an address that logged in before is let in meanwhile, a new one
// waits its turn; the allowance comes back once the guessing stops.
TEST(LoginGuard, GuessesFromManyAddressesShareOneAllowance) {
    LoginGuard guard;
    long long now = 5000;
    const std::string op = "198.51.100.1";
    ASSERT_EQ(guard.admit(op, now), Verdict::Check);
    guard.succeeded(op, now);

    int checked = 0;
    const long long start = now;
    // 2000 addresses, five guesses each, a thousand a second.
    for (int n = 0; n < 10000; ++n) {
        now = start + n / 1000 * 1000;
        if (guess(guard, address(n % 2000), now) == Verdict::Check) ++checked;
    }
    EXPECT_EQ(checked, LoginGuard::kGuessBurst + 9 * LoginGuard::kGuessesPerSecond);

    // The allowance is spent: a new address is not checked, the operator's address is, even
    // after a wrong password of its own.
    EXPECT_EQ(guard.admit("192.0.2.50", now), Verdict::Busy);
    ASSERT_EQ(guard.admit(op, now), Verdict::Check);
    EXPECT_EQ(guard.failed(op, now), 0);
    ASSERT_EQ(guard.admit(op, now), Verdict::Check);
    guard.succeeded(op, now);
    // A right password from a new address gives its share back.
    now += 1000;
    ASSERT_EQ(guard.admit("192.0.2.51", now), Verdict::Check);
    guard.succeeded("192.0.2.51", now);
    EXPECT_EQ(guard.admit("192.0.2.52", now), Verdict::Check);
    guard.failed("192.0.2.52", now);
    EXPECT_EQ(guard.admit("192.0.2.53", now), Verdict::Busy);

    // Quiet for the time the burst takes to come back.
    now += 1000LL * LoginGuard::kGuessBurst / LoginGuard::kGuessesPerSecond;
    for (int i = 0; i < LoginGuard::kGuessBurst; ++i)
        EXPECT_EQ(guess(guard, "192.0.2." + std::to_string(100 + i), now), Verdict::Check) << i;
    EXPECT_EQ(guard.admit("192.0.2.99", now), Verdict::Busy);

    // The refusals are said at most once a minute.
    EXPECT_TRUE(guard.noticeDue(now));
    EXPECT_FALSE(guard.noticeDue(now + LoginGuard::kNoticeMs - 1));
    EXPECT_TRUE(guard.noticeDue(now + LoginGuard::kNoticeMs));
}

// Addresses that logged in are remembered up to a bound, the longest unseen going first.
TEST(LoginGuard, LoggedInAddressesAreBounded) {
    LoginGuard::Limits limits;
    limits.maxTrusted = 3;
    limits.guessBurst = 1;
    LoginGuard guard(limits);
    long long now = 1000;
    for (int i = 0; i < 4; ++i) {
        now += 2000;
        ASSERT_EQ(guard.admit(address(i), now), Verdict::Check) << i;
        guard.succeeded(address(i), now);
    }
    // The allowance spent by a stranger.
    ASSERT_EQ(guess(guard, "192.0.2.1", now), Verdict::Check);
    EXPECT_EQ(guard.admit("192.0.2.2", now), Verdict::Busy);
    EXPECT_EQ(guard.admit(address(0), now), Verdict::Busy);  // pushed out by the fourth
    for (int i = 1; i < 4; ++i) EXPECT_EQ(guard.admit(address(i), now), Verdict::Check) << i;
}

// A full table drops records whose lock has run out, the least recent first, and never a
// running lock: with every record locked a new address is refused until a lock runs out.
TEST(LoginGuard, AFullTableNeverDropsARunningLock) {
    LoginGuard::Limits limits;
    limits.maxAddresses = 8;
    limits.guessBurst = 100000;
    limits.guessesPerSecond = 100000;
    LoginGuard guard(limits);
    long long now = 1000;
    const std::string locked = "192.0.2.200";
    for (int i = 0; i < 4; ++i) guess(guard, locked, now);
    ASSERT_EQ(guard.admit(locked, now), Verdict::Wait);

    // Thousands of other addresses, one wrong password each: the lock holds throughout.
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(guess(guard, address(i), now + i / 10), Verdict::Check) << i;
        if (i % 500 == 0) {
            EXPECT_EQ(guard.admit(locked, now + i / 10), Verdict::Wait) << i;
        }
    }
    EXPECT_EQ(guard.admit(locked, now + 999), Verdict::Wait);

    // Seven more locked addresses fill the table: a new address waits, the locks stay.
    now += 100;
    for (int a = 0; a < 7; ++a)
        for (int i = 0; i < 4; ++i) guess(guard, "192.0.2." + std::to_string(a), now);
    EXPECT_EQ(guard.admit("198.51.100.9", now), Verdict::Busy);
    for (int a = 0; a < 7; ++a)
        EXPECT_EQ(guard.admit("192.0.2." + std::to_string(a), now), Verdict::Wait) << a;
    EXPECT_EQ(guard.admit(locked, now + 899), Verdict::Wait);

    // The first lock runs out: its record makes room, then the unlocked newcomer's; the other
    // locks stay.
    EXPECT_EQ(guess(guard, "198.51.100.9", now + 900), Verdict::Check);
    EXPECT_EQ(guess(guard, "198.51.100.10", now + 901), Verdict::Check);
    for (int a = 0; a < 7; ++a)
        EXPECT_EQ(guard.admit("192.0.2." + std::to_string(a), now + 901), Verdict::Wait) << a;
    EXPECT_EQ(guard.admit("198.51.100.9", now + 901), Verdict::Check);  // forgotten: free again
}

}  // namespace
}  // namespace zarnik
