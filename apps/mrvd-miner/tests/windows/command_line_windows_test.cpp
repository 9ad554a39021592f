// mrvd-miner.exe started through CreateProcessW with arguments and variables
// that hold unpaired surrogates, as Windows allows: a path reaches the file
// system as exactly that name, and a value that must be text is a usage error.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <vector>

#include "mrvd/platform/files.hpp"
#include "mrvd/platform/windows_text.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/solo_inputs.hpp"
#include "mrvd/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using mrvd::testing::miner_binary;
using mrvd::testing::options_in;
using mrvd::testing::ProcessOptions;
using mrvd::testing::regtest_address;
using mrvd::testing::run_process;
using mrvd::testing::TempFolder;

// A file name as the system holds it, as the test passes it (the process
// helper widens WTF-8 exactly), as the program shows it, and the other name
// that replacing each lone surrogate with U+FFFD would make of it.
struct Name {
  const char* what;
  std::wstring wide;
  std::string wtf8;
  std::string shown;
  std::wstring replaced;
};

// Literals are split where a hex escape would swallow the next letter.
const Name kNames[] = {
    {.what = "lone high",
     .wide = L"a\xD800"
             L"b.toml",
     .wtf8 = "a\xED\xA0\x80"
             "b.toml",
     .shown = "a<U+D800>b.toml",
     .replaced = L"a\xFFFD"
                 L"b.toml"},
    {.what = "lone low",
     .wide = L"\xDC00.toml",
     .wtf8 = "\xED\xB0\x80.toml",
     .shown = "<U+DC00>.toml",
     .replaced = L"\xFFFD.toml"},
    {.what = "reversed pair",
     .wide = L"\xDE00\xD83D.toml",
     .wtf8 = "\xED\xB8\x80\xED\xA0\xBD.toml",
     .shown = "<U+DE00><U+D83D>.toml",
     .replaced = L"\xFFFD\xFFFD.toml"},
    {.what = "valid pair",
     .wide = L"\xD83D\xDE00.toml",
     .wtf8 = "\xF0\x9F\x98\x80.toml",
     .shown = "\xF0\x9F\x98\x80.toml",
     .replaced = L"\xD83D\xDE00.toml"},
};

std::string usage_error(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

std::string text_of(const fs::path& path) {
  return mrvd::wtf8_from_wide(path.native());
}

std::string start_of(const std::string& text, const std::string& start) {
  return text.substr(0, start.size());
}

// Through the system's wide calls, since the C++ library's streams and folder
// calls convert names and refuse those that are not Unicode. Wine refuses
// them too: its files have Unix names in UTF-8. False when refused.
bool make_folder(const fs::path& path) {
  return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool make_file(const fs::path& path, const std::string& bytes) {
  return mrvd::create_new_file(path, bytes).has_value();
}

std::vector<std::wstring> entries_of(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  return names;
}

// The exact file, or none where the file system refuses the name; never a
// file of another name.
TEST(WindowsCommandLine, InitWritesExactlyTheNameItIsGiven) {
  for (const auto& name : kNames) {
    TempFolder dir;
    const auto r = run_process(miner_binary(), {"init", "--path", name.wtf8}, options_in(dir, {}));
    const auto entries = entries_of(dir.path());
    if (r.exit_code == 0 || name.replaced == name.wide) {
      EXPECT_EQ(r.exit_code, 0) << name.what << ": " << r.err;
      EXPECT_EQ(r.out, "wrote " + name.shown + ". Set `address`, then run: mrvd-miner solo\n") << name.what;
      EXPECT_EQ(entries, std::vector<std::wstring>{name.wide}) << name.what;
    } else {
      EXPECT_EQ(r.exit_code, 2) << name.what;
      const std::string refused = "error: cannot write " + name.shown + ": ";
      EXPECT_EQ(start_of(r.err, refused), refused) << name.what;
      EXPECT_TRUE(entries.empty()) << name.what;
    }
  }
}

TEST(WindowsCommandLine, TextWithALoneSurrogateIsAUsageError) {
  struct Row {
    std::vector<std::string> args;
    std::map<std::string, std::string> env = {};
    std::string usage = "mrvd-miner solo [OPTIONS]";
  };
  const Row rows[] = {
      {.args = {"solo", "--threads", "1\xED\xA0\x80"}},
      {.args = {"solo", "--threads=\xED\xB0\x80"}},
      {.args = {"bench", "--threads", "1\xED\xA0\x80"}, .usage = "mrvd-miner bench [OPTIONS]"},
      {.args = {"solo"}, .env = {{"MRVD_THREADS", "1\xED\xA0\x80"}}},
      {.args = {"solo", "--address", "x\xED\xA0\x80"}},
      {.args = {"solo"}, .env = {{"MRVD_LOG_FORMAT", "json\xED\xA0\x80"}}},
  };
  for (const auto& row : rows) {
    ProcessOptions options;
    options.env = row.env;
    const auto r = run_process(miner_binary(), row.args, options);
    EXPECT_EQ(r.exit_code, 2) << row.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_error("invalid UTF-8 was detected", row.usage)) << row.args.back();
  }
}

// The settings file and the node's token are read from exactly the named
// folder, or not at all where the file system refuses the name. Beside it
// lies the folder of the replaced name, whose files would be refused.
TEST(WindowsCommandLine, SoloReadsFilesUnderExactlyTheNamesItIsGiven) {
  const std::string address = regtest_address();
  for (const auto& name : kNames) {
    TempFolder dir;
    const fs::path odd = dir.path() / name.wide;
    const bool exact = make_folder(odd) && make_file(odd / "mrvd-miner.toml", "network = \"bogus\"\n") &&
                       make_file(odd / ".cookie", "token") && make_folder(odd / "Morvaine") &&
                       make_folder(odd / "Morvaine" / "node") &&
                       make_folder(odd / "Morvaine" / "node" / "regtest") &&
                       make_file(odd / "Morvaine" / "node" / "regtest" / ".cookie", "token");
    ASSERT_TRUE(exact || name.replaced != name.wide) << name.what;
    const fs::path decoy = dir.path() / name.replaced;
    if (decoy != odd) {
      // A cookie that is a folder cannot be read.
      ASSERT_TRUE(make_folder(decoy) && make_file(decoy / "mrvd-miner.toml", "network = \"decoy\"\n") &&
                  make_folder(decoy / ".cookie") && make_folder(decoy / "Morvaine") &&
                  make_folder(decoy / "Morvaine" / "node") &&
                  make_folder(decoy / "Morvaine" / "node" / "regtest") &&
                  make_folder(decoy / "Morvaine" / "node" / "regtest" / ".cookie"));
    }
    const std::string config = text_of(odd / "mrvd-miner.toml");
    const std::string datadir = text_of(odd);
    const std::vector<std::string> to_node = {"solo", "--address", address, "--rpc-url",
                                              "http://127.0.0.1:1/"};
    struct Row {
      const char* what;
      std::vector<std::string> args;
      std::map<std::string, std::string> env = {};
      int exit_code;            // with the exact name in place
      std::string err_start;    // the same
      std::string refused_err;  // where the name is refused
    };
    const std::string bogus = "error: unknown network `bogus` (use mainnet, testnet, or regtest)\n";
    const std::string no_config = "error: cannot read config file ";
    // With the token read, the run goes on to the node, which is not there.
    const std::string no_node = "cannot use the node at ";
    const std::string no_token = "error: cannot read the node's RPC token from ";
    const Row rows[] = {
        {.what = "--config",
         .args = {"solo", "--config", config},
         .exit_code = 2,
         .err_start = bogus,
         .refused_err = no_config},
        {.what = "MRVD_MINER_CONFIG",
         .args = {"solo"},
         .env = {{"MRVD_MINER_CONFIG", config}},
         .exit_code = 2,
         .err_start = bogus,
         .refused_err = no_config},
        {.what = "--datadir",
         .args = {"solo", "--address", address, "--rpc-url", "http://127.0.0.1:1/", "--datadir", datadir},
         .exit_code = 3,
         .err_start = no_node,
         .refused_err = no_token},
        {.what = "MRVD_DATADIR",
         .args = to_node,
         .env = {{"MRVD_DATADIR", datadir}},
         .exit_code = 3,
         .err_start = no_node,
         .refused_err = no_token},
        {.what = "APPDATA",
         .args = to_node,
         .env = {{"APPDATA", datadir}},
         .exit_code = 3,
         .err_start = no_node,
         .refused_err = no_token},
    };
    for (const auto& row : rows) {
      const auto r = run_process(miner_binary(), row.args, options_in(dir, row.env));
      const std::string what = std::string(name.what) + ", " + row.what + ": " + r.err;
      if (exact) {
        EXPECT_EQ(r.exit_code, row.exit_code) << what;
        EXPECT_EQ(start_of(r.err, row.err_start), row.err_start) << what;
      } else {
        EXPECT_EQ(r.exit_code, 2) << what;
        EXPECT_EQ(start_of(r.err, row.refused_err), row.refused_err) << what;
        EXPECT_NE(r.err.find("\\" + name.shown + "\\"), std::string::npos) << what;
      }
    }
  }
}

}  // namespace
