/*
 * Reads and creates files through the Win32 API and tests whether paths exist, with read and write
 * failures turned into text by windows_error_text. An open handle sits in a FileHandle while work
 * goes on, so early returns still close it. Reading stops at the caller's byte limit, and creating
 * refuses a taken name and removes its own partial file when a write fails.
 */
#include "mrvd/platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "mrvd/platform/windows_text.hpp"

namespace mrvd {
namespace {

// Closes the handle on every way out.
struct FileHandle {
  explicit FileHandle(HANDLE h) : handle(h) {}
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE handle;
};

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::expected<std::string, std::string> read_file_up_to(const std::filesystem::path& path,
                                                        std::size_t limit) {
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Windows refuses to open a folder as a file with "access denied"; say what it is.
    if (err == ERROR_ACCESS_DENIED && is_folder(path)) return std::unexpected(std::string("Is a directory"));
    return std::unexpected(windows_error_text(err));
  }
  std::string text;
  char buf[65536];
  while (text.size() < limit) {
    DWORD n = 0;
    // Asking for no more than what is left keeps the result within limit. With limit 100000 the
    // first request is 65536 bytes and, if that is filled, the second is 34464. A longer file is
    // cut there without an error.
    const auto wanted = static_cast<DWORD>(std::min(sizeof buf, limit - text.size()));
    if (ReadFile(file.handle, buf, wanted, &n, nullptr) == 0)
      return std::unexpected(windows_error_text(GetLastError()));
    if (n == 0) break;
    text.append(buf, n);
  }
  return text;
}

std::expected<void, FileError> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    return std::unexpected(
        FileError{err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS, windows_error_text(err)});
  }
  FileHandle file(handle);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
    const DWORD chunk = rest.size() > (1U << 30) ? DWORD{1U << 30} : static_cast<DWORD>(rest.size());
    DWORD n = 0;
    if (WriteFile(file.handle, rest.data(), chunk, &n, nullptr) == 0) {
      // Taken before the clean-up calls, which can overwrite the thread's last error.
      const DWORD err = GetLastError();
      // The file was opened without sharing, so it must be closed before it can be deleted. The
      // exchange keeps the destructor from closing the handle again.
      CloseHandle(std::exchange(file.handle, INVALID_HANDLE_VALUE));
      DeleteFileW(path.c_str());
      return std::unexpected(FileError{false, windows_error_text(err)});
    }
    rest.remove_prefix(n);
  }
  if (CloseHandle(std::exchange(file.handle, INVALID_HANDLE_VALUE)) == 0)
    return std::unexpected(FileError{false, windows_error_text(GetLastError())});
  return {};
}

// A reparse point (a link) is an entry of its own, whatever it points at.
bool entry_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool path_exists(const std::filesystem::path& path) {
  // Opening follows links, so a link whose target is gone counts as missing here although
  // entry_exists reports it. Backup semantics are what let CreateFileW open a folder.
  const FileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.handle != INVALID_HANDLE_VALUE;
}

}  // namespace mrvd
