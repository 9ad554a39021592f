#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace mrvd {

// The whole of a file that must be UTF-8 text of at most `max_bytes` bytes.
// At most `max_bytes` + 1 bytes are read, so a device or a link to one ends
// the read too. The error is the system's text, "the file is larger than {}"
// with the bound (as "16 MiB" or "64 KiB"), or "stream did not contain valid
// UTF-8".
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                                     std::size_t max_bytes);

}  // namespace mrvd
