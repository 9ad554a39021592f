#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace mrvd {

// Readies standard output and error for the program's UTF-8 text. On Windows
// the console's output code page becomes UTF-8; nothing to do on Linux.
void prepare_console_output();

// Whether standard error takes colour sequences: a terminal on Linux; on
// Windows a console that accepts virtual-terminal sequences (switched on here
// when the console allows it).
[[nodiscard]] bool stderr_takes_colour();

// Gives the console back the output code page and mode that the two calls
// above found, since the console outlives the program: called as the program
// ends, also just before an exit that skips the normal end. Any thread; once
// is enough, a later call does nothing. Nothing to do on Linux.
void restore_console_output() noexcept;

// The program's arguments as UTF-8, without the program's own name. On
// Windows they are read from the UTF-16 command line, not the code-page argv,
// and given exactly, as WTF-8 (windows_text.hpp).
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// Writes a whole line to the stream under its lock, so that lines from
// different threads never interleave, and flushes it.
void write_locked(std::FILE* stream, const char* data, std::size_t size);

}  // namespace mrvd
