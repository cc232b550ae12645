// Prints, for each file named, its size, its method-11 packed size, and the size of zlib's raw
// deflate at level 9 with an 8 KB window (window bits 13), the same history method 11 has.
//   compare_sizes FILE...   one line per file: size method11 deflate13 name
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "method11_encoder.h"

namespace {

bool readFile(const char* name, std::vector<uint8_t>& data) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

long deflateWindow13(const std::vector<uint8_t>& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -13, 9, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
  std::vector<uint8_t> out(deflateBound(&stream, data.size()) + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const long size = result == Z_STREAM_END ? static_cast<long>(stream.total_out) : -1;
  deflateEnd(&stream);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<uint8_t> data;
    if (!readFile(argv[i], data)) {
      std::fprintf(stderr, "compare_sizes: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::vector<uint8_t> packed;
    const long method11 = encoders::encodeMethod11(data.data(), data.size(), packed)
                              ? static_cast<long>(packed.size())
                              : -1;
    std::printf("%zu %ld %ld %s\n", data.size(), method11, deflateWindow13(data), argv[i]);
  }
  return status;
}
