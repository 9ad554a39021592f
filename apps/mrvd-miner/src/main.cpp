#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("mrvd-miner 0.2.4");
    return 0;
  }
  std::fputs("usage: mrvd-miner --version\n", stderr);
  return 2;
}
