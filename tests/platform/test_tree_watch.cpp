// The Linux file layer's watched folder trees (qzos_tree_watch): what a
// watch cannot see makes it answer 0, it watches the folder its caller
// described, a mount inside a tree or a change a forked child saw is not
// lost, its walks stay within their bounds and happen only after a change
// (counted through disk_calls.h), and threads share it. The table of
// changes a tree stamp follows is in tests/gamedata/test_base.cpp.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "disk_calls.h"
#include "os_posix.h"
#include "testutil.h"

using qztest::TempDir;
namespace fs = std::filesystem;

namespace {

// The watch value of the tree at `folder` (or of the folder alone), its
// status taken as a caller takes it; 0 when it is not there.
uint64_t watch(const std::string& folder, bool whole = true) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return 0;
    return qzos_tree_watch(folder.c_str(), st, whole);
}

// A small tree: two folders, three files.
void small_tree(const std::string& top) {
    qztest::write_file(top + "/a.png", "a");
    qztest::write_file(top + "/walls/b.png", "b");
    qztest::write_file(top + "/walls/deep/c.png", "c");
}

}  // namespace

// A tree the watch cannot see whole answers 0 at every call, and asks the
// disk nothing more while nothing changes; the same tree without it is
// watched (its value from the second call on).
TEST(TreeWatch, WhatItCannotSeeMakesItZero) {
    TempDir tmp;
    const std::string outside = tmp / "outside";
    qztest::write_file(outside + "/x.png", "x");
    fs::create_directories(outside + "/folder");
    const struct {
        const char* what;
        std::function<std::string(const std::string& top)> make;  // the tree's top
    } rows[] = {
        {"nothing it cannot see", [](const std::string& top) { return top; }},
        {"a symbolic link to a file outside",
         [&](const std::string& top) {
             fs::create_symlink(outside + "/x.png", top + "/walls/deep/x.png");
             return top;
         }},
        {"a symbolic link to a folder outside",
         [&](const std::string& top) {
             fs::create_directory_symlink(outside + "/folder", top + "/walls/linked");
             return top;
         }},
        {"a symbolic link that leads nowhere",
         [](const std::string& top) {
             fs::create_symlink(top + "/gone.png", top + "/walls/deep/none.png");
             return top;
         }},
        {"a file with a second name outside the tree",
         [&](const std::string& top) {
             fs::create_hard_link(outside + "/x.png", top + "/walls/x.png");
             return top;
         }},
        {"a folder on a file system not known to be local (procfs)",
         [](const std::string&) { return std::string("/proc/sys/fs/inotify"); }},
        {"more folders than a tree may watch",
         [](const std::string& top) {
             for (int i = 0; i < QZOS_TREE_FOLDERS; i++) fs::create_directory(top + "/f" + std::to_string(i));
             return top;
         }},
        {"folders one in another deeper than a walk goes",
         [](const std::string& top) {
             std::string at = top;
             for (int i = 0; i < QZOS_TREE_DEPTH + 1; i++) at += "/d";
             fs::create_directories(at);
             return top;
         }},
        {"watches the system refuses",
         [](const std::string& top) {
             disk_inotify_refuse(2);
             return top;
         }},
        {"no inotify",
         [](const std::string& top) {
             disk_inotify_refuse(0, false);
             return top;
         }},
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string top = tmp / ("tree" + std::to_string(row++));
        small_tree(top);
        const std::string folder = r.make(top);
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(qzos_tree_watch(folder.c_str(), st, true), 0u) << "the call that walks";
        const long before = disk_calls_all();
        const uint64_t second = qzos_tree_watch(folder.c_str(), st, true);
        const uint64_t third = qzos_tree_watch(folder.c_str(), st, true);
        EXPECT_EQ(disk_calls_all() - before, 0) << "nothing changed: nothing asked";
        disk_inotify_allow();
        if (row == 1) {
            EXPECT_NE(second, 0u);
            EXPECT_EQ(third, second);
        } else {
            EXPECT_EQ(second, 0u);
            EXPECT_EQ(third, 0u);
        }
    }
}

// A tree found holding a link keeps its watches: it is walked again once
// the link goes (and only then), and is watched from there on.
TEST(TreeWatch, ABlindTreeIsWalkedAgainOnlyAfterAChange) {
    TempDir tmp;
    const std::string top = tmp / "tree";
    small_tree(top);
    fs::create_symlink(top + "/a.png", top + "/walls/deep/link.png");
    EXPECT_EQ(watch(top), 0u);
    const long before = disk_listings();
    EXPECT_EQ(watch(top), 0u);
    EXPECT_EQ(disk_listings(), before) << "not walked while nothing changed";
    fs::remove(top + "/walls/deep/link.png");
    EXPECT_EQ(watch(top), 0u) << "walked again";
    EXPECT_EQ(disk_listings() - before, 3) << "each folder listed once";
    const uint64_t v = watch(top);
    EXPECT_NE(v, 0u);
    EXPECT_EQ(watch(top), v);
}

// A tree of more folders than a tree may watch costs one walk, which stops
// at the bound, and nothing more until a folder it watched changes.
TEST(TreeWatch, AHostileTreeCostsOneBoundedWalk) {
    TempDir tmp;
    const std::string top = tmp / "hostile";
    fs::create_directories(top);
    for (int i = 0; i < QZOS_TREE_FOLDERS + 64; i++) fs::create_directory(top + "/f" + std::to_string(i));
    long before = disk_calls_all();
    EXPECT_EQ(watch(top), 0u);
    const long walk = disk_calls_all() - before;
    EXPECT_LE(walk, 4 * QZOS_TREE_FOLDERS) << "a status query, an open and a listing a folder, within the bound";
    before = disk_calls_all();
    for (int i = 0; i < 5; i++) EXPECT_EQ(watch(top), 0u);
    EXPECT_EQ(disk_calls_all() - before, 5) << "a status query of the caller's for each call, nothing else";
    qztest::write_file(top + "/new.txt", "x");
    before = disk_calls_all();
    EXPECT_EQ(watch(top), 0u);
    EXPECT_GT(disk_calls_all() - before, 1) << "walked again after a change";
    EXPECT_LE(disk_calls_all() - before, walk + 2);
}

// The folder watched is the one the caller's status describes, whatever
// the path leads to by the time the watch is made: here the folder above
// it is swapped for another holding a folder of the same name, and back.
TEST(TreeWatch, WatchesTheFolderTheCallerDescribed) {
    TempDir tmp;
    small_tree(tmp / "one/top");
    small_tree(tmp / "two/top");
    fs::rename(tmp / "one", tmp / "now");
    const std::string top = tmp / "now/top";
    struct stat described;
    ASSERT_EQ(stat(top.c_str(), &described), 0);
    fs::rename(tmp / "now", tmp / "one");
    fs::rename(tmp / "two", tmp / "now");
    EXPECT_EQ(qzos_tree_watch(top.c_str(), described, true), 0u) << "another folder there now";
    fs::rename(tmp / "now", tmp / "two");
    fs::rename(tmp / "one", tmp / "now");
    EXPECT_EQ(watch(top), 0u);
    const uint64_t v = watch(top);
    EXPECT_NE(v, 0u);
    qztest::write_file(top + "/walls/b.png", "changed");
    EXPECT_EQ(watch(top), 0u) << "a change in the folder described";
    EXPECT_NE(watch(top), v);
}

// A folder watched alone tells of its own entries, not of its folders'.
TEST(TreeWatch, AFolderAloneTellsOfItsOwnEntries) {
    TempDir tmp;
    const std::string top = tmp / "data";
    small_tree(top);
    EXPECT_EQ(watch(top, false), 0u);
    const uint64_t v = watch(top, false);
    EXPECT_NE(v, 0u);
    qztest::write_file(top + "/walls/deep/d.png", "d");
    EXPECT_EQ(watch(top, false), v) << "a file below it";
    fs::create_directory(top + "/upscaled");
    EXPECT_EQ(watch(top, false), 0u) << "a folder made in it";
    EXPECT_NE(watch(top, false), v);
}

// A mount inside a watched tree (in a mount namespace of a child's own,
// where mounting needs no privilege) sends it to be walked again, and so
// does the unmount.
TEST(TreeWatch, AMountInsideTheTreeIsSeen) {
    TempDir tmp;
    const std::string top = tmp / "tree";
    small_tree(top);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        qzos_tree_watches_forget();  // the mount table of this namespace
        if (watch(top) != 0) _exit(1);
        const uint64_t v = watch(top);
        if (v == 0) _exit(2);
        if (mount("none", (top + "/walls").c_str(), "tmpfs", 0, nullptr) != 0) _exit(77);
        if (watch(top) != 0) _exit(3);  // walked again
        const uint64_t mounted = watch(top);
        if (mounted == 0 || mounted == v) _exit(4);
        if (umount((top + "/walls").c_str()) != 0) _exit(5);
        if (watch(top) != 0) _exit(6);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to be had here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's step that failed";
}

// A child made by fork never reads its parent's watches: a change it made
// and then asked about is still news to the parent.
TEST(TreeWatch, AForkedChildLeavesItsParentsNews) {
    TempDir tmp;
    const std::string top = tmp / "tree";
    small_tree(top);
    EXPECT_EQ(watch(top), 0u);
    const uint64_t v = watch(top);
    ASSERT_NE(v, 0u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qztest::write_file(top + "/walls/b.png", "child");
        watch(top);
        watch(top);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(watch(top), 0u) << "the child's change";
    EXPECT_NE(watch(top), v);
}

// Threads asking for trees (one shared, one each) while files change:
// every answer is 0 or a value, and once the changes stop every tree
// settles on one value.
TEST(TreeWatch, SharedByThreads) {
    TempDir tmp;
    const std::string shared = tmp / "shared";
    small_tree(shared);
    std::vector<std::string> own;
    for (int t = 0; t < 4; t++) {
        own.push_back(tmp / ("own" + std::to_string(t)));
        small_tree(own.back());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            while (!stop) {
                watch(shared);
                watch(own[size_t(t)]);
            }
        });
    for (int i = 0; i < 200; i++) qztest::write_file(shared + "/walls/deep/c.png", std::to_string(i));
    stop = true;
    for (std::thread& t : threads) t.join();
    for (const std::string& top : {shared, own[0], own[3]}) {
        watch(top);
        const uint64_t v = watch(top);
        EXPECT_NE(v, 0u) << top;
        EXPECT_EQ(watch(top), v) << top;
    }
}
