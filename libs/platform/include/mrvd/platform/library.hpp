#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mrvd {

// A shared library loaded with dlopen (LoadLibraryExW on Windows). Move-only; the destructor unloads it
// unless `keep_loaded` was called. Symbols are looked up by name; a missing
// symbol gives nullptr. Safe to use from several threads once loaded.
class LoadedLibrary {
 public:
  LoadedLibrary(LoadedLibrary&& other) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary();

  [[nodiscard]] void* symbol(const char* name) const;

  // Leaves the library loaded until the process ends, whatever happens to
  // this owner. Libraries whose entry points are kept process-wide need this.
  void keep_loaded() noexcept { keep_ = true; }

  // The absolute path it was loaded from.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  friend std::optional<LoadedLibrary> load_library_from_folders(std::string_view,
                                                                std::span<const std::filesystem::path>);
  friend std::optional<LoadedLibrary> load_system32_library(std::string_view);
  LoadedLibrary(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

  void* handle_ = nullptr;
  std::filesystem::path path_;
  bool keep_ = false;
};

// The folders that system libraries are loaded from, in search order, all
// absolute: the multiarch folders, then /usr/lib64, /lib64, /usr/lib, /lib.
// On Windows: the System32 folder.
[[nodiscard]] std::span<const std::filesystem::path> system_library_folders();

// Loads `file_name` (a bare file name such as "libOpenCL.so.1") from the
// first of `folders` that holds it, by absolute path. Never searches
// LD_LIBRARY_PATH, the run path or the current folder: a name that is empty,
// ".", "..", or holds a '/', and a relative folder, are refused. Any failure
// gives none; dlopen's description of it is dropped. On Windows the name may
// hold no '\\' or ':' either, and the libraries that it needs in turn come
// from System32 and from its own folder only.
[[nodiscard]] std::optional<LoadedLibrary> load_library_from_folders(
    std::string_view file_name, std::span<const std::filesystem::path> folders);

// `load_library_from_folders` over `system_library_folders`; on Windows
// LoadLibraryExW with the search limited to System32.
[[nodiscard]] std::optional<LoadedLibrary> load_system32_library(std::string_view file_name);

}  // namespace mrvd
