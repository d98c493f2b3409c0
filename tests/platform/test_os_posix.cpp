// The Linux file layer: case-insensitive resolution and its kept folder
// listings (counted through disk_calls.h), listing, folders, the install
// root's search.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <clocale>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disk_calls.h"
#include "os_posix.h"
#include "testutil.h"

using qztest::TempDir;

static std::string resolve(const std::string& p) {
    char out[QZOS_PATH_MAX];
    EXPECT_TRUE(qzos_path(p.c_str(), out, sizeof out)) << p;
    return out;
}

TEST(OsPath, ResolvesWindowsPathsWithoutRegardToCase) {
    TempDir tmp;
    qztest::write_file(tmp / "game/DATA/STRINGS.PAK", "pak");
    struct {
        std::string in, want;
    } rows[] = {
        {tmp.str() + "\\game\\DATA\\strings.pak", tmp.str() + "/game/DATA/STRINGS.PAK"},
        {tmp.str() + "\\GAME\\data\\Strings.Pak", tmp.str() + "/game/DATA/STRINGS.PAK"},
        {tmp.str() + "//game//data", tmp.str() + "/game/DATA"},
        // A missing name is kept as written, existing folders still resolve.
        {tmp.str() + "\\GAME\\data\\new.txt", tmp.str() + "/game/DATA/new.txt"},
        {tmp.str() + "/game/../game/data/./x", tmp.str() + "/game/../game/DATA/./x"},
    };
    for (auto& r : rows) EXPECT_EQ(resolve(r.in), r.want) << r.in;

    FILE* f = qzos_fopen((tmp.str() + "\\game\\DATA\\strings.pak").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

// A Turkish locale for a test: the system's when it has one, else one made
// with localedef in the tests' folder (kept for the next run), found there
// through LOCPATH. False when none can be had.
static bool turkish_locale(std::string* name, std::string* locpath) {
    *name = "tr_TR.ISO-8859-9";
    locpath->clear();
    if (system("locale -a 2>/dev/null | grep -qix 'tr_TR.iso88599'") == 0) return true;
    const char* base = getenv("QZ_TEST_TMP");
    *locpath = std::string(base ? base : "/tmp") + "/locales";
    std::string made = *locpath + "/" + *name;
    if (std::filesystem::is_directory(made)) return true;
    std::filesystem::create_directories(*locpath);
    std::string cmd = "localedef -i tr_TR -f ISO-8859-9 '" + made + "' > /dev/null 2>&1";
    return system(cmd.c_str()) == 0 || std::filesystem::is_directory(made);
}

// Under a Turkish locale "I" is not the capital of "i": a host that sets
// one must still find its files by their names in any ASCII case.
TEST(OsPath, CaseIsAsciiWhateverTheLocale) {
    TempDir tmp;
    qztest::write_file(tmp / "game/data/strings.pak", "pak");
    std::string name, locpath;
    if (!turkish_locale(&name, &locpath)) GTEST_SKIP() << "no Turkish locale could be made (package locales)";
    IN_OWN_PROCESS({
        if (!locpath.empty()) setenv("LOCPATH", locpath.c_str(), 1);
        ASSERT_NE(setlocale(LC_ALL, name.c_str()), nullptr) << name;
        ASSERT_NE(toupper('i'), 'I') << "the locale gives i another capital";
        EXPECT_EQ(resolve(tmp.str() + "\\GAME\\DATA\\STRINGS.PAK"), tmp.str() + "/game/data/strings.pak");
        char found[260] = "";
        qzos_find* h = qzos_find_first((tmp.str() + "\\game\\data\\*.PAK").c_str(), found);
        EXPECT_NE(h, nullptr);
        EXPECT_STREQ(found, "strings.pak");
        qzos_find_close(h);
    });
}

TEST(OsPath, RelativeStaysRelativeAndExactMatchWins) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "Data");
    std::filesystem::create_directories(tmp / "DATA");
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(tmp.path());
    EXPECT_EQ(resolve("DATA\\x"), "DATA/x");
    EXPECT_EQ(resolve("Data"), "Data");
    std::string any = resolve("data");
    EXPECT_TRUE(any == "Data" || any == "DATA") << any;
    EXPECT_EQ(resolve("a//b"), "a/b");
    std::filesystem::current_path(cwd);
}

// Opening follows the resolution: a name that exists as written is the one
// opened, for reading or for writing; a name in another case only for
// writing reaches the existing file, never a new one beside it.
TEST(OsPath, OpenTakesTheFileTheResolutionNames) {
    TempDir tmp;
    qztest::write_file(tmp / "Data/f.txt", "upper-first");
    qztest::write_file(tmp / "DATA/f.txt", "all-upper");
    qztest::write_file(tmp / "one/NAME.TXT", "only");
    auto read_via = [](const std::string& p, const char* mode) {
        std::string out;
        if (FILE* f = qzos_fopen(p.c_str(), mode)) {
            char buf[64];
            size_t n = fread(buf, 1, sizeof buf, f);
            out.assign(buf, n);
            fclose(f);
        }
        return out;
    };
    EXPECT_EQ(read_via(tmp.str() + "\\DATA\\f.txt", "rb"), "all-upper");
    EXPECT_EQ(read_via(tmp.str() + "\\Data\\f.txt", "rb"), "upper-first");
    EXPECT_EQ(read_via(tmp.str() + "\\one\\name.txt", "rb"), "only");
    EXPECT_EQ(read_via(tmp.str() + "\\one\\name.txt", "r+b"), "only");
    EXPECT_EQ(read_via(tmp.str() + "\\one\\none.txt", "rb"), "");
    FILE* w = qzos_fopen((tmp.str() + "\\ONE\\name.txt").c_str(), "wb");
    ASSERT_NE(w, nullptr);
    fputs("rewritten", w);
    fclose(w);
    EXPECT_EQ(qztest::read_file(tmp / "one/NAME.TXT"), "rewritten");
    EXPECT_FALSE(std::filesystem::exists(tmp / "one/name.txt"));
}

// `count` empty files named name00000.txt, name00001.txt, ... in `folder`.
static void fill(const std::string& folder, const char* name, int count) {
    std::filesystem::create_directories(folder);
    char file[64];
    for (int i = 0; i < count; i++) {
        snprintf(file, sizeof file, "/%s%05d.txt", name, i);
        std::ofstream(folder + file);
    }
}

// A lookup of a name a folder does not hold, of anything under a folder
// that does not exist, or of a name in another case, reads no folder again
// while the folders stay as they were, however many names they hold.
TEST(OsPath, AMissReadsNoFolderThatStayedAsItWas) {
    TempDir tmp;
    const std::string crowded = tmp / "Crowded";
    fill(crowded, "shot", 5000);
    fill(crowded + "/Walls", "backup", 3000);
    qztest::write_file(crowded + "/Walls/000.png", "wall");
    qztest::backdate(crowded);
    qztest::backdate(crowded + "/Walls");
    const long before = disk_listings();
    EXPECT_EQ(resolve(crowded + "\\relyst\\walls\\000_n.png"), crowded + "/relyst/walls/000_n.png");
    EXPECT_EQ(resolve(crowded + "\\walls\\999.png"), crowded + "/Walls/999.png");
    EXPECT_EQ(disk_listings() - before, 2) << "each folder read once";
    for (int i = 0; i < 300; i++) {
        char n[16];
        snprintf(n, sizeof n, "%03d", i);
        EXPECT_EQ(resolve(crowded + "\\relyst\\walls\\" + n + "_n.png"), crowded + "/relyst/walls/" + n + "_n.png");
        EXPECT_EQ(resolve(crowded + "/walls/" + n + "_normal.png"), crowded + "/Walls/" + n + "_normal.png");
        FILE* f = qzos_fopen((crowded + "\\Walls\\NONE" + n + ".PNG").c_str(), "rb");
        EXPECT_EQ(f, nullptr);
        if (f) fclose(f);
    }
    EXPECT_EQ(resolve(crowded + "\\WALLS\\000.PNG"), crowded + "/Walls/000.png") << "a name in another case";
    EXPECT_EQ(disk_listings() - before, 2) << "no folder read again";
}

// A kept listing answers as a fresh lookup does, whatever happened to its
// folder since: each folder below is settled, looked in (which keeps its
// listing), changed, and looked in again; the answer is compared with the
// one of a lookup that keeps nothing.
TEST(OsPath, KeptListingsGiveWhatAFreshLookupGives) {
    TempDir tmp;
    auto f = [&](const std::string& rel) { return tmp / rel; };
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::vector<std::string> files;  // made first (below the test's folder)
        const char* ask;                 // the lookup, below the test's folder
        std::function<void()> change;
        const char* want;  // the answer after the change
    } rows[] = {
        {"an entry added in another case", {"add/a.txt"}, "ADD\\B.TXT", [&] { qztest::write_file(f("add/b.txt"), ""); },
         "add/b.txt"},
        {"the entry found removed", {"remove/c.txt"}, "REMOVE\\C.TXT", [&] { fs::remove(f("remove/c.txt")); },
         "remove/C.TXT"},
        {"an entry renamed to the name asked", {"rename/d.txt"}, "RENAME\\E.TXT",
         [&] { fs::rename(f("rename/d.txt"), f("rename/e.txt")); }, "rename/e.txt"},
        {"renamed to another case of it", {"case/g.txt"}, "CASE\\G.TXT",
         [&] { fs::rename(f("case/g.txt"), f("case/G.txt")); }, "case/G.txt"},
        {"a folder made where one was asked", {"made/x.txt"}, "MADE\\NEW\\x.png",
         [&] { fs::create_directories(f("made/new")); }, "made/new/x.png"},
        {"a folder replaced by another of the same name", {"swap/h.txt"}, "SWAP\\I.TXT",
         [&] {
             // Settled too, its times other than the first's even when
             // both were made in one clock tick (its inode may be the
             // first's again).
             fs::remove_all(f("swap"));
             qztest::write_file(f("swap/i.txt"), "");
             qztest::backdate(f("swap"), 2);
         },
         "swap/i.txt"},
        {"two cases of one name: the first the folder gives", {"two/Data/x", "two/DATA/x"}, "two\\data\\X", [] {},
         nullptr},
        {"a folder that holds nothing else", {"same/j.txt"}, "SAME\\K.TXT", [] {}, "same/K.TXT"},
    };
    for (const auto& r : rows)
        for (const std::string& file : r.files) qztest::write_file(f(file), "");
    for (const auto& r : rows) {
        const std::string top = std::string(r.files[0]).substr(0, std::string(r.files[0]).find('/'));
        for (const auto& e : fs::recursive_directory_iterator(f(top)))
            if (e.is_directory()) qztest::backdate(e.path().string());
        qztest::backdate(f(top));
    }
    qztest::backdate(tmp.str());
    qzos_listings_forget();
    for (const auto& r : rows) resolve(f(r.ask));  // keeps the settled listings
    for (const auto& r : rows) r.change();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string kept = resolve(f(r.ask));
        qzos_listings_forget();
        const std::string fresh = resolve(f(r.ask));
        EXPECT_EQ(kept, fresh);
        if (r.want) {
            EXPECT_EQ(fresh, f(r.want));
        }
    }
}

// A listing of a folder that changed within the settling time answers only
// the lookup that read it; once the folder has settled, its listing is
// kept and read no more.
TEST(OsPath, AFolderChangedJustNowIsReadAgainUntilItSettles) {
    TempDir tmp;
    const std::string folder = tmp / "fresh";
    fill(folder, "f", 10);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_FALSE(qzos_settled(st));
    const long before = disk_listings();
    EXPECT_EQ(resolve(folder + "/B.TXT"), folder + "/B.TXT");
    qztest::write_file(folder + "/b.txt", "");
    EXPECT_EQ(resolve(folder + "/B.TXT"), folder + "/b.txt") << "the entry made at once is found";
    EXPECT_EQ(resolve(folder + "/C.TXT"), folder + "/C.TXT");
    EXPECT_EQ(disk_listings() - before, 3) << "read at each lookup";

    qztest::backdate(folder);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(qzos_settled(st));
    EXPECT_EQ(resolve(folder + "/C.TXT"), folder + "/C.TXT");
    EXPECT_EQ(resolve(folder + "/D.TXT"), folder + "/D.TXT");
    EXPECT_EQ(disk_listings() - before, 4) << "settled: read once more, then kept";
    const qzos_listing_ref listing = qzos_listing_of(folder.c_str(), st);
    ASSERT_NE(listing, nullptr);
    EXPECT_TRUE(qzos_listing_holds(*listing, "F00003.TXT", 10));
    EXPECT_FALSE(qzos_listing_holds(*listing, "f00010.txt", 10));
    EXPECT_EQ(disk_listings() - before, 4) << "the kept one handed out";
}

// At most QZOS_LISTINGS_KEPT folders are kept, the least recently used
// going first; several threads share them.
TEST(OsPath, KeptListingsAreBoundedAndShared) {
    TempDir tmp;
    constexpr int FOLDERS = QZOS_LISTINGS_KEPT + 16;
    std::vector<std::string> folders;
    for (int i = 0; i < FOLDERS; i++) {
        folders.push_back(tmp / ("f" + std::to_string(i)));
        fill(folders.back(), "x", 3);
        qztest::backdate(folders.back());
    }
    qzos_listings_forget();
    auto miss = [&](int i) { return resolve(folders[size_t(i)] + "/MISSING.TXT") == folders[size_t(i)] + "/MISSING.TXT"; };
    long before = disk_listings();
    for (int i = 0; i < QZOS_LISTINGS_KEPT; i++) EXPECT_TRUE(miss(i));
    EXPECT_TRUE(miss(0));  // now the most recently used
    EXPECT_TRUE(miss(QZOS_LISTINGS_KEPT));  // one more: folder 1 goes
    EXPECT_EQ(disk_listings() - before, QZOS_LISTINGS_KEPT + 1);
    EXPECT_TRUE(miss(0));
    EXPECT_TRUE(miss(2));
    EXPECT_EQ(disk_listings() - before, QZOS_LISTINGS_KEPT + 1) << "still kept";
    EXPECT_TRUE(miss(1));
    EXPECT_EQ(disk_listings() - before, QZOS_LISTINGS_KEPT + 2) << "the least recently used had gone";

    // Threads looking in more folders than are kept, each name in both
    // cases, every answer right.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            char out[QZOS_PATH_MAX];
            for (int k = 0; k < 2000; k++) {
                const std::string& folder = folders[size_t((k * 7 + t * 13) % FOLDERS)];
                const bool held = k % 2 == 0;
                const std::string ask = folder + (held ? "/X00001.TXT" : "/Y00001.TXT");
                const std::string want = folder + (held ? "/x00001.txt" : "/Y00001.TXT");
                if (!qzos_path(ask.c_str(), out, sizeof out) || want != out) wrong++;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// How much of a path is there: all of it, or the folder its first missing
// component was looked for in (in any case), with that part's status.
TEST(OsPath, TellsHowMuchOfAPathIsThere) {
    TempDir tmp;
    qztest::write_file(tmp / "Data/Textures/w.png", "w");
    const std::string t = tmp.str();
    const struct {
        std::string path;
        bool found;
        std::string there;  // the part of the result that is there
    } rows[] = {
        {t + "/Data/Textures/w.png", true, t + "/Data/Textures/w.png"},
        {t + "\\data\\textures", true, t + "/Data/Textures"},
        {t + "\\data\\relyst\\walls", false, t + "/Data"},
        {t + "\\DATA\\TEXTURES\\walls\\256", false, t + "/Data/Textures"},
        {"/no-such-folder-here/x", false, "/"},
    };
    for (const auto& r : rows) {
        char out[QZOS_PATH_MAX];
        bool found = !r.found;
        size_t there = 0;
        struct stat st {};
        ASSERT_TRUE(qzos_path_there(r.path.c_str(), out, sizeof out, &found, &there, &st)) << r.path;
        EXPECT_EQ(found, r.found) << r.path;
        ASSERT_NE(there, QZOS_THERE_UNKNOWN) << r.path;
        EXPECT_EQ(std::string(out, there), r.there) << r.path;
        struct stat want;
        ASSERT_EQ(stat(r.there.c_str(), &want), 0);
        EXPECT_EQ(st.st_ino, want.st_ino) << r.path << ": the status of the part there";
    }
}

TEST(OsPath, TooLongFailsInsteadOfCutting) {
    char out[64];
    EXPECT_FALSE(qzos_path("/tmp/this/path/is/certainly/longer/than/the/sixty/four/bytes/given", out, sizeof out));
    EXPECT_STREQ(out, "");
    std::string huge = "/tmp/" + std::string(5000, 'x');
    char big[QZOS_PATH_MAX];
    EXPECT_FALSE(qzos_path(huge.c_str(), big, sizeof big));
    std::string long_component = "/tmp/" + std::string(300, 'y');
    EXPECT_FALSE(qzos_path(long_component.c_str(), big, sizeof big));
    EXPECT_EQ(qzos_fopen(huge.c_str(), "rb"), nullptr);
}

TEST(OsFind, ListsRegularFilesBySuffix) {
    TempDir tmp;
    for (const char* n : {"a.VOC", "b.voc", "c.Voc", "d.xmi", ".hidden.voc"}) qztest::write_file(tmp / n, "x");
    std::filesystem::create_directories(tmp / "x.voc");

    auto list = [&](const std::string& pattern) {
        std::set<std::string> names;
        char name[260];
        qzos_find* h = qzos_find_first(pattern.c_str(), name);
        if (!h) return names;
        do names.insert(name);
        while (qzos_find_next(h, name));
        qzos_find_close(h);
        return names;
    };
    EXPECT_EQ(list(tmp.str() + "\\*.voc"), (std::set<std::string>{"a.VOC", "b.voc", "c.Voc"}));
    EXPECT_EQ(list(tmp.str() + "\\*"), (std::set<std::string>{"a.VOC", "b.voc", "c.Voc", "d.xmi"}));
    EXPECT_EQ(list(tmp.str() + "\\*abc"), (std::set<std::string>{"a.VOC", "b.voc", "c.Voc", "d.xmi"}));
    EXPECT_TRUE(list(tmp.str() + "\\a.VOC").empty());
    EXPECT_TRUE(list(tmp.str() + "\\*.wav").empty());
    EXPECT_TRUE(list(tmp.str() + "\\nope\\*").empty());
    char name[260];
    EXPECT_FALSE(qzos_find_next(nullptr, name));
    qzos_find_close(nullptr);
}

TEST(OsMkdir, MakesAndAcceptsExisting) {
    TempDir tmp;
    EXPECT_TRUE(qzos_mkdir((tmp / "new").c_str()));
    EXPECT_TRUE(qzos_mkdir((tmp / "NEW").c_str())) << "resolves to the existing folder";
    EXPECT_FALSE(qzos_mkdir((tmp / "no/such/parent").c_str()));
}

TEST(OsSelfDir, FindsThisProgram) {
    char dir[QZOS_PATH_MAX];
    ASSERT_TRUE(qzos_self_dir((const void*)&qzos_self_dir, dir, sizeof dir));
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
}

// The install root above a library's folder: the first of the folder and
// the 7 above it that holds a "dlss" folder. The library sits in
// a/b/c/d/e/f/g/lib (the folder itself and 7 above it: lib .. a).
TEST(OsInstallRoot, FirstOfTheFolderAndSevenAboveWithADlssFolder) {
    struct Row {
        const char* what;
        std::vector<std::string> dlss_in;  // folders given a "dlss" folder
        const char* dlss_file_in;           // a folder given a file named "dlss"
        const char* want;                   // the root below the test folder; null: none
    };
    const Row rows[] = {
        {"in the library's own folder", {"a/b/c/d/e/f/g/lib"}, nullptr, "a/b/c/d/e/f/g/lib"},
        {"two folders up", {"a/b/c/d/e/f"}, nullptr, "a/b/c/d/e/f"},
        {"the nearest of two", {"a/b/c/d/e/f", "a/b"}, nullptr, "a/b/c/d/e/f"},
        {"seven folders up", {"a"}, nullptr, "a"},
        {"eight folders up: not looked at", {""}, nullptr, nullptr},
        {"a file named dlss is no marker", {}, "a/b/c/d/e/f/g", nullptr},
        {"none", {}, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir tmp;
        const std::string lib = tmp / "a/b/c/d/e/f/g/lib";
        std::filesystem::create_directories(lib);
        for (const std::string& d : r.dlss_in) std::filesystem::create_directories(tmp.path() / d / "dlss");
        if (r.dlss_file_in) qztest::write_file(tmp / (std::string(r.dlss_file_in) + "/dlss"), "not a folder");
        char root[QZOS_PATH_MAX] = "x";
        const bool found = qzos_install_root(lib.c_str(), root, sizeof root);
        if (r.want) {
            EXPECT_TRUE(found);
            EXPECT_EQ(std::string(root), tmp / r.want);
        } else {
            EXPECT_FALSE(found) << root;
            EXPECT_STREQ(root, "");
        }
    }
    // A root whose path does not fit the buffer is not found.
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "dlss");
    char small[8] = "x";
    EXPECT_FALSE(qzos_install_root(tmp.str().c_str(), small, sizeof small));
    EXPECT_STREQ(small, "");
}
