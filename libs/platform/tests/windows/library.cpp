#include "mrvd/platform/library.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mrvd/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// A working folder (and PATH entry) holding a planted OpenCL.dll, restored afterwards.
class PlantedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(MRVD_PLANTED_LIBRARY, dir_.path() / "OpenCL.dll");
    fs::copy_file(MRVD_PLANTED_LIBRARY, dir_.path() / "mrvd-planted-only.dll");
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    std::wstring path(32768, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    saved_path_ = path;
    SetEnvironmentVariableW(L"PATH", (dir_.path().wstring() + L";" + path).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PATH", saved_path_.c_str());
    fs::current_path(saved_cwd_);
  }
  bool planted_was_loaded() const { return fs::exists(dir_.path() / "planted-library-was-loaded"); }

  mrvd::testing::TempFolder dir_;
  fs::path saved_cwd_;
  std::wstring saved_path_;
};

TEST_F(PlantedLibrary, System32LoadingNeverTakesTheWorkingFolderOrPath) {
  // Wine and some Windows installations carry an OpenCL.dll of their own in
  // System32; that one may load, the planted one never.
  if (auto opencl = mrvd::load_system32_library("OpenCL.dll")) {
    EXPECT_TRUE(same_folder(opencl->path().parent_path(), mrvd::system_library_folders()[0]))
        << opencl->path();
    EXPECT_EQ(opencl->symbol("mrvd_planted_marker"), nullptr);
  }
  EXPECT_FALSE(mrvd::load_system32_library("mrvd-planted-only.dll").has_value());
  EXPECT_FALSE(planted_was_loaded());
}

TEST_F(PlantedLibrary, AFolderOfItsOwnLoadsByFullPath) {
  // The NVSMI-style fallback: the named folder is used, and only it. (A name
  // that Wine also has built in would load Wine's own, so this one is ours alone.)
  const std::vector<fs::path> folders = {dir_.path()};
  auto planted = mrvd::load_library_from_folders("mrvd-planted-only.dll", folders);
  ASSERT_TRUE(planted.has_value());
  EXPECT_NE(planted->symbol("mrvd_planted_marker"), nullptr);
  EXPECT_TRUE(planted_was_loaded());
  const std::vector<fs::path> relative = {"."};
  EXPECT_FALSE(mrvd::load_library_from_folders("mrvd-planted-only.dll", relative).has_value());
}

TEST(System32Library, LoadsSystemLibrariesAndRefusesPathsInTheName) {
  auto kernel = mrvd::load_system32_library("kernel32.dll");
  ASSERT_TRUE(kernel.has_value());
  EXPECT_NE(kernel->symbol("GetTickCount64"), nullptr);
  EXPECT_EQ(kernel->symbol("NoSuchEntryPoint"), nullptr);
  EXPECT_TRUE(same_folder(kernel->path().parent_path(), mrvd::system_library_folders()[0])) << kernel->path();
  for (const char* name : {"", ".", "..", "a/kernel32.dll", "..\\kernel32.dll", "C:kernel32.dll",
                           "C:\\Windows\\System32\\kernel32.dll"}) {
    EXPECT_FALSE(mrvd::load_system32_library(name).has_value()) << name;
  }
  EXPECT_FALSE(mrvd::load_system32_library("mrvd-no-such-library.dll").has_value());
}

}  // namespace
