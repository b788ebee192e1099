// The output folder check on real folders of this platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/output_folder.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quorcap::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder; temp is declared before dir, so it is built first and
// the reference dir binds to a live path.
class OutputFolderTest : public ::testing::Test {
protected:
    // Expectations compare in p.string() form, the same form the inspected paths are passed in.
    std::string path(const fs::path& p) const { return p.string(); }
    test::TempDir temp{"quorcap-folder"};
    const fs::path& dir = temp.path();
};

TEST_F(OutputFolderTest, ExistingFolderIsUsable) {
    // The argument names a file "cap"; only its parent is inspected. An empty relative_to means
    // the path was absolute.
    const OutputFolder found = inspect_output_folder(path(dir / "cap"));
    EXPECT_EQ(found.folder, path(dir));
    EXPECT_EQ(found.relative_to, "");
    EXPECT_EQ(found.problem, "");
}

TEST_F(OutputFolderTest, MissingFolderIsNamed) {
    // The folder reported is the parent of cap, dir/missing, even though neither exists.
    const OutputFolder found = inspect_output_folder(path(dir / "missing" / "cap"));
    EXPECT_EQ(found.folder, path(dir / "missing"));
    EXPECT_EQ(found.problem, "does not exist");
}

TEST_F(OutputFolderTest, FileInPlaceOfTheFolderIsNotAFolder) {
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(inspect_output_folder(path(dir / "file" / "cap")).problem, "is not a folder");
}

// Named as the card library will resolve it: from the current folder.
TEST_F(OutputFolderTest, RelativePathIsTakenFromTheCurrentFolder) {
    const fs::path before = fs::current_path();
    // The current folder is process-wide, so it is restored right after the two calls and before
    // any check runs.
    fs::current_path(dir);
    const OutputFolder sub = inspect_output_folder("sub/cap");
    const OutputFolder here = inspect_output_folder("cap");
    fs::current_path(before);
    // The current folder is compared through fs::canonical, since dir may itself pass through a
    // link.
    EXPECT_EQ(sub.relative_to, path(fs::canonical(dir)));
    EXPECT_EQ(sub.folder, path(fs::canonical(dir) / "sub"));
    EXPECT_EQ(sub.problem, "does not exist");
    EXPECT_EQ(here.folder, path(fs::canonical(dir)));
    EXPECT_EQ(here.problem, "");
}

TEST_F(OutputFolderTest, FolderWithoutWritePermissionCannotBeWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions are ACLs on Windows; not set up by this test";
#else
    if (geteuid() == 0) GTEST_SKIP() << "root may write to any folder";
    fs::create_directory(dir / "locked");
    // Read and enter only, no write, for the owner.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const OutputFolder found = inspect_output_folder(path(dir / "locked" / "cap"));
    // Write permission is given back before the check, so the temporary folder can still be
    // removed if the check fails.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    // rfind at position 0 tests for a prefix; the reason inside the parentheses is left free.
    EXPECT_EQ(found.problem.rfind("cannot be written (", 0), 0u) << found.problem;
#endif
}

}  // namespace
}  // namespace quorcap::platform
