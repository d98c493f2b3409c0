// The relief tool's command line and batch driver, called in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "png.h"
#include "relief_tool.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int code;
    std::string out, err;
};

// Prepends "relyst-cli" as argv[0] and points each argv entry into this local copy of args, so the
// pointers stay valid for the whole call; stdout and stderr are captured only around relyst_main.
// A run that exits the process cannot go through here, which is why the "-d" case below uses
// EXPECT_EXIT instead.
ToolRun call(std::vector<std::string> args) {
    args.insert(args.begin(), "relyst-cli");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // argv ends with a null pointer as a C main expects, but argc is args.size() and does not
    // count it.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = relyst_main(int(args.size()), argv.data());
    ToolRun r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

// Writes a w by h RGBA PNG. ASSERT_TRUE inside a void helper only returns from the helper, so the
// calling test goes on after a failed write.
void picture(const std::string& path, int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    // Index 3 of every four bytes is alpha, always 255. The colour bytes are i*13 cut to uint8_t,
    // for example i=20 gives 260, stored as 4.
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : uint8_t(i * 13);
    ASSERT_TRUE(png_write(path.c_str(), px.data(), w, h, 4));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MapsCli, UsageErrors) {
    ToolRun none = call({});
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(contains(none.out, "relyst-cli: Relyst 1.14.0's normal/specular/occlusion/parallax maps"));
    EXPECT_TRUE(contains(none.out, "  -q, --quiet        no line per picture\n"));

    ToolRun help = call({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(contains(help.out, "  -j, --jobs <n>     pictures made at once (default: all cores)\n"));
    EXPECT_TRUE(contains(help.out, "\"Tile <tab>1\""));

    ToolRun bad = call({"--frobnicate"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "unknown option --frobnicate\n");
    EXPECT_TRUE(contains(bad.out, "--check-changes"));

    // "-d" is the last argument and has no value, so relyst_main exits with code 2 instead of
    // returning. EXPECT_EXIT runs it in a child process; argc is 3 and leaves out the trailing
    // null.
    char a0[] = "relyst-cli", a1[] = "-n", a2[] = "-d";
    char* argv[] = {a0, a1, a2, nullptr};
    EXPECT_EXIT(relyst_main(3, argv), testing::ExitedWithCode(2), "-d needs a value");
}

TEST(MapsCli, JobsValues) {
    // Zero, negative and non-numeric text all give 1 job, and a huge count is capped at MAX_JOBS.
    EXPECT_EQ(jobs_from_text("0"), 1);
    EXPECT_EQ(jobs_from_text("-3"), 1);
    EXPECT_EQ(jobs_from_text("abc"), 1);
    EXPECT_EQ(jobs_from_text("3"), 3);
    EXPECT_EQ(jobs_from_text("99999999"), MAX_JOBS);
}

TEST(MapsCli, FolderMapsSuffixesAndSkips) {
    qztest::TempDir dir;
    picture(dir / "in/a.png", 8, 6);
    picture(dir / "in/sub/b.PNG", 5, 5);
    // thin.png is 2 pixels across and notes.txt is not a picture. These are the two skips in the
    // total below, so only a.png and sub/b.PNG are made.
    picture(dir / "in/thin.png", 2, 100);
    qztest::write_file(dir / "in/notes.txt", "hello");
    // The parallax suffix "_h." still gives a_h.png. Each map keeps its source's extension case,
    // so sub/b.PNG gives b_nrm.PNG.
    ToolRun r = call({"-d", dir / "in", "-n", "-p", "-l", dir / "out", "--normal-suffix", "_nrm", "--paralax-suffix",
                  "_h.", "-j", "2"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "2 pictures made, 2 skipped, 0 failed")) << r.out;
    EXPECT_TRUE(contains(r.err, "skipped (under 3 pixels across): ")) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/a_nrm.png"));
    EXPECT_TRUE(fs::exists(dir / "out/a_h.png"));
    EXPECT_TRUE(fs::exists(dir / "out/sub/b_nrm.PNG"));
    // No specular option was given, so no _s map is made.
    EXPECT_FALSE(fs::exists(dir / "out/a_s.png"));

    // --flatten drops the sub-folders; --check-changes then makes nothing.
    ToolRun flat = call({"-d", dir / "in", "-o", "-c", "-l", dir / "flat", "--flatten", "-q"});
    EXPECT_EQ(flat.code, 0);
    EXPECT_TRUE(fs::exists(dir / "flat/b_o.PNG"));
    EXPECT_TRUE(fs::exists(dir / "flat/b_s.PNG"));
    EXPECT_FALSE(contains(flat.out, "made /")) << "quiet prints no made lines";
    ToolRun again = call({"-d", dir / "in", "-o", "-c", "-l", dir / "flat", "--flatten", "--check-changes"});
    // The 4 skips are a and b, unchanged since the last run, plus thin.png and notes.txt.
    EXPECT_TRUE(contains(again.out, "0 pictures made, 4 skipped, 0 failed")) << again.out;
    ToolRun no_kind = call({"-d", dir / "in", "--check-changes", "--not-recursive"});
    // --not-recursive leaves out sub/, so the three skips are a.png, thin.png and notes.txt.
    EXPECT_TRUE(contains(no_kind.out, "0 pictures made, 3 skipped, 0 failed")) << no_kind.out;
}

TEST(MapsCli, OutputFolderInsideTheScannedFolderIsLeftOut) {
    qztest::TempDir dir;
    picture(dir / "in/a.png", 4, 4);
    picture(dir / "in/maps/old_n.png", 4, 4);
    // The output folder in/maps lies inside the scanned folder, so old_n.png is never scanned.
    // Only a.png is made, and no maps/maps/old_n_n.png appears.
    ToolRun r = call({"-d", dir / "in", "-n", "-l", dir / "in/maps"});
    EXPECT_TRUE(contains(r.out, "1 pictures made, 0 skipped, 0 failed")) << r.out;
    EXPECT_TRUE(fs::exists(dir / "in/maps/a_n.png"));
    EXPECT_FALSE(fs::exists(dir / "in/maps/maps/old_n_n.png"));
}

TEST(MapsCli, CommaListsPresetsAndFailures) {
    qztest::TempDir dir;
    picture(dir / "x/one.png", 4, 4);
    picture(dir / "y/two.png", 4, 4);
    qztest::write_file(dir / "x/broken.png", "\x89PNG broken");
    // The empty entry between ",," is passed over. A missing preset only warns, while broken.png,
    // which is not a readable PNG, counts as one failure.
    ToolRun r = call({"-d", dir / "x/one.png,," + dir / "y/two.png," + dir / "x/broken.png", "-n", "-r", dir / "none.preset"});
    EXPECT_EQ(r.code, 1) << "an unreadable PNG is a failure";
    EXPECT_TRUE(contains(r.err, "preset " + dir / "none.preset" + ": cannot open, not used")) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot read " + dir / "x/broken.png")) << r.err;
    EXPECT_TRUE(contains(r.out, "FAILED " + dir / "x/broken.png")) << r.out;
    EXPECT_TRUE(contains(r.out, "2 pictures made, 0 skipped, 1 failed")) << r.out;
    EXPECT_TRUE(fs::exists(dir / "x/one_n.png"));
    EXPECT_TRUE(fs::exists(dir / "y/two_n.png"));

    // A map that cannot be written: its folder is a file.
    qztest::write_file(dir / "blocked", "file");
    ToolRun w = call({"-d", dir / "x/one.png", "-n", "-l", dir / "blocked"});
    EXPECT_EQ(w.code, 1);
    EXPECT_TRUE(contains(w.out, "FAILED")) << w.out;
}

TEST(MapsCli, AnEmptySuffixNeverReplacesThePicture) {
    qztest::TempDir dir;
    picture(dir / "a.png", 4, 4);
    const std::string before = qztest::read_file(dir / "a.png");
    // An empty occlusion suffix would name the map a.png itself. The tool refuses, exits with 1,
    // and the picture's bytes stay as they were.
    ToolRun r = call({"-d", dir / "a.png", "-o", "--occlusion-suffix", ""});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "a map would replace its own picture: " + dir / "a.png")) << r.err;
    EXPECT_EQ(qztest::read_file(dir / "a.png"), before);
}

TEST(MapsCli, NoKindChosenCountsReadablePicturesAsMade) {
    qztest::TempDir dir;
    picture(dir / "a.png", 4, 4);
    // No map kind is chosen, yet a readable picture is still counted as made and the exit code is
    // 0.
    ToolRun r = call({"-d", dir / "a.png"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, "1 pictures made, 0 skipped, 0 failed")) << r.out;
}

}  // namespace

namespace {

TEST(MapsCli, NamesNeverClimbOutOfTheOutputFolder) {
    qztest::TempDir dir;
    picture(dir / "x/one.png", 4, 4);
    picture(dir / "y/two.png", 4, 4);
    picture(dir / "elsewhere/secret.png", 4, 4);
    // A link inside the scanned folder to a picture outside it.
    fs::create_directories(dir / "in/deep");
    // The link lies inside in/ but targets a picture outside it. Its map goes under out/deep, and
    // nothing is written beside the target.
    fs::create_symlink(dir / "elsewhere/secret.png", dir / "in/deep/link.png");
    ToolRun r = call({"-d", dir / "in", "-n", "-l", dir / "out"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/deep/link_n.png"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/secret_n.png"));

    // A comma list with an output folder keeps every map inside it.
    ToolRun c = call({"-d", dir / "x/one.png," + dir / "y/two.png", "-n", "-l", dir / "maps"});
    EXPECT_EQ(c.code, 0);
    EXPECT_TRUE(fs::exists(dir / "maps/one_n.png"));
    EXPECT_TRUE(fs::exists(dir / "maps/two_n.png"));
    EXPECT_FALSE(fs::exists(dir / "y/two_n.png"));
}

}  // namespace
