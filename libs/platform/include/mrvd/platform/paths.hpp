#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mrvd {

// Paths against the program's UTF-8 text. On Windows a path built from a
// plain std::string, or shown with .string(), goes through the C library's
// code page; these go through UTF-8 on both systems.
//
// A path is exactly the name the text stands for. On Linux that is its bytes,
// UTF-8 or not. On Windows the text must be WTF-8 (windows_text.hpp), as all
// the program's text is: UTF-8, or what program_arguments and
// environment_variable give; anything else ends the program, since it names
// no Windows file exactly and is a bug of the caller.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);
// The path's text for messages. On Linux its bytes; on Windows UTF-8 with an
// unpaired surrogate shown as <U+D800>, never as another name's character.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

// Whether a path's text is absolute. On Linux: it starts with '/'. On
// Windows: a drive letter with a root (C:\ or C:/), a UNC path (\\server\share)
// or a verbatim path (\\?\...); a root without a drive, or a drive without a
// root, is relative to something else.
[[nodiscard]] bool is_absolute_path_text(std::string_view text);

}  // namespace mrvd
