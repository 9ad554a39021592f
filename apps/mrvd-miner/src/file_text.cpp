/*
 * Reads a whole text file into memory, within a size limit and as valid UTF-8, and turns each
 * failure into a message the caller can show.
 */
#include "mrvd/app/file_text.hpp"

#include <fmt/format.h>

#include "mrvd/common/text.hpp"
#include "mrvd/platform/files.hpp"

namespace mrvd {
namespace {

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

// The larger unit is used only when it divides evenly: 65536 gives "64 KiB", while 1536 stays
// "1536 bytes". Zero would divide evenly too, so it is tested for first.
std::string size_text(std::size_t bytes) {
  if (bytes != 0 && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
  if (bytes != 0 && bytes % kib == 0) return fmt::format("{} KiB", bytes / kib);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes) {
  // One byte past the bound tells a file that is too large from one that fits.
  auto read = read_file_up_to(path, max_bytes + 1);
  if (!read) return std::unexpected(std::move(read.error()));
  std::string text = std::move(*read);
  if (text.size() > max_bytes) {
    return std::unexpected(fmt::format("the file is larger than {}", size_text(max_bytes)));
  }
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace mrvd
