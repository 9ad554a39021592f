#pragma once

#include <optional>
#include <string>

namespace mrvd {

// The value of an environment variable as UTF-8, or none when it is not set;
// a variable set to the empty text is present and empty. On Windows it is read
// from the process's UTF-16 environment, not the code-page copy of the C
// runtime, and given exactly, as WTF-8 (windows_text.hpp).
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);

}  // namespace mrvd
