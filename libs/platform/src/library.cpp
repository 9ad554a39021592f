/*
 * Loads shared libraries by bare file name from a list of folders and owns the resulting handles.
 * The search goes through the folders in order and wraps the first handle the loader gives,
 * together with its path. A move passes the handle on and leaves null behind, so that a library is
 * closed once, or stays loaded if keep_ is set.
 */
#include "mrvd/platform/library.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <utility>

namespace mrvd {

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)), keep_(other.keep_) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    // The library held until now is released under its own keep_, before that flag is overwritten.
    if (handle_ != nullptr && !keep_) {
      dlclose(handle_);
    }
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    keep_ = other.keep_;
  }
  return *this;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr && !keep_) {
    dlclose(handle_);
  }
}

void* LoadedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) {
    return nullptr;
  }
  return dlsym(handle_, name);
}

// The array is built once, on the first call, so the returned span does not dangle when the
// function ends.
std::span<const std::filesystem::path> system_library_folders() {
  static const std::array<std::filesystem::path, 6> folders = {
#if defined(__x86_64__)
    "/usr/lib/x86_64-linux-gnu",
    "/lib/x86_64-linux-gnu",
#elif defined(__aarch64__)
    "/usr/lib/aarch64-linux-gnu",
    "/lib/aarch64-linux-gnu",
#else
#error "unknown multiarch folder for this processor"
#endif
    "/usr/lib64",
    "/lib64",
    "/usr/lib",
    "/lib",
  };
  return folders;
}

std::optional<LoadedLibrary> load_library_from_folders(std::string_view file_name,
                                                       std::span<const std::filesystem::path> folders) {
  // A '/' could lead out of the folder, and a NUL would cut the name short in c_str().
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string_view::npos || file_name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  for (const auto& folder : folders) {
    // A relative folder would make the result depend on the working directory.
    if (!folder.is_absolute()) {
      continue;
    }
    std::filesystem::path candidate = folder / file_name;
    // dlopen of a missing file is a failure too, but a stat first keeps a
    // folder without the library from costing a loader round trip.
    struct stat info {};
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    // A path with a '/' makes dlopen take it as it stands, without a search.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves symbols at load, so a file with a missing one fails here and the next
    // folder is tried.
    if (handle != nullptr) {
      return LoadedLibrary(handle, std::move(candidate));
    }
  }
  return std::nullopt;
}

std::optional<LoadedLibrary> load_system32_library(std::string_view file_name) {
  return load_library_from_folders(file_name, system_library_folders());
}

}  // namespace mrvd
