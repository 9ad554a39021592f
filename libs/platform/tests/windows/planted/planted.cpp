// A stand-in for a library planted in the working folder. Loading it leaves
// a file behind, so a test can tell whether anything loaded it.
#include <windows.h>

extern "C" __declspec(dllexport) int mrvd_planted_marker() {
  return 42;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    const HANDLE file = CreateFileW(L"planted-library-was-loaded", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return TRUE;
}
