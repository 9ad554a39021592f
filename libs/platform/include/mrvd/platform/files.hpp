#pragma once

// Whole-file reads and the one file the program writes, over the system's own
// calls so that failures carry the system's text (the same texts on Linux and
// Windows). On Windows names cross the API as UTF-16.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mrvd {

struct FileError {
  bool exists = false;  // the file was to be new and is already there
  std::string text;     // the system's description of the failure
};

// The file's bytes, at most `limit` of them: a longer file, or a device that
// never ends, gives its first `limit` bytes. The error is the system's text.
[[nodiscard]] std::expected<std::string, std::string> read_file_up_to(const std::filesystem::path& path,
                                                                      std::size_t limit);

// Writes `bytes` to a file that must not exist yet (O_EXCL, CREATE_NEW), so a
// file that appears meanwhile is never overwritten. A failed write removes the
// half-written file, which is ours.
[[nodiscard]] std::expected<void, FileError> create_new_file(const std::filesystem::path& path,
                                                             std::string_view bytes);

// Whether anything, a dangling link included, is at `path` (lstat).
[[nodiscard]] bool entry_exists(const std::filesystem::path& path);
// Whether `path` names something that can be reached (stat, following links).
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

}  // namespace mrvd
