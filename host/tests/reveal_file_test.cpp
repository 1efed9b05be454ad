// reveal_file: only an existing file inside the updates folder is ever
// handed to the file manager.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_commands.h"

namespace {

using namespace ludra::host;
namespace fs = std::filesystem;

// Builds a fresh tree per process under the temporary folder: the updates folder with a file, a
// nested file and a symlink to that file, symlinks from inside it to a file and a folder outside,
// a sibling folder whose name begins with the updates folder's name, and a file outside.
class RevealFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("ludra-reveal-test-" + std::to_string(getpid()));
        // Clears any tree left by an earlier run with the same process id, since create_symlink
        // fails when the link already exists.
        fs::remove_all(root_);
        updates_ = root_ / "ludra-updates";
        fs::create_directories(updates_ / "nested");
        fs::create_directories(root_ / "ludra-updates-other");
        write(updates_ / "ludra-0.18.0.exe");
        write(updates_ / "nested" / "notes.txt");
        write(root_ / "outside.exe");
        write(root_ / "ludra-updates-other" / "lookalike.exe");
        fs::create_symlink(root_ / "outside.exe", updates_ / "link-out.exe");
        fs::create_directory_symlink(root_, updates_ / "dir-link-out");
        fs::create_symlink(updates_ / "ludra-0.18.0.exe", updates_ / "link-in.exe");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path) { std::ofstream(path) << "x"; }

    // Calls reveal_file with the fixture's folder and a launcher that records the path it is
    // handed and returns launcher_starts, so launched_ shows what would have been opened and false
    // makes the launch fail.
    Reply reveal(const Json& args, bool launcher_starts = true) {
        return reveal_file(args, updates_, [this, launcher_starts](const fs::path& file) {
            launched_.push_back(file);
            return launcher_starts;
        });
    }

    fs::path root_;
    fs::path updates_;
    std::vector<fs::path> launched_;
};

TEST_F(RevealFile, RefusesEverythingButAnExistingFileInsideTheFolder) {
    const fs::path cwd = fs::current_path();
    // Missing, null, non-string and empty paths, paths that leave the folder through .., relative
    // steps or either outward symlink, a missing file, a directory, the folder itself and the
    // root; the lookalike case shows the check is not a plain prefix comparison of path strings.
    const std::vector<Json> refused = {
        Json::object(),
        {{"path", nullptr}},
        {{"path", 42}},
        {{"path", ""}},
        {{"path", (root_ / "outside.exe").string()}},
        {{"path", fs::relative(root_ / "outside.exe", cwd).string()}},  // relative, resolving outside
        {{"path", (updates_ / ".." / "outside.exe").string()}},
        {{"path", (updates_ / "link-out.exe").string()}},
        {{"path", (updates_ / "dir-link-out" / "outside.exe").string()}},
        {{"path", (root_ / "ludra-updates-other" / "lookalike.exe").string()}},  // shares the folder's prefix
        {{"path", (updates_ / "missing.exe").string()}},
        {{"path", (updates_ / "nested").string()}},  // a directory
        {{"path", updates_.string()}},               // the folder itself
        {{"path", "/"}},
    };
    // Every refusal gives the same error text, and launched_ stays empty, so no case reached the
    // launcher.
    for (const Json& args : refused) {
        const Reply reply = reveal(args);
        EXPECT_FALSE(reply.ok) << args;
        EXPECT_EQ(reply.error, "failed") << args;
    }
    EXPECT_TRUE(launched_.empty());
}

TEST_F(RevealFile, StartsTheFileManagerWithTheCanonicalPath) {
    const fs::path cwd = fs::current_path();
    // Paths given with .., through the inward symlink, or relative to the working directory are
    // all handed over in canonical form; the expected path is canonicalised too, so the comparison
    // holds when the temporary folder's own path goes through a symlink.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {(updates_ / "ludra-0.18.0.exe").string(), updates_ / "ludra-0.18.0.exe"},
        {(updates_ / "nested" / ".." / "nested" / "notes.txt").string(), updates_ / "nested" / "notes.txt"},
        {(updates_ / "link-in.exe").string(), updates_ / "ludra-0.18.0.exe"},
        {fs::relative(updates_ / "ludra-0.18.0.exe", cwd).string(), updates_ / "ludra-0.18.0.exe"},
    };
    for (const auto& [given, expected] : cases) {
        launched_.clear();
        const Reply reply = reveal({{"path", given}});
        EXPECT_TRUE(reply.ok) << given;
        EXPECT_TRUE(reply.value.is_null());
        ASSERT_EQ(launched_.size(), 1u) << given;
        EXPECT_EQ(launched_[0], fs::canonical(expected));
    }
}

TEST_F(RevealFile, FailsWhenTheFileManagerCannotStartOrTheFolderIsMissing) {
    const Json args = {{"path", (updates_ / "ludra-0.18.0.exe").string()}};
    // The launcher ran here but returned false, which becomes the same failure text.
    const Reply not_started = reveal(args, false);
    EXPECT_FALSE(not_started.ok);
    EXPECT_EQ(not_started.error, "failed");

    launched_.clear();
    // With the folder gone, even a path that was valid is refused before the launcher is called.
    fs::remove_all(updates_);
    EXPECT_EQ(reveal(args).error, "failed");
    EXPECT_TRUE(launched_.empty());
}

TEST(UpdatesFolder, IsLudraUpdatesInTheSystemTemporaryFolder) {
    EXPECT_EQ(updates_folder(), fs::temp_directory_path() / "ludra-updates");
}

// Through the registry, as the page calls it.
TEST_F(RevealFile, IsRegisteredWithItsFolderAndLauncher) {
    Registry registry;
    AppCommands app;
    app.updates_folder = updates_;
    // register_app_commands takes the folder and launcher from AppCommands; the second dispatch
    // below is refused, so exactly one launch is recorded.
    app.launcher = [this](const fs::path& file) {
        launched_.push_back(file);
        return true;
    };
    register_app_commands(registry, app);
    EXPECT_TRUE(registry.dispatch("reveal_file", {{"path", (updates_ / "ludra-0.18.0.exe").string()}}).ok);
    EXPECT_EQ(registry.dispatch("reveal_file", {{"path", (root_ / "outside.exe").string()}}).error, "failed");
    EXPECT_EQ(launched_.size(), 1u);
}

}  // namespace
