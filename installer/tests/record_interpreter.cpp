// A command interpreter for the installer's tests. Each run records, in the folder named by
// RECORD_DIR, its command tail (runN.tail) and a copy of COMPATH.BAT as it is in the current
// directory (runN.bat, absent when there is none). "/CDEL NAME" deletes NAME, as the real one
// would. RECORD_SAY=TEXT prints TEXT at the first run (or at the runs listed in RECORD_SAY_RUNS,
// e.g. "4,5", each time followed by " N"); RECORD_READ=1 then reads a line from the terminal
// into run1.read, to show that the child has the terminal in its normal mode.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const char* folder = std::getenv("RECORD_DIR");
  if (folder == nullptr) return 2;
  int run = 1;
  while (std::ifstream(std::string(folder) + "/run" + std::to_string(run) + ".tail")) ++run;
  const std::string base = std::string(folder) + "/run" + std::to_string(run);

  std::string tail;
  for (int i = 1; i < argc; ++i) tail += (i > 1 ? " " : "") + std::string(argv[i]);
  std::ifstream batch("COMPATH.BAT", std::ios::binary);
  if (batch) {
    std::ofstream(base + ".bat", std::ios::binary)
        << std::string(std::istreambuf_iterator<char>(batch), {});
  }
  std::ofstream(base + ".tail", std::ios::binary) << tail;

  if (argc == 3 && std::string(argv[1]) == "/CDEL") unlink(argv[2]);
  const char* sayRuns = std::getenv("RECORD_SAY_RUNS");
  const char* say = std::getenv("RECORD_SAY");
  if (say != nullptr && sayRuns != nullptr &&
      ("," + std::string(sayRuns) + ",").find("," + std::to_string(run) + ",") !=
          std::string::npos) {
    std::printf("%s %d\r\n", say, run);
    std::fflush(stdout);
  }
  if (run == 1) {
    if (say != nullptr && sayRuns == nullptr) {
      std::printf("%s\r\n", say);
      std::fflush(stdout);
    }
    if (std::getenv("RECORD_READ") != nullptr) {
      std::string line;
      std::getline(std::cin, line);
      std::ofstream(base + ".read", std::ios::binary) << line;
    }
  }
  return 0;
}
