// Prints, for each file named, its size and its method-10 packed size.
//   method10_sizes FILE...   one line per file: size method10 name
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "method10_encoder.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "method10_sizes: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    std::vector<uint8_t> packed;
    if (!encoders::encodeMethod10(data.data(), data.size(), packed)) {
      std::fprintf(stderr, "method10_sizes: %s not packed\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%zu %zu %s\n", data.size(), packed.size(), argv[i]);
  }
  return status;
}
