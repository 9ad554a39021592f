/*
 * Loads DLLs from chosen folders and owns the resulting module handles. Both loaders first refuse
 * names that are not bare file names, then pass explicit search flags to LoadLibraryExW and wrap
 * the module in a LoadedLibrary together with its path. That object frees the module when
 * destroyed unless keep_ is set, and moving it hands the handle on.
 */
#include "mrvd/platform/library.hpp"

#include <windows.h>

#include <array>
#include <utility>

#include "mrvd/platform/windows_text.hpp"

namespace mrvd {
namespace {

// A bare file name: no folder part, no drive, nothing the loader could read
// as a path of its own.
bool is_bare_file_name(std::string_view name) {
  // The colon rules out drive prefixes. An embedded NUL would end the name early at c_str(), so
  // the name loaded would differ from the one checked.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::filesystem::path module_path(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off, so the loop doubles the
    // buffer, from 260 to 520 characters and so on, and asks again.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

HMODULE as_module(void* handle) {
  return static_cast<HMODULE>(handle);
}

}  // namespace

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)), keep_(other.keep_) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    // The module held so far has to be released before its handle is overwritten, or its reference
    // would be lost.
    if (handle_ != nullptr && !keep_) FreeLibrary(as_module(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    keep_ = other.keep_;
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr && !keep_) FreeLibrary(as_module(handle_));
}

void* LoadedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(as_module(handle_), name));
}

std::span<const std::filesystem::path> system_library_folders() {
  static const std::array<std::filesystem::path, 1> folders = [] {
    std::wstring buffer(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    // On failure n is 0, and for a short buffer it is the size needed. Both give an empty path,
    // which is not absolute and is therefore skipped by load_library_from_folders.
    buffer.resize(n > 0 && n < buffer.size() ? n : 0);
    return std::array<std::filesystem::path, 1>{std::filesystem::path(buffer)};
  }();
  return folders;
}

// A library in a folder of its own (the NVIDIA driver's NVSMI folder, say) is
// loaded by its full path; the libraries it needs come from System32 and from
// that folder, never from the current folder or the PATH.
std::optional<LoadedLibrary> load_library_from_folders(std::string_view file_name,
                                                       std::span<const std::filesystem::path> folders) {
  if (!is_bare_file_name(file_name)) return std::nullopt;
  const std::filesystem::path name(widen(file_name));
  for (const auto& folder : folders) {
    if (!folder.is_absolute()) continue;
    const std::filesystem::path candidate = folder / name;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    HMODULE module = LoadLibraryExW(candidate.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    // A file that exists but does not load is passed over, and the search goes on with the next
    // folder.
    if (module != nullptr) return LoadedLibrary(module, candidate);
  }
  return std::nullopt;
}

std::optional<LoadedLibrary> load_system32_library(std::string_view file_name) {
  if (!is_bare_file_name(file_name)) return std::nullopt;
  const std::wstring name = widen(file_name);
  HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return std::nullopt;
  return LoadedLibrary(module, module_path(module));
}

}  // namespace mrvd
