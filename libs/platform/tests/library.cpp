// ctest-labels: posix
#include "mrvd/platform/library.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mrvd/testing/process.hpp"

namespace fs = std::filesystem;

namespace {

// A copy of a real shared library under a name that no system folder holds,
// in a temporary folder that becomes the current folder and LD_LIBRARY_PATH.
class StrayLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto real = mrvd::load_system32_library("libOpenCL.so.1");
    // A skip here leaves folder_ empty, and TearDown takes that as the sign that there is nothing
    // to undo.
    if (!real) {
      GTEST_SKIP() << "no libOpenCL.so.1 in the system library folders";
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/mrvd-library-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    fs::copy_file(real->path(), folder_ / name_);
    // Saved before the change, because TearDown needs the old folder to go back to.
    old_cwd_ = fs::current_path();
    fs::current_path(folder_);
    ASSERT_EQ(setenv("LD_LIBRARY_PATH", folder_.c_str(), 1), 0);
  }
  void TearDown() override {
    if (!folder_.empty()) {
      // Leaves the temporary folder before deleting it, so the process is not left in a current
      // folder that no longer exists.
      fs::current_path(old_cwd_);
      unsetenv("LD_LIBRARY_PATH");
      fs::remove_all(folder_);
    }
  }

  fs::path folder_;
  fs::path old_cwd_;
  const std::string name_ = "libmrvdstray.so.1";
};

TEST(SystemLibrary, LoadsFromTheSystemFolderByAbsolutePath) {
  const auto library = mrvd::load_system32_library("libOpenCL.so.1");
  if (!library) {
    GTEST_SKIP() << "no libOpenCL.so.1 in the system library folders";
  }
  EXPECT_TRUE(library->path().is_absolute());
  EXPECT_EQ(library->path().filename(), "libOpenCL.so.1");
  EXPECT_NE(library->symbol("clGetPlatformIDs"), nullptr);
  // An unknown entry point must give null, so callers can probe for optional functions.
  EXPECT_EQ(library->symbol("mrvdNoSuchEntryPoint"), nullptr);
}

TEST(SystemLibrary, FoldersAreAbsolute) {
  const auto folders = mrvd::system_library_folders();
  ASSERT_FALSE(folders.empty());
  for (const auto& folder : folders) {
    EXPECT_TRUE(folder.is_absolute()) << folder;
  }
}

TEST(SystemLibrary, RefusesNamesThatAreNotBareFileNames) {
  // The entry with the NUL is 16 characters long: 14 of a real library name, the NUL and an x. Cut
  // at the NUL it would name a real library, so it must be refused as a whole. The last entry is a
  // proper bare name and fails only because no such library exists.
  const std::vector<std::string> names = {
      "",
      ".",
      "..",
      "./libOpenCL.so.1",
      "../lib/libOpenCL.so.1",
      "x86_64-linux-gnu/libOpenCL.so.1",
      "/usr/lib/x86_64-linux-gnu/libOpenCL.so.1",
      std::string("libOpenCL.so.1\0x", 16),
      "libmrvd-does-not-exist.so",
  };
  for (const auto& name : names) {
    EXPECT_FALSE(mrvd::load_system32_library(name).has_value()) << name;
  }
}

TEST_F(StrayLibrary, IsNotFoundInTheCurrentFolderOrLdLibraryPath) {
  // The fixture has made the stray's folder both the current folder and LD_LIBRARY_PATH, so this
  // covers a change made after the process started.
  EXPECT_FALSE(mrvd::load_system32_library(name_).has_value());
}

// The dynamic loader reads LD_LIBRARY_PATH once, when the process starts, so
// only a process started with it shows whether the loader's search is used.
// This test runs as such a child of the test below, named by this variable.
constexpr const char* stray_child_variable = "MRVD_STRAY_LIBRARY";

TEST(StrayLibraryChild, IsRefusedWhereTheLoadersSearchWouldFindIt) {
  const char* name = getenv(stray_child_variable);
  if (name == nullptr) {
    GTEST_SKIP() << "runs only as the child of StrayLibrary.LoadersSearchIsNeverUsed";
  }
  // The loader's own search finds it in this process, so a refusal below is
  // the system-folder loading's doing.
  void* bare = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  // Checks the set-up first: if the loader could not find the library either, the refusal below
  // would prove nothing.
  ASSERT_NE(bare, nullptr) << dlerror();
  dlclose(bare);
  EXPECT_FALSE(mrvd::load_system32_library(name).has_value());
}

TEST_F(StrayLibrary, LoadersSearchIsNeverUsed) {
  struct Case {
    const char* what;
    std::string ld_library_path;
  };
  const Case cases[] = {
      {"LD_LIBRARY_PATH names the library's folder", folder_.string()},
      {"LD_LIBRARY_PATH names the current folder, which holds the library", "."},
  };
  // The test program starts itself again, and the filter limits the child to the one test meant
  // for it.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const auto& c : cases) {
    mrvd::testing::ProcessOptions options;
    options.env = {{"LD_LIBRARY_PATH", c.ld_library_path}, {stray_child_variable, name_}};
    options.cwd = folder_;
    const auto result = mrvd::testing::run_process(self, {"--gtest_filter=StrayLibraryChild.*"}, options);
    EXPECT_EQ(result.exit_code, 0) << c.what << "\n" << result.out << result.err;
    // The exit code alone is not enough, since a skipped test also ends with 0. The OK line shows
    // that the child's test really ran and passed.
    EXPECT_NE(result.out.find("[       OK ] StrayLibraryChild.IsRefusedWhereTheLoadersSearchWouldFindIt"),
              std::string::npos)
        << c.what << "\n"
        << result.out;
  }
}

TEST_F(StrayLibrary, RelativeFoldersAreSkipped) {
  // The current folder holds the stray, so "." and the empty path would both lead to it if
  // relative folders were tried.
  const std::vector<fs::path> relative = {".", "", "lib"};
  EXPECT_FALSE(mrvd::load_library_from_folders(name_, relative).has_value());
}

TEST_F(StrayLibrary, LoadsFromAnAbsoluteFolderGivenExplicitly) {
  // The missing first folder shows that the search moves on to the next one instead of giving up.
  const std::vector<fs::path> folders = {"/nonexistent-mrvd-folder", folder_};
  const auto library = mrvd::load_library_from_folders(name_, folders);
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(library->path(), folder_ / name_);
  EXPECT_NE(library->symbol("clGetPlatformIDs"), nullptr);
}

TEST_F(StrayLibrary, MovedOwnerKeepsTheLibrary) {
  const std::vector<fs::path> folders = {folder_};
  auto library = mrvd::load_library_from_folders(name_, folders);
  ASSERT_TRUE(library.has_value());
  mrvd::LoadedLibrary moved = std::move(*library);
  // The optional still holds a LoadedLibrary after the move, but one without a handle, so its
  // lookup must return null while the new owner's still works.
  EXPECT_EQ(library->symbol("clGetPlatformIDs"), nullptr);
  EXPECT_NE(moved.symbol("clGetPlatformIDs"), nullptr);
}

}  // namespace
