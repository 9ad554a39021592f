#pragma once

#include <filesystem>
#include <string>

namespace mrvd::testing {

// A fresh folder under /tmp, removed with everything in it when the owner goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the file at `relative` below the folder, making the
  // folders on the way; returns the file's path.
  std::filesystem::path write(const std::string& relative, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace mrvd::testing
