// Arena, in-memory store, whole-file I/O and string helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <vector>
#include <functional>
#include <string>

#include "base.h"
#include "testutil.h"
#ifndef _WIN32
#include "disk_calls.h"
#include "os_posix.h"
#endif

#ifdef _WIN32
#include <windows.h>
#endif

using qztest::TempDir;

namespace {

std::string read_str(const std::string& path) {
    file_data d = file_read(path.c_str());
    return d.data ? std::string((const char*)d.data, d.len) : std::string();
}

// Sets a folder's modification time an hour back, so what is known of its
// entries counts as settled. (On Windows through a handle to the folder:
// the standard library's call does not reach a folder under wine.)
void backdate(const std::string& folder) {
#ifdef _WIN32
    HANDLE h = CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << folder;
    FILETIME t;
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &t));
    uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) - 36000000000ull;
    t = FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t)) << folder;
    CloseHandle(h);
#else
    qztest::backdate(folder);
#endif
}

}  // namespace

TEST(Arena, RawAllocKeepsAlignmentAndBounds) {
    arena_ensure();
    uint64_t mark = arena_mark();
    uint8_t* a = (uint8_t*)arena_alloc_raw(5);
    EXPECT_EQ((uintptr_t)(a - g_arena) % 16, 0u);
    memset(a, 0xCD, 5);
    EXPECT_EQ(arena_used(), uint64_t(a - g_arena) + 5);
    arena_reset(mark);
    uint8_t* b = (uint8_t*)arena_alloc(5);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b[4], 0) << "the clearing allocation still clears";
    arena_reset(mark);
}

TEST(Arena, AllocAlignsZeroesAndResets) {
    arena_ensure();
    uint64_t mark = arena_mark();
    uint8_t* a = (uint8_t*)arena_alloc(3);
    EXPECT_EQ((uintptr_t)(a - g_arena) % 16, 0u);
    memset(a, 0xAB, 3);
    uint8_t* b = (uint8_t*)arena_alloc(0);  // only moves to the alignment
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(arena_used(), uint64_t(b - g_arena));
    arena_reset(mark);
    uint8_t* c = (uint8_t*)arena_alloc(3);
    EXPECT_EQ(c, a);
    EXPECT_EQ(c[0], 0) << "memory handed out again must be zeroed";
    arena_reset(mark);
}

TEST(Arena, TryAllocRefusesWhatCannotFit) {
    arena_ensure();
    uint64_t mark = arena_mark();
    EXPECT_EQ(arena_try_alloc(g_arena_cap + 1), nullptr);
    EXPECT_NE(arena_try_alloc(16), nullptr);
    arena_reset(mark);
}

// One walk through the store's rules, in order: each row acts and checks.
TEST(Store, Rules) {
    TempDir tmp;
    const std::string root = tmp.str() + "/Data";
    const std::string disk_only = tmp.str() + "/elsewhere.txt";

    // No root: writes go to disk.
    file_memory_root("");
    EXPECT_FALSE(file_in_memory_root((root + "/a.txt").c_str()));

    file_memory_root((root + "//").c_str());
    EXPECT_TRUE(file_in_memory_root((root + "/a.txt").c_str()));
    EXPECT_FALSE(file_in_memory_root(root.c_str())) << "the root folder itself is not under the root";

    uint64_t bytes0 = 0;
    uint32_t n0 = file_memory_count(&bytes0);

    // Keys are normalised: case and separators.
    std::string upper = root;
    for (char& c : upper) c = char(toupper(c));
    ASSERT_TRUE(file_write((root + "/Strings/BLOCK0001.TXT").c_str(), "hello", 5));
    EXPECT_EQ(read_str(upper + "\\strings\\block0001.txt"), "hello");
    EXPECT_FALSE(std::filesystem::exists(root)) << "a store write must not touch the disk";

    // Replacement keeps one entry and adjusts the byte total.
    ASSERT_TRUE(file_write((root + "/strings/block0001.txt").c_str(), "hi", 2));
    uint64_t bytes1 = 0;
    EXPECT_EQ(file_memory_count(&bytes1), n0 + 1);
    EXPECT_EQ(bytes1, bytes0 + 2);
    EXPECT_EQ(read_str(root + "/strings/block0001.txt"), "hi");

    // A zero-length entry exists but reads as empty.
    ASSERT_TRUE(file_write((root + "/empty.bin").c_str(), nullptr, 0));
    EXPECT_TRUE(file_exists((root + "/empty.bin").c_str()));
    file_data d = file_read((root + "/empty.bin").c_str());
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(d.len, 0u);

    // The disk shadows the store, even an empty disk file.
    ASSERT_TRUE(file_write((root + "/shadow.txt").c_str(), "memory", 6));
    qztest::write_file(root + "/shadow.txt", "disk");
    EXPECT_EQ(read_str(root + "/shadow.txt"), "disk");
    qztest::write_file(root + "/shadow.txt", "");
    EXPECT_EQ(read_str(root + "/shadow.txt"), "");
    std::filesystem::remove_all(root);
    EXPECT_EQ(read_str(root + "/shadow.txt"), "memory");

    // Paths outside the root go to disk.
    ASSERT_TRUE(file_write(disk_only.c_str(), "x", 1));
    EXPECT_EQ(qztest::read_file(disk_only), "x");

    // Clearing the root sends writes to disk; stored files stay readable.
    file_memory_root("\\\\");
    EXPECT_FALSE(file_in_memory_root((root + "/a.txt").c_str()));
    EXPECT_EQ(read_str(root + "/strings/block0001.txt"), "hi");
    EXPECT_FALSE(file_write((root + "/missing-folder/x.txt").c_str(), "x", 1)) << "file_write makes no folders";
}

TEST(Store, GrowsPastFirstTableAndFindsEveryFile) {
    TempDir tmp;
    const std::string root = tmp.str() + "/grow";
    file_memory_root(root.c_str());
    uint32_t start = file_memory_count(nullptr);
    // Past 8193 entries in total the first table (16384 slots) must grow.
    const int count = 8193 + 2000;
    char path[512], text[32];
    for (int i = 0; i < count; i++) {
        snprintf(path, sizeof path, "%s/f/%05d.txt", root.c_str(), i);
        int n = snprintf(text, sizeof text, "file %d", i);
        ASSERT_TRUE(file_write(path, text, uint64_t(n)));
    }
    EXPECT_EQ(file_memory_count(nullptr), start + count);
    uint64_t mark = arena_mark();
    for (int i = 0; i < count; i++) {
        snprintf(path, sizeof path, "%s/F/%05d.TXT", root.c_str(), i);
        snprintf(text, sizeof text, "file %d", i);
        const mem_file* m = mem_find(path);
        ASSERT_NE(m, nullptr) << path;
        ASSERT_EQ(std::string((const char*)m->data, m->len), text);
    }
    arena_reset(mark);
    file_memory_root("");
}

TEST(Store, OverlongKeysAreRefusedNotCut) {
    TempDir tmp;
    file_memory_root(tmp.str().c_str());
    std::string a = tmp.str() + "/" + std::string(1100, 'a') + "1";
    std::string b = tmp.str() + "/" + std::string(1100, 'a') + "2";
    EXPECT_FALSE(file_write(a.c_str(), "1", 1));
    EXPECT_EQ(mem_find(b.c_str()), nullptr);
    file_memory_root("");
}

TEST(Files, MissingEmptyAndPresent) {
    TempDir tmp;
    uint64_t mark = arena_mark();
    EXPECT_EQ(file_read((tmp / "none").c_str()).data, nullptr);
    EXPECT_FALSE(file_exists((tmp / "none").c_str()));
    qztest::write_file(tmp / "e", "");
    EXPECT_TRUE(file_exists((tmp / "e").c_str()));
    EXPECT_EQ(file_read((tmp / "e").c_str()).len, 0u);
    qztest::write_file(tmp / "Mixed/Case.TXT", "abc");
    file_data d = file_read((tmp.str() + "\\mixed\\case.txt").c_str());
    ASSERT_EQ(d.len, 3u);
    EXPECT_EQ(d.data[3], 0) << "a NUL follows the bytes";
    EXPECT_EQ(file_read(nullptr).data, nullptr);
    arena_reset(mark);
}

#ifndef _WIN32
// Only a regular file is read. A folder, a FIFO or a device at the path
// opens too: each reads as empty with a line saying what it is, and a FIFO
// without a writer must not hold the read (the alarm fails the test then).
TEST(Files, OnlyRegularFilesAreRead) {
    IN_OWN_PROCESS({
        alarm(20);
        TempDir tmp;
        std::filesystem::create_directories(tmp / "folder");
        ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
        std::filesystem::create_symlink("/dev/zero", tmp / "zero");
        const struct {
            const char* name;
            const char* says;
        } cases[] = {
            {"folder", " is not a regular file (a folder); not read"},
            {"fifo", " is not a regular file; not read"},
            {"zero", " is not a regular file; not read"},
        };
        for (const auto& c : cases) {
            std::string path = tmp / c.name;
            uint64_t mark = arena_mark();
            testing::internal::CaptureStdout();
            file_data d = file_read(path.c_str());
            file_span v = file_view(path.c_str());
            std::string log = testing::internal::GetCapturedStdout();
            EXPECT_EQ(d.data, nullptr) << c.name;
            EXPECT_EQ(v.data, nullptr) << c.name;
            EXPECT_NE(log.find("files: " + path + c.says), std::string::npos) << log;
            EXPECT_EQ(log.find("too large"), std::string::npos) << log;
            arena_reset(mark);
        }
    });
}
#endif

// A reader's limit: a file of more bytes, on disk or in the store, is
// refused unread with a line naming it and the limit; one of as many bytes
// is read.
TEST(Files, ReadMaxRefusesLargerFiles) {
    TempDir tmp;
    std::string disk = tmp / "ten";
    qztest::write_file(disk, "0123456789");
    std::string sparse = tmp / "sparse";
    qztest::write_file(sparse, "");
    std::filesystem::resize_file(sparse, 900u << 20);  // no disk taken
    std::string stored = tmp / "mem/ten";
    file_memory_root((tmp / "mem").c_str());
    ASSERT_TRUE(file_write(stored.c_str(), "0123456789", 10));

    uint64_t mark = arena_mark();
    for (const std::string& path : {disk, stored}) {
        testing::internal::CaptureStdout();
        file_data refused = file_read_max(path.c_str(), 9);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(refused.data, nullptr) << path;
        EXPECT_NE(log.find("files: " + path + " is 10 bytes, more than the 9 such a file may have; not read"),
                  std::string::npos)
            << log;
        file_data read = file_read_max(path.c_str(), 10);
        ASSERT_EQ(read.len, 10u) << path;
        EXPECT_EQ(memcmp(read.data, "0123456789", 10), 0);
    }
    uint64_t used = arena_used();
    testing::internal::CaptureStdout();
    EXPECT_EQ(file_read_max(sparse.c_str(), 1u << 20).data, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(arena_used(), used) << "a refused file takes no arena space";
    arena_reset(mark);
    file_memory_clear();
    file_memory_root("");
}

#ifndef _WIN32
// A folder, FIFO or device at a path is no file: file_readable says so,
// a write to the disk there fails at once (never waiting for a FIFO's
// reader) with the system's reason, and a path kept in the store takes the
// write there instead, where reads find it past what stands on disk, which
// stays as it is.
TEST(Files, NoFileAtAPathIsPassedOverForTheStoresCopy) {
    IN_OWN_PROCESS({
        alarm(20);
        TempDir tmp;
        qztest::write_file(tmp / "file", "disk");
        std::filesystem::create_directories(tmp / "folder");
        ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
        std::filesystem::create_symlink("/dev/null", tmp / "null");
        std::filesystem::create_symlink("loop", tmp / "loop");
        file_memory_root("");
        const struct {
            const char* name;
            path_kind on_disk;
            int write_error;  // the write to disk: 0 when it is made
        } cases[] = {
            {"file", path_kind::file, 0},         {"none", path_kind::none, 0},
            {"folder", path_kind::folder, EISDIR}, {"fifo", path_kind::other, ENXIO},
            {"null", path_kind::other, EINVAL},    {"loop", path_kind::other, ELOOP},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string path = tmp / c.name, other = tmp / "other";
            EXPECT_EQ(file_on_disk(path.c_str()), c.on_disk);
            EXPECT_EQ(file_readable(path.c_str()), c.on_disk == path_kind::file);
            if (c.on_disk == path_kind::file || c.on_disk == path_kind::none) continue;
            errno = 0;
            EXPECT_FALSE(file_write(path.c_str(), "ours", 4));
            EXPECT_EQ(errno, c.write_error) << strerror(errno);

            EXPECT_TRUE(file_memory_keep(path.c_str()));
            EXPECT_FALSE(file_memory_keep(path.c_str())) << "kept once";
            ASSERT_TRUE(file_write(path.c_str(), "ours", 4));
            EXPECT_TRUE(file_readable(path.c_str()));
            uint64_t mark = arena_mark();
            testing::internal::CaptureStdout();
            EXPECT_EQ(read_str(path), "ours");
            file_span v = file_view(path.c_str());
            std::string log = testing::internal::GetCapturedStdout();
            EXPECT_EQ(std::string((const char*)v.data, v.len), "ours");
            EXPECT_EQ(log, "") << "the store's copy is read without a word";
            EXPECT_EQ(file_on_disk(path.c_str()), c.on_disk) << "what stands on disk stays";
            arena_reset(mark);
        }
        file_memory_clear();
        EXPECT_FALSE(file_readable((tmp / "folder").c_str())) << "cleared with the store";
    });
}

// What a read found, for the callers' own lines: each way a path can give
// nothing, on disk and in the store, against the file that is read.
TEST(Files, ReadSaysWhatItFound) {
    IN_OWN_PROCESS({
        alarm(20);
        TempDir tmp;
        qztest::write_file(tmp / "ten", "0123456789");
        qztest::write_file(tmp / "empty", "");
        std::filesystem::create_directories(tmp / "folder");
        ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
        std::filesystem::create_symlink("loop", tmp / "loop");
        file_memory_root((tmp / "mem").c_str());
        ASSERT_TRUE(file_write((tmp / "mem/ten").c_str(), "0123456789", 10));
        ASSERT_TRUE(file_write((tmp / "mem/empty").c_str(), "", 0));
        const struct {
            const char* name;
            uint64_t max;
            file_status found;
            const char* says;
        } cases[] = {
            {"ten", 10, file_status::read, "was read"},
            {"none", 10, file_status::missing, "is missing"},
            {"folder/none", 10, file_status::missing, "is missing"},
            {"ten/none", 10, file_status::missing, "is missing"},
            {"empty", 10, file_status::empty, "is empty"},
            {"folder", 10, file_status::not_regular, "is not a regular file"},
            {"fifo", 10, file_status::not_regular, "is not a regular file"},
            {"ten", 9, file_status::over_limit, "is larger than such a file may be"},
            {"loop", 10, file_status::unreadable, "cannot be read"},
            {"mem/ten", 10, file_status::read, "was read"},
            {"mem/ten", 9, file_status::over_limit, "is larger than such a file may be"},
            {"mem/empty", 10, file_status::empty, "is empty"},
            {"mem/none", 10, file_status::missing, "is missing"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            uint64_t mark = arena_mark();
            file_status found = file_status::read;
            testing::internal::CaptureStdout();
            file_data d = file_read_max((tmp / c.name).c_str(), c.max, &found);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(found, c.found);
            EXPECT_STREQ(file_status_text(found), c.says);
            EXPECT_EQ(d.data != nullptr, c.found == file_status::read);
            arena_reset(mark);
        }
        file_status found = file_status::read;
        EXPECT_EQ(file_read_max(nullptr, 10, &found).data, nullptr);
        EXPECT_EQ(found, file_status::missing);
        file_memory_clear();
        file_memory_root("");
    });
}
#endif

// The disk goes first under the store's root whatever was seen of the
// folder before: every disk change below is seen by the next lookup, with
// the folder's time settled (backdated) or fresh.
TEST(Store, DiskChangesUnderTheRootAreSeenAtOnce) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(tmp / "Data/other");
    backdate(root);
    file_memory_root(root.c_str());
    const std::string key = root + "\\sub\\a.txt";
    ASSERT_TRUE(file_write(key.c_str(), "mem", 3));
    uint64_t mark = arena_mark();
    EXPECT_EQ(read_str(key), "mem");
    EXPECT_EQ(read_str(key), "mem") << "second lookup, from what is known of the folder";

    // A folder of another case appears: its file wins.
    qztest::write_file(root + "/SUB/A.TXT", "disk");
    EXPECT_EQ(read_str(key), "disk");
    backdate(root);
    EXPECT_EQ(read_str(key), "disk");
    EXPECT_EQ(read_str(key), "disk");

    // Removed again, with the folder's time put back where it was: the
    // store's copy returns.
    std::filesystem::remove_all(root + "/SUB");
    backdate(root);
    EXPECT_EQ(read_str(key), "mem");
    std::filesystem::create_directories(root + "/sub");
    qztest::write_file(root + "/sub/a.txt", "");
    EXPECT_TRUE(file_exists(key.c_str()));
    EXPECT_EQ(read_str(key), "") << "an empty disk file wins too";
    std::filesystem::remove_all(root + "/sub");
    EXPECT_EQ(read_str(key), "mem");

    // A root that is not on disk: the store answers until the folder
    // appears, in any case.
    const std::string gone = tmp / "Gone";
    backdate(tmp.str());
    file_memory_root(gone.c_str());
    const std::string key2 = gone + "\\x\\f.txt";
    ASSERT_TRUE(file_write(key2.c_str(), "mem2", 4));
    EXPECT_EQ(read_str(key2), "mem2");
    EXPECT_EQ(read_str(key2), "mem2");
    qztest::write_file(tmp / "GONE/X/F.TXT", "disk2");
    EXPECT_TRUE(file_exists(key2.c_str()));
    EXPECT_EQ(read_str(key2), "disk2");
    std::filesystem::remove_all(tmp / "GONE");
    EXPECT_EQ(read_str(key2), "mem2");

    // The old root's files stay readable by their full path.
    EXPECT_EQ(read_str(key), "mem");
    arena_reset(mark);
    file_memory_root("");
}

// A file's stamp changes whenever what file_read gives may have: the
// store's copy rewritten, a disk file appearing over it, rewritten or gone.
// A disk file changed within the settling time never gives the same stamp
// twice; once settled it does while unchanged.
TEST(Files, StampFollowsWhatAReadWouldGive) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    std::filesystem::create_directories(root);
    backdate(root);
    file_memory_root(root.c_str());
    const std::string key = root + "\\sub\\a.txt";
    EXPECT_EQ(file_stamp(nullptr), 0u);
    EXPECT_EQ(file_stamp(key.c_str()), 0u) << "no file";

    ASSERT_TRUE(file_write(key.c_str(), "mem", 3));
    const uint64_t mem1 = file_stamp(key.c_str());
    EXPECT_NE(mem1, 0u);
    EXPECT_EQ(file_stamp(key.c_str()), mem1) << "the store's copy unchanged";
    ASSERT_TRUE(file_write(key.c_str(), "mem", 3));
    const uint64_t mem2 = file_stamp(key.c_str());
    EXPECT_NE(mem2, mem1) << "the same bytes written again";

    // The disk goes first, in any case; fresh, it is never trusted twice.
    qztest::write_file(root + "/Sub/A.txt", "disk");
    const uint64_t fresh = file_stamp(key.c_str());
    EXPECT_NE(fresh, mem2);
    EXPECT_NE(file_stamp(key.c_str()), fresh) << "a change in the same clock tick could follow";

    file_stamp_settle(0);
    const uint64_t disk1 = file_stamp(key.c_str());
    EXPECT_EQ(file_stamp(key.c_str()), disk1) << "settled and unchanged";
    qztest::write_file(root + "/Sub/A.txt", "disk, longer");
    const uint64_t disk2 = file_stamp(key.c_str());
    EXPECT_NE(disk2, disk1) << "rewritten";
    std::filesystem::remove_all(root + "/Sub");
    EXPECT_EQ(file_stamp(key.c_str()), mem2) << "the store's copy again";
    // A folder where the file goes is passed over by a read for the
    // store's copy: so is it by the stamp, which follows that copy.
    std::filesystem::create_directories(root + "/sub/a.txt");
    EXPECT_EQ(file_stamp(key.c_str()), mem2) << "a folder at the path, the store's copy read";
    ASSERT_TRUE(file_write(key.c_str(), "new", 3));
    EXPECT_NE(file_stamp(key.c_str()), mem2) << "the store's copy written again";
    file_stamp_settle(2);
    file_memory_root("");
}

#ifdef _WIN32
namespace {

// Sets a file's creation and write times to `ticks` (100 ns since 1601).
void set_file_times(const std::string& path, uint64_t ticks) {
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, &t, nullptr, &t));
    CloseHandle(h);
}

// 2001-01-01, as a tool that keeps a file's times sets them.
constexpr uint64_t OLD_TIME = 126227808000000000ull;

}  // namespace

// New bytes of the same size under the old times: in place, or as another
// file moved over it. Either shows in the stamp, through the change time
// (a fresh change is never trusted) or the file's identity.
TEST(Files, StampSeesNewBytesUnderOldTimes) {
    TempDir tmp;
    const std::string path = tmp / "wall.png", other = tmp / "other.png";
    qztest::write_file(path, "aaaa");
    set_file_times(path, OLD_TIME);
    const uint64_t first = file_stamp(path.c_str());
    qztest::write_file(path, "bbbb");
    set_file_times(path, OLD_TIME);
    EXPECT_NE(file_stamp(path.c_str()), first) << "rewritten in place";

    file_stamp_settle(0);
    const uint64_t settled = file_stamp(path.c_str());
    EXPECT_EQ(file_stamp(path.c_str()), settled) << "settled and unchanged";
    qztest::write_file(other, "cccc");
    set_file_times(other, OLD_TIME);
    ASSERT_TRUE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    set_file_times(path, OLD_TIME);
    EXPECT_NE(file_stamp(path.c_str()), settled) << "another file moved over it";
    file_stamp_settle(2);
}

// A disk file that another program holds without sharing it for reading
// does not open: it is read from the store, or reads as nothing, and is
// stamped alike, so the first stamp after the lock goes differs.
TEST(Files, StampOfALockedFileFollowsWhatTheReadGives) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    file_memory_root(root.c_str());
    file_stamp_settle(0);
    const uint64_t mark = arena_mark();
    struct {
        const char* name;
        bool stored;  // the store holds a copy
    } rows[] = {{"kept.txt", true}, {"lone.txt", false}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string key = root + "\\" + r.name, disk = root + "/" + r.name;
        if (r.stored) {
            ASSERT_TRUE(file_write(key.c_str(), "mem", 3));
        }
        qztest::write_file(disk, "disk");
        const uint64_t open = file_stamp(key.c_str());
        HANDLE lock = CreateFileA(disk.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        EXPECT_EQ(read_str(key), r.stored ? "mem" : "");
        const uint64_t locked = file_stamp(key.c_str());
        EXPECT_EQ(locked, r.stored ? mem_find(key.c_str())->gen : 0u);
        if (r.stored) {
            ASSERT_TRUE(file_write(key.c_str(), "mem2", 4));
            EXPECT_NE(file_stamp(key.c_str()), locked) << "the store's copy rewritten";
        }
        CloseHandle(lock);
        EXPECT_EQ(read_str(key), "disk");
        EXPECT_NE(file_stamp(key.c_str()), locked) << "the lock gone";
        EXPECT_EQ(file_stamp(key.c_str()), open) << "the disk's file as before the lock";
    }
    arena_reset(mark);
    file_stamp_settle(2);
    file_memory_root("");
}
#endif

#ifndef _WIN32
// A data folder crowded with a player's own files still tells at once, from
// its kept listing, that it holds no folder of a path kept in memory: a
// few thousand lookups read it once, inside build scopes or not.
TEST(Store, ACrowdedRootIsReadOnceForManyLookups) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    std::filesystem::create_directories(root + "/textures");
    char name[64];
    for (int i = 0; i < 3000; i++) {
        snprintf(name, sizeof name, "/shot_%05d.png", i);
        qztest::write_file(root + name, "a player's own");
    }
    backdate(root);
    file_memory_root(root.c_str());
    const std::string kept = root + "\\relyst\\walls\\000_n.png";
    ASSERT_TRUE(file_write(kept.c_str(), "mem", 3));
    const uint64_t mark = arena_mark();
    const long before = disk_listings();
    for (int i = 0; i < 300; i++) {
        snprintf(name, sizeof name, "\\relyst\\walls\\%03d_n.png", i);
        const std::string path = root + name;
        EXPECT_EQ(read_str(path), i == 0 ? "mem" : "");
        EXPECT_EQ(file_exists(path.c_str()), i == 0);
        EXPECT_EQ(file_stamp(path.c_str()) != 0, i == 0);
        file_scope scope;
        EXPECT_EQ(read_str(path), i == 0 ? "mem" : "");
    }
    EXPECT_LE(disk_listings() - before, 1) << "the root read once";
    // A folder of that name made in another case: the disk's file wins.
    qztest::write_file(root + "/RELYST/WALLS/000_N.PNG", "disk");
    EXPECT_EQ(read_str(kept), "disk");
    arena_reset(mark);
    file_memory_root("");
}

// A folder's tree stamp stands for every file under it while the disk
// lacks the folder, at any depth below the root, in every case; it follows
// the store's writes. Once the disk holds the folder, its watch answers:
// 0 at the call that makes it.
TEST(Store, TreeStampStandsForAFolderTheDiskLacks) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    std::filesystem::create_directories(root + "/relyst/walls");
    file_memory_root(root.c_str());
    auto tree = [&](const std::string& rel) { return file_tree_stamp((root + "\\" + rel).c_str()); };
    const struct {
        const char* folder;  // below the root
        bool stands;         // the stamp stands for its files (not 0)
    } rows[] = {
        {"upscaled", true},
        {"relyst\\upscaled", true},
        {"RELYST\\UPSCALED\\walls\\256", true},
        {"relyst", false},
        {"relyst\\walls", false},
        {"Relyst\\Walls", false},
    };
    for (const auto& r : rows) {
        qzos_tree_watches_forget();  // the disk's folders: each watch made afresh
        EXPECT_EQ(tree(r.folder) != 0, r.stands) << r.folder;
    }
    EXPECT_EQ(file_tree_stamp((tmp / "elsewhere").c_str()), 0u) << "not under the root";
    const uint64_t before = tree("relyst\\upscaled");
    ASSERT_TRUE(file_write((root + "\\levels\\x.txt").c_str(), "mem", 3));
    EXPECT_NE(tree("relyst\\upscaled"), before) << "a write into the store";
    std::filesystem::create_directories(root + "/relyst/Upscaled");
    EXPECT_EQ(tree("relyst\\upscaled"), 0u) << "on disk now, in another case: its watch made";
    {
        file_scope scope;
        const uint64_t watched = tree("relyst\\upscaled");
        EXPECT_NE(watched, 0u) << "its watch's value, also within a build scope";
        EXPECT_NE(watched, before);
    }
    file_memory_root("");
}

// A folder's tree stamp on disk (here with no store, as with the data tree
// on disk), asked by a path in another case: unchanged while nothing
// changed, and after each change in the tree a stamp never given before
// (0 at the call that walks it again, its value from the next on); 0 while
// the tree holds a link of either kind.
TEST(Store, TreeStampOnDiskFollowsEveryChange) {
    TempDir tmp;
    const std::string data = tmp / "data", top = data + "/textures", outside = tmp / "outside";
    qztest::write_file(top + "/walls/000.png", "wall 0");
    qztest::write_file(top + "/walls/001.png", "wall 1");
    qztest::write_file(top + "/floors/000.png", "floor 0");
    qztest::write_file(outside + "/out.png", "out");
    qztest::write_file(outside + "/in.png", "in");
    const std::string asked = tmp.str() + "\\DATA\\Textures";
    auto stamp = [&] { return file_tree_stamp(asked.c_str()); };
    namespace fs = std::filesystem;
    // Rewrites a file's bytes in place, its size and times as they were.
    auto rewrite_in_place = [](const std::string& path) {
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string bytes(size_t(before.st_size), 'Z');
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    };
    const struct {
        const char* what;
        std::function<void()> change;
        bool seen;   // the stamp changes
        bool blind;  // and stays 0 after it
    } rows[] = {
        {"nothing changed", [] {}, false, false},
        {"a file rewritten in place, its size and times kept", [&] { rewrite_in_place(top + "/walls/001.png"); }, true, false},
        {"a file added", [&] { qztest::write_file(top + "/walls/002.png", "wall 2"); }, true, false},
        {"a file removed", [&] { fs::remove(top + "/walls/002.png"); }, true, false},
        {"a file renamed out of the tree", [&] { fs::rename(top + "/floors/000.png", outside + "/floor.png"); }, true, false},
        {"a file renamed into the tree", [&] { fs::rename(outside + "/in.png", top + "/floors/001.png"); }, true, false},
        {"a folder added with a file in it", [&] { qztest::write_file(top + "/walls_normal/000.png", "n"); }, true, false},
        {"a file rewritten in the folder added", [&] { qztest::write_file(top + "/walls_normal/000.png", "m"); }, true, false},
        {"a folder replaced", [&] {
             fs::remove_all(top + "/floors");
             qztest::write_file(top + "/floors/001.png", "in");
         }, true, false},
        {"a file made unreadable", [&] { fs::permissions(top + "/walls/000.png", fs::perms::none); }, true, false},
        {"more changes than the system's queue holds", [&] {
             for (int i = 0; i < 20000; i++) utimensat(AT_FDCWD, (top + (i % 2 ? "/walls/000.png" : "/walls/001.png")).c_str(), nullptr, 0);
         }, true, false},
        {"a symbolic link put in", [&] { fs::create_symlink(outside + "/out.png", top + "/walls/003.png"); }, true, true},
        {"and taken out", [&] { fs::remove(top + "/walls/003.png"); }, true, false},
        {"a hard link put in", [&] { fs::create_hard_link(outside + "/out.png", top + "/walls/003.png"); }, true, true},
        {"and taken out", [&] { fs::remove(top + "/walls/003.png"); }, true, false},
        {"the tree's top removed and made again", [&] {
             fs::remove_all(top);
             qztest::write_file(top + "/walls/000.png", "wall 0");
         }, true, false},
        {"the folder above it moved away, another in its place", [&] {
             fs::rename(data, tmp / "old data");
             qztest::write_file(top + "/walls/000.png", "wall 0");
         }, true, false},
        {"a write into the store", [&] {
             const std::string kept = top + "/walls/kept.png";
             ASSERT_TRUE(file_memory_keep(kept.c_str()));
             ASSERT_TRUE(file_write(kept.c_str(), "mem", 3));
         }, true, false},
        {"nothing changed, again", [] {}, false, false},
    };
    EXPECT_EQ(stamp(), 0u) << "the call that makes the watch";
    uint64_t now = stamp();
    ASSERT_NE(now, 0u);
    std::vector<uint64_t> given{now};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(stamp(), now) << "nothing changed before";
        r.change();
        const uint64_t first = stamp();
        if (!r.seen) {
            EXPECT_EQ(first, now);
            continue;
        }
        if (now) {
            EXPECT_NE(first, now);
        }
        now = stamp();
        if (r.blind) {
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(now, 0u);
            continue;
        }
        EXPECT_NE(now, 0u);
        EXPECT_EQ(std::count(given.begin(), given.end(), now), 0) << "a stamp never given before";
        given.push_back(now);
    }
    file_memory_clear();
}

// Outside the store's root, a folder the disk lacks is stood for by the
// watch on the nearest folder above it: files elsewhere change nothing,
// the folder made (in any case) does, and so does a folder on its way
// made and removed again between two calls.
TEST(Store, TreeStampOfAFolderTheDiskLacksOnDisk) {
    TempDir tmp;
    const std::string data = tmp / "data";
    qztest::write_file(data + "/textures/walls/000.png", "w");
    const std::string asked = data + "\\relyst\\upscaled\\walls\\256";
    EXPECT_EQ(file_tree_stamp(asked.c_str()), 0u) << "the call that makes the watch";
    const uint64_t v = file_tree_stamp(asked.c_str());
    EXPECT_NE(v, 0u);
    qztest::write_file(data + "/textures/walls/001.png", "w");
    EXPECT_EQ(file_tree_stamp(asked.c_str()), v) << "a file elsewhere";
    // What a caller read after its last call may have come from a folder
    // there for a moment.
    std::filesystem::create_directories(data + "/relyst/upscaled/walls/256");
    std::filesystem::remove_all(data + "/relyst");
    EXPECT_NE(file_tree_stamp(asked.c_str()), v) << "its folders made and removed again between two calls";
    const uint64_t w = file_tree_stamp(asked.c_str());
    EXPECT_NE(w, 0u);
    EXPECT_NE(w, v);
    std::filesystem::create_directories(data + "/RELYST");
    EXPECT_NE(file_tree_stamp(asked.c_str()), v) << "a folder on its way made";
    const uint64_t below = file_tree_stamp(asked.c_str());
    EXPECT_NE(below, 0u) << "now the watch on the folder made";
    std::filesystem::create_directories(data + "/RELYST/Upscaled/walls/256");
    EXPECT_NE(file_tree_stamp(asked.c_str()), below) << "the folder itself made";
}

// The check for noted files gone asks no folder in a tree whose watch is
// as at its last check (a status query for each top folder below the root,
// whatever the number of folders), and still finds each loss: a file
// removed, a folder renamed away, a loss put back found again.
TEST(Store, NotesCheckAsksNoFolderOfAnUnchangedTree) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    constexpr int FOLDERS = 20;
    std::vector<std::string> noted;
    for (int i = 0; i < FOLDERS; i++) {
        const std::string rel = (i % 2 ? "sprites/kind" : "textures/kind") + std::to_string(i) + "/000.png";
        qztest::write_file(root + "/" + rel, "disk");
        noted.push_back(root + "\\" + rel);
    }
    file_memory_root(root.c_str());
    file_disk_notes(root.c_str());
    for (const std::string& path : noted) EXPECT_TRUE(file_exists(path.c_str()));
    file_disk_notes(nullptr);
    EXPECT_EQ(file_disk_notes_take_lost(), 0u);
    EXPECT_EQ(file_disk_notes_take_lost(), 0u);
    const long before = disk_stats(), listings = disk_listings();
    EXPECT_EQ(file_disk_notes_take_lost(), 0u);
    EXPECT_LE(disk_stats() - before, 2) << "the two top folders";
    EXPECT_EQ(disk_listings(), listings);

    std::filesystem::remove(root + "/textures/kind4/000.png");
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "a file removed";
    std::filesystem::rename(root + "/sprites/kind7", tmp / "kind7");
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "a folder renamed away";
    EXPECT_EQ(file_disk_notes_take_lost(), 0u);
    EXPECT_EQ(file_disk_notes_take_lost(), 0u);
    // The tree's watch made again by another caller (as a level build's
    // atlases ask it) before the check that finds the loss.
    std::filesystem::remove(root + "/textures/kind8/000.png");
    std::filesystem::create_directories(root + "/textures/kind8/000.png");
    EXPECT_EQ(file_tree_stamp((root + "\\textures").c_str()), 0u);
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "a folder in its place";
    file_disk_notes_put_back();
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "put back, its tree unchanged since";
    file_memory_clear();
    file_memory_root("");
}
#endif

// Within a build scope the top of the root on disk is asked once: files
// under a top folder the disk holds are still asked at every lookup, a top
// folder that appears (or a root that appears) during the scope shows once
// it ends, and whatever changed between two scopes shows in the next one.
TEST(Store, BuildScopeAsksTheRootsTopOnce) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    std::filesystem::create_directories(root + "/listed");
    backdate(root);
    file_memory_root(root.c_str());
    file_stamp_settle(0);
    const std::string listed = root + "\\listed\\a.txt", later = root + "\\later\\b.txt";
    ASSERT_TRUE(file_write(listed.c_str(), "mem", 3));
    ASSERT_TRUE(file_write(later.c_str(), "mem", 3));
    const uint64_t mark = arena_mark();
    const uint64_t later_in_store = file_stamp(later.c_str());
    {
        file_scope scope;
        EXPECT_EQ(read_str(later), "mem");
        qztest::write_file(root + "/listed/a.txt", "disk");
        EXPECT_EQ(read_str(listed), "disk") << "a file under a top folder on disk is asked each time";
        qztest::write_file(root + "/later/b.txt", "disk");
#ifndef _WIN32
        EXPECT_EQ(read_str(later), "mem") << "the root's top as the scope first saw it";
        EXPECT_EQ(file_stamp(later.c_str()), later_in_store);
        {
            file_scope inner;
            EXPECT_EQ(read_str(later), "mem") << "a nested scope keeps the outer one's answer";
        }
        EXPECT_EQ(read_str(later), "mem") << "the outer scope goes on";
#endif
    }
    EXPECT_EQ(read_str(later), "disk") << "outside a scope every lookup asks";
    {
        file_scope scope;
        EXPECT_EQ(read_str(later), "disk") << "the next scope sees the new folder";
        EXPECT_NE(file_stamp(later.c_str()), later_in_store);
    }
    std::filesystem::remove_all(root + "/later");
    {
        file_scope scope;
        EXPECT_EQ(read_str(later), "mem") << "gone between two scopes";
        EXPECT_EQ(file_stamp(later.c_str()), later_in_store);
    }

    // A root that is not on disk, made during a scope.
    const std::string gone = tmp / "Gone";
    backdate(tmp.str());
    file_memory_root(gone.c_str());
    const std::string key = gone + "\\x\\f.txt";
    ASSERT_TRUE(file_write(key.c_str(), "mem2", 4));
    {
        file_scope scope;
        EXPECT_EQ(read_str(key), "mem2");
        qztest::write_file(tmp / "GONE/X/F.TXT", "disk2");
#ifndef _WIN32
        EXPECT_EQ(read_str(key), "mem2") << "the root was not there when the scope asked";
#endif
    }
    {
        file_scope scope;
        EXPECT_EQ(read_str(key), "disk2");
    }
    arena_reset(mark);
    file_stamp_settle(2);
    file_memory_root("");
}

// While noting is on, a path under the store's root that the disk answers,
// and that the store has no copy of, is noted once; a later check tells how
// many of those went from the disk, each loss once.
TEST(Store, DiskAnswersAreNotedAndTheirLossToldOnce) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    file_memory_root(root.c_str());
    for (const char* name : {"a.txt", "b.txt", "c.txt", "held.txt", "late.txt"})
        qztest::write_file(root + "/" + name, "disk");
    qztest::write_file(tmp / "outside.txt", "disk");
    auto key = [&](const char* name) { return root + "\\" + name; };
    ASSERT_TRUE(file_write(key("held.txt").c_str(), "mem", 3));
    const uint64_t mark = arena_mark();

    file_disk_notes(root.c_str());
    EXPECT_TRUE(file_exists(key("a.txt").c_str()));
    EXPECT_TRUE(file_exists((root + "/A.TXT").c_str())) << "the same file by another name";
    EXPECT_EQ(read_str(key("b.txt")), "disk");
    EXPECT_NE(file_view(key("c.txt").c_str()).data, nullptr);
    EXPECT_TRUE(file_exists(key("held.txt").c_str()));
    EXPECT_TRUE(file_exists((tmp / "outside.txt").c_str()));
    EXPECT_FALSE(file_exists(key("none.txt").c_str()));
    file_disk_notes(nullptr);
    EXPECT_TRUE(file_exists(key("late.txt").c_str()));
    // The folder settled: the check after this one could pass over its
    // files while it stays as it is, and a removal in it must still show.
    backdate(root);
    EXPECT_EQ(file_disk_notes_take_lost(), 0u) << "all there";

    struct {
        const char* removed;  // from the disk
        uint32_t lost;
        const char* why;
    } rows[] = {
        {"held.txt", 0, "the store has its copy"},
        {"late.txt", 0, "found while noting was off"},
        {"a.txt", 1, "noted once under two names"},
        {"a.txt", 0, "a loss is told once"},
        {"b.txt", 1, "read"},
        {"c.txt", 1, "viewed"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::filesystem::remove(root + "/" + r.removed);
        EXPECT_EQ(file_disk_notes_take_lost(), r.lost);
    }
    std::filesystem::remove(tmp / "outside.txt");
    EXPECT_EQ(file_disk_notes_take_lost(), 0u) << "outside the root";

    // Back on disk and noted again, it can be lost again; a copy written
    // into the store meanwhile is a fallback.
    qztest::write_file(root + "/a.txt", "disk");
    qztest::write_file(root + "/b.txt", "disk");
    file_disk_notes(root.c_str());
    EXPECT_TRUE(file_exists(key("a.txt").c_str()));
    EXPECT_TRUE(file_exists(key("b.txt").c_str()));
    file_disk_notes(nullptr);
    ASSERT_TRUE(file_write(key("b.txt").c_str(), "mem", 3));
    std::filesystem::remove(root + "/a.txt");
    std::filesystem::remove(root + "/b.txt");
    EXPECT_EQ(file_disk_notes_take_lost(), 1u);

    // A folder in a noted file's place is no file: the file is lost. A loss
    // put back is asked again at the next take, its folder settled and
    // untouched, until the file comes back; then it is noted as before.
    qztest::write_file(root + "/d.txt", "disk");
    file_disk_notes(root.c_str());
    EXPECT_TRUE(file_readable(key("d.txt").c_str()));
    file_disk_notes(nullptr);
    std::filesystem::remove(root + "/d.txt");
    std::filesystem::create_directories(root + "/d.txt");
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "a folder in its place";
    file_disk_notes_put_back();
    backdate(root);
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "put back";
    file_disk_notes_put_back();
    std::filesystem::remove(root + "/d.txt");
    qztest::write_file(root + "/d.txt", "disk");
    backdate(root);
    EXPECT_EQ(file_disk_notes_take_lost(), 0u) << "back";
    std::filesystem::remove(root + "/d.txt");
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "noted still";

    // With no store (the tree on disk), what is written under the notes'
    // root is noted too.
    file_memory_root("");
    file_disk_notes(root.c_str());
    ASSERT_TRUE(file_write(key("w.txt").c_str(), "disk", 4));
    ASSERT_TRUE(file_write((tmp / "w.txt").c_str(), "disk", 4));
    file_disk_notes(nullptr);
    std::filesystem::remove(root + "/w.txt");
    std::filesystem::remove(tmp / "w.txt");
    EXPECT_EQ(file_disk_notes_take_lost(), 1u) << "written";
    arena_reset(mark);
    file_memory_clear();
}

TEST(Store, ViewGivesStoredBytesInPlaceAndTheDiskFirst) {
    TempDir tmp;
    const std::string root = tmp / "Data";
    file_memory_root(root.c_str());
    const std::string key = root + "\\pic.png", empty = root + "\\empty.png";
    ASSERT_TRUE(file_write(key.c_str(), "stored", 6));
    ASSERT_TRUE(file_write(empty.c_str(), "", 0));
    uint64_t mark = arena_mark();
    file_span v = file_view(key.c_str());
    ASSERT_EQ(v.len, 6u);
    EXPECT_EQ(v.data, mem_find(key.c_str())->data) << "no copy of a stored file";
    EXPECT_EQ(arena_used(), mark);
    EXPECT_EQ(file_view(empty.c_str()).data, nullptr);
    EXPECT_EQ(file_view((root + "\\none.png").c_str()).data, nullptr);
    EXPECT_EQ(file_view(nullptr).data, nullptr);

    qztest::write_file(root + "/PIC.PNG", "on disk");
    v = file_view(key.c_str());
    ASSERT_EQ(v.len, 7u);
    EXPECT_EQ(std::string((const char*)v.data, v.len), "on disk");
    EXPECT_GE(v.data, g_arena + mark) << "a disk file is read into the arena";
    qztest::write_file(root + "/PIC.PNG", "");
    EXPECT_EQ(file_view(key.c_str()).data, nullptr) << "an empty disk file wins";
    arena_reset(mark);
    file_memory_root("");
}

TEST(Files, MakeDirsFor) {
    TempDir tmp;
    std::string p = tmp.str() + "\\a\\b\\c.txt";
    make_dirs_for(p.c_str());
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "a/b/c.txt"));
    make_dirs_for(p.c_str());  // again: folders that exist are fine
    EXPECT_TRUE(file_write(p.c_str(), "x", 1));
}

TEST(Strings, IeqAndCopy) {
    struct {
        const char *a, *b;
        bool eq;
    } rows[] = {{"Abc", "aBC", true}, {"abc", "abcd", false}, {"", "", true}, {"a1_", "A1_", true}, {"\xe9", "\xc9", false}};
    for (auto& r : rows) EXPECT_EQ(str_ieq(r.a, r.b), r.eq) << r.a << " vs " << r.b;

    char buf[4] = {'x', 'x', 'x', 'x'};
    qzb_str_copy(buf, 1, "hello");
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'x');
    qzb_str_copy(buf, 4, "hello");
    EXPECT_STREQ(buf, "hel");
    qzb_str_copy(buf, 0, "hello");
    EXPECT_STREQ(buf, "hel");
}

TEST(Paths, FmtPathFailsInsteadOfCutting) {
    char buf[8];
    EXPECT_TRUE(fmt_path(buf, sizeof buf, "%s/%s", "ab", "cd"));
    EXPECT_STREQ(buf, "ab/cd");
    EXPECT_FALSE(fmt_path(buf, sizeof buf, "%s/%s", "abcd", "efgh"));
    EXPECT_STREQ(buf, "");
    char j[16];
    EXPECT_EQ(path_join(j, sizeof j, "a", "b"), 3);
#ifdef _WIN32
    EXPECT_STREQ(j, "a\\b");
#else
    EXPECT_STREQ(j, "a/b");
#endif
    EXPECT_TRUE(std::filesystem::is_directory(root_dir()));
}

// Paths are UTF-8 text on both systems: folders and files whose names hold
// letters beyond ASCII are made, written, read, stamped, listed and removed
// under those names, and no second folder under another spelling appears.
TEST(Files, NamesBeyondAscii) {
    TempDir tmp;
    struct {
        const char* folder;  // UTF-8
        const char* file;
    } rows[] = {
        {"Spiel f\xC3\xBCr J\xC3\xBCrgen", "T\xC3\xBCr.txt"},
        {"\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0", "\xD0\xB4\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C.txt"},  // Cyrillic
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "plain.txt"},
    };
    const std::u8string top8 = tmp.path().u8string();
    const std::string top(top8.begin(), top8.end());
    for (auto& r : rows) {
        SCOPED_TRACE(r.folder);
        const std::string folder = top + "\\" + r.folder + "\\sub";
        const std::string file = folder + "\\" + r.file;
        make_dirs_for(file.c_str());
        EXPECT_EQ(path_kind_of(folder.c_str()), path_kind::folder);
        ASSERT_TRUE(file_write(file.c_str(), "bytes", 5));
        EXPECT_TRUE(file_exists(file.c_str()));
        EXPECT_EQ(path_kind_of(file.c_str()), path_kind::file);
        EXPECT_EQ(read_str(file), "bytes");
        EXPECT_NE(file_stamp(file.c_str()), 0u);
        if (FILE* f = fopen_native(file.c_str(), "rb")) {
            char b[8] = {};
            EXPECT_EQ(fread(b, 1, 5, f), 5u);
            fclose(f);
        } else {
            ADD_FAILURE() << "fopen_native";
        }
        // The standard library, which speaks the system's wide form, finds
        // the same names.
        const std::filesystem::path wide = tmp.path() / std::filesystem::path((const char8_t*)r.folder) / "sub" /
                                           std::filesystem::path((const char8_t*)r.file);
        EXPECT_TRUE(std::filesystem::is_regular_file(wide));
        char name[FIND_NAME_MAX];
        file_find* h = file_find_first((folder + "\\*.txt").c_str(), name, sizeof name);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(name, r.file);
        EXPECT_FALSE(file_find_next(h, name, sizeof name));
        file_find_close(h);
        EXPECT_TRUE(dir_make((folder + "\\made").c_str()));
        EXPECT_TRUE(std::filesystem::is_directory(wide.parent_path() / "made"));
        EXPECT_TRUE(file_remove(file.c_str()));
        EXPECT_FALSE(std::filesystem::exists(wide));
    }
    // Only the folders asked for: none under another spelling of a name.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, std::size(rows));
}

// The environment's values come as UTF-8 text.
TEST(Files, EnvironmentAsUtf8) {
    const char* value = "C:\\Spiel f\xC3\xBCr J\xC3\xBCrgen\\\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0";
#ifdef _WIN32
    std::wstring wide = std::filesystem::path((const char8_t*)value).wstring();
    ASSERT_EQ(_wputenv_s(L"QZ_TEST_ENV_UTF8", wide.c_str()), 0);
#else
    setenv("QZ_TEST_ENV_UTF8", value, 1);
#endif
    const char* got = env_get("QZ_TEST_ENV_UTF8");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, value);
    EXPECT_EQ(env_get("QZ_TEST_ENV_NOT_SET_AT_ALL"), nullptr);
}
