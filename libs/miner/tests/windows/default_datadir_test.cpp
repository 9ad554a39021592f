#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "mrvd/miner/rpc_client.hpp"

namespace mrvd {
namespace {

struct Row {
  const char* appdata = nullptr;  // null: not set
  const char* profile = nullptr;
  std::optional<std::filesystem::path> datadir;
};

// Only a drive letter with a root, a UNC path or a verbatim path is absolute
// on Windows; a rooted path without a drive, or a drive without a root, is not.
TEST(DefaultNodeDatadir, WindowsAbsoluteRules) {
  const Row rows[] = {
      {.appdata = "C:\\Users\\u\\AppData\\Roaming",
       .profile = "C:\\Users\\u",
       .datadir = "C:\\Users\\u\\AppData\\Roaming\\Morvaine\\node\\regtest"},
      {.appdata = "\\\\server\\share\\roaming",
       .datadir = "\\\\server\\share\\roaming\\Morvaine\\node\\regtest"},
      {.appdata = "\\\\?\\C:\\roaming", .datadir = "\\\\?\\C:\\roaming\\Morvaine\\node\\regtest"},
      {.appdata = "\\roaming",
       .profile = "D:\\Users\\u",
       .datadir = "D:\\Users\\u\\AppData\\Roaming\\Morvaine\\node\\regtest"},
      {.appdata = "C:roaming",
       .profile = "D:\\Users\\u",
       .datadir = "D:\\Users\\u\\AppData\\Roaming\\Morvaine\\node\\regtest"},
      {.appdata = "",
       .profile = "D:\\Users\\Jos\xc3\xa9",
       .datadir = std::filesystem::path(L"D:\\Users\\Jos\u00e9\\AppData\\Roaming\\Morvaine\\node\\regtest")},
      {.appdata = "relative", .profile = "\\Users\\u", .datadir = std::nullopt},
      {.datadir = std::nullopt},
  };
  for (const auto& row : rows) {
    row.appdata ? ::setenv("APPDATA", row.appdata, 1) : ::unsetenv("APPDATA");
    row.profile ? ::setenv("USERPROFILE", row.profile, 1) : ::unsetenv("USERPROFILE");
    EXPECT_EQ(default_node_datadir("regtest"), row.datadir)
        << (row.appdata ? row.appdata : "(unset)") << " | " << (row.profile ? row.profile : "(unset)");
  }
  ::unsetenv("APPDATA");
  ::unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace mrvd
