/*
 * Exercises the encrypted authentication-state file through its get, set and remove calls: round
 * trips, the size limit, damaged bytes, wrong keys, concurrent threads and writer processes killed
 * mid-write. Each test works in its own temporary directory and passes a key source backed by a
 * CountingKeys object, so it can count key requests or swap the key between calls. The later tests
 * rest on a set putting the file in place by rename, so a reader meets one whole state, and on a
 * file lock marking a temporary whose writer is still alive.
 */
#include "secure_storage/auth_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "crypto/aes_gcm.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sixty-four hex digits, the text form of the 32 bytes AES-256 takes as a key.
const std::string kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The lambda from source() keeps a pointer to this object, so the object must outlive it. It reads
// `key` at call time: assigning `key` between calls changes what the next get or set receives.
struct CountingKeys {
    std::string key = kKey;
    int calls = 0;
    AuthKeySource source() {
        return [this]() -> Result<std::string> {
            ++calls;
            return key;
        };
    }
};

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

TEST(AuthState, RoundTripReplaceAndRemove) {
    TempDir dir;
    // Neither directory level exists yet, so the first get meets a missing folder and the first
    // set has to create both levels.
    const fs::path data = dir / "deep" / "data";
    CountingKeys keys;

    // Nothing stored: null, and the key is not even asked for.
    auto none = auth_state_get(data, keys.source());
    ASSERT_TRUE(none.ok()) << none.error();
    // Absence is a successful result holding an empty optional, not an error, hence the two
    // separate checks.
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(keys.calls, 0);

    // An empty state is still a stored state. Its file holds a 12-byte nonce, no ciphertext and a
    // 16-byte tag: 12 + 0 + 16 = 28 bytes.
    ASSERT_TRUE(auth_state_set(data, "", keys.source()).ok());
    EXPECT_EQ(fs::file_size(data / "auth-session.enc"), 28u);
    EXPECT_EQ(auth_state_get(data, keys.source()).value(), std::optional<std::string>(""));

    const std::string session =
        R"({"access_token":"t","user":"\u0905\u0927\u093f\u0935\u0915\u094d\u0924\u093e"})";
    ASSERT_TRUE(auth_state_set(data, session, keys.source()).ok());
    EXPECT_EQ(auth_state_get(data, keys.source()).value(), std::optional<std::string>(session));
    struct stat st {};
    ASSERT_EQ(::stat((data / "auth-session.enc").c_str(), &st), 0);
    // The mask drops the file-type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the state file is left: every temporary file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);

    ASSERT_TRUE(auth_state_remove(data).ok());
    EXPECT_FALSE(auth_state_get(data, keys.source())->has_value());
    // Removing a state that is already gone succeeds, so callers need not check first.
    EXPECT_TRUE(auth_state_remove(data).ok());
}

TEST(AuthState, SizeLimitIsCheckedBeforeAnythingElse) {
    TempDir dir;
    CountingKeys keys;
    // One byte over the limit of 65536 is refused before the key is requested or the folder
    // created, which the next two checks confirm; exactly 65536 bytes are accepted.
    EXPECT_EQ(auth_state_set(dir / "d", std::string(65537, 'x'), keys.source()).error(),
              "Authentication state exceeds the protected storage limit");
    EXPECT_EQ(keys.calls, 0);
    EXPECT_FALSE(fs::exists(dir / "d"));
    ASSERT_TRUE(auth_state_set(dir / "d", std::string(65536, 'x'), keys.source()).ok());
    EXPECT_EQ(auth_state_get(dir / "d", keys.source()).value()->size(), 65536u);
}

TEST(AuthState, DamagedFilesAndKeys) {
    TempDir dir;
    const fs::path data = dir.path();
    const fs::path file = data / "auth-session.enc";
    CountingKeys keys;
    ASSERT_TRUE(auth_state_set(data, "session", keys.source()).ok());
    const std::string good = read_file(file);

    // The file is nonce, ciphertext and tag: 12 + 7 + 16 = 35 bytes for "session". Flipping one
    // bit in each position in turn shows that no byte lies outside the integrity check.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        write_file(file, bad);
        EXPECT_EQ(auth_state_get(data, keys.source()).error(),
                  "Protected authentication state failed integrity verification")
            << "byte " << i;
    }
    // Twelve bytes are a nonce with nothing after it, which has its own message. From 13 bytes on
    // decryption is tried: 27 leaves 15 bytes after the nonce, one short of a tag, and fails as an
    // integrity error.
    write_file(file, good.substr(0, 12));
    EXPECT_EQ(auth_state_get(data, keys.source()).error(),
              "Protected authentication state is truncated");
    for (std::size_t n : {13u, 27u}) {
        write_file(file, good.substr(0, n));
        EXPECT_EQ(auth_state_get(data, keys.source()).error(),
                  "Protected authentication state failed integrity verification");
    }

    // Sealing by hand under the right key gets past decryption, so the text check is what fails:
    // 0xC3 opens a two-byte sequence and 0x28 cannot continue it.
    auto raw = decode_auth_state_key(kKey);
    std::string nonce(12, '\7');
    write_file(file, nonce + *aes256gcm_seal(raw.value(), nonce, "\xc3\x28"));
    EXPECT_EQ(auth_state_get(data, keys.source()).error(),
              "Protected authentication state is not valid UTF-8");

    // The intact file goes back first, so the errors below come from the key alone.
    write_file(file, good);
    // Digits are judged before length: 64 characters with a "g" and an odd 63 are both invalid,
    // while 62 good digits decode to 31 bytes and fail on length.
    keys.key = std::string(63, 'a') + "g";
    EXPECT_EQ(auth_state_get(data, keys.source()).error(), "Protected storage key is invalid");
    keys.key = std::string(63, 'a');
    EXPECT_EQ(auth_state_set(data, "x", keys.source()).error(), "Protected storage key is invalid");
    keys.key = std::string(62, 'a');
    EXPECT_EQ(auth_state_get(data, keys.source()).error(),
              "Protected storage key has an invalid length");
    // A refused write leaves the stored state as it was.
    EXPECT_EQ(read_file(file), good);
}

TEST(AuthState, ConcurrentCallsSeeOnlyWholeStates) {
    TempDir dir;
    CountingKeys keys;
    // A state exists before any thread starts, so the reader may count a missing one as a failure.
    ASSERT_TRUE(auth_state_set(dir.path(), "writer-0-0", keys.source()).ok());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // `w` is captured by copy because the loop changes it while the threads run; the rest is
    // shared by reference.
    for (int w = 0; w < 3; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i)
                if (!auth_state_set(dir.path(),
                                    "writer-" + std::to_string(w) + "-" + std::to_string(i),
                                    keys.source())
                         .ok())
                    ++failures;
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 120; ++i) {
            auto got = auth_state_get(dir.path(), keys.source());
            // Any writer's text is accepted, since the order of the threads is not fixed. A
            // half-written file would show up as a failed get.
            if (!got.ok() || !got->has_value() || !(*got)->starts_with("writer-")) ++failures;
        }
    });
    // The threads use `dir` and `keys` by reference, so they must finish before those are
    // destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(AuthState, KilledWriterLeavesTheOldOrTheNewState) {
    TempDir dir;
    CountingKeys keys;
    // The two states have equal length and differ in every byte, so a mixture would equal neither.
    const std::string old_state(4000, 'o'), new_state(4000, 'n');
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(auth_state_set(dir.path(), old_state, keys.source()).ok());
        // The child loops until SIGKILL, which it cannot catch, so it runs no cleanup and never
        // returns into the test. The pause grows from 2 to 14 ms over the rounds to hit different
        // moments of a write, and waitpid makes sure the writer is gone before the read.
        pid_t pid = fork();
        if (pid == 0) {
            for (;;) {
                (void)auth_state_set(dir.path(), new_state, keys.source());
                (void)auth_state_set(dir.path(), old_state, keys.source());
            }
        }
        ::usleep(2000 + round * 3000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        auto got = auth_state_get(dir.path(), keys.source());
        ASSERT_TRUE(got.ok()) << got.error();
        ASSERT_TRUE(got->has_value());
        EXPECT_TRUE(**got == old_state || **got == new_state);
    }
}

// A write killed between creating its temporary and renaming it leaves the temporary behind;
// the next read or write removes it, but never a temporary that a live writer holds, nor
// anything that is not a regular file of the temporary name pattern.
TEST(AuthState, StaleTemporariesOfKilledWritesAreSwept) {
    TempDir dir;
    CountingKeys keys;
    ASSERT_TRUE(auth_state_set(dir.path(), "state", keys.source()).ok());
    const std::string name(kAuthStateFileName);
    // These three names fit the pattern, 16 lower-case hex digits between the state file's name
    // and ".tmp". They differ in kind: an unlocked file, a locked file and a FIFO.
    const fs::path stale = dir.path() / (name + ".0123456789abcdef.tmp");
    const fs::path held = dir.path() / (name + ".fedcba9876543210.tmp");
    const fs::path fifo = dir.path() / (name + ".00112233445566ff.tmp");
    // Near misses of the pattern: a "g" among the digits, too few digits, and another file's
    // prefix.
    const std::vector<fs::path> unrelated = {dir.path() / (name + ".0123456789abcdeg.tmp"),
                                             dir.path() / (name + ".0123.tmp"),
                                             dir.path() / "other.0123456789abcdef.tmp"};
    write_file(stale, "half a state");
    write_file(held, "a write in progress");
    for (const auto& p : unrelated) write_file(p, "not ours");
    // Opening a FIFO for reading normally blocks until a writer comes, so a sweep that did so
    // would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A flock lock belongs to one open file description, so it also conflicts with a second open
    // in the same process. That lets the test itself play the live writer.
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto got = auth_state_get(dir.path(), keys.source());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->value(), "state");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::is_fifo(fifo));
    for (const auto& p : unrelated) EXPECT_TRUE(fs::exists(p)) << p;
    ::close(holder);

    // Writers killed mid-way leave nothing once the next write has run.
    for (int round = 0; round < 3; ++round) {
        pid_t pid = fork();
        if (pid == 0) {
            for (;;) (void)auth_state_set(dir.path(), std::string(4000, 'n'), keys.source());
        }
        ::usleep(2000 + round * 3000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(auth_state_set(dir.path(), "after", keys.source()).ok());
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string n = entry.path().filename().string();
        // `held` is not in this list: closing its descriptor released the lock, so the writes
        // since then must have swept it too.
        const bool kept = entry.path() == fifo || std::find(unrelated.begin(), unrelated.end(),
                                                            entry.path()) != unrelated.end();
        if (n.ends_with(".tmp")) {
            EXPECT_TRUE(kept) << n;
        }
    }
}

}  // namespace
}  // namespace pelmiran
