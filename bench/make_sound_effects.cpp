// Writes synthetic 8-bit sound effects (unsigned samples, silence at 0x80), the kind of data the
// game's disks carry: decaying tones, sweeps, noise bursts and silences.
//   make_sound_effects DIR COUNT SIZE SEED   COUNT files SFX000.RAW... of about SIZE bytes
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_sound_effects DIR COUNT SIZE SEED\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  const long size = std::atol(argv[3]);
  std::mt19937 random(static_cast<uint32_t>(std::atol(argv[4])));
  for (int n = 0; n < count; ++n) {
    // Sizes vary around SIZE, from a quarter to twice of it.
    const long length =
        size / 4 + static_cast<long>(random() % static_cast<uint32_t>(size * 7 / 4 + 1));
    std::vector<uint8_t> samples(static_cast<size_t>(length), 0x80);
    long i = 0;
    while (i < length) {
      const long burst = std::min<long>(length - i, 300 + static_cast<long>(random() % 6000));
      const int kind = static_cast<int>(random() % 4);
      const double start = 0.01 + (random() % 1000) / 8000.0;
      const double sweep = ((random() % 200) - 100.0) / 2e6;
      const double level = 20 + random() % 100;
      double phase = 0;
      for (long k = 0; k < burst; ++k) {
        const double decay = 1.0 - static_cast<double>(k) / static_cast<double>(burst);
        phase += start + sweep * static_cast<double>(k);
        double v = 0;
        switch (kind) {
          case 0: v = std::sin(phase * 6.283185307); break;         // tone
          case 1: v = std::fmod(phase, 1.0) < 0.5 ? 1 : -1; break;  // square
          case 2: v = (random() % 2001) / 1000.0 - 1; break;        // noise
          default: v = 2 * std::fmod(phase, 1.0) - 1; break;        // saw
        }
        const int sample = 128 + static_cast<int>(v * level * decay);
        samples[static_cast<size_t>(i + k)] = static_cast<uint8_t>(std::clamp(sample, 0, 255));
      }
      i += burst;
      i += std::min<long>(length - i, static_cast<long>(random() % 4000));  // silence
    }
    char name[32];
    std::snprintf(name, sizeof name, "/SFX%03d.RAW", n);
    FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (f == nullptr || std::fwrite(samples.data(), 1, samples.size(), f) != samples.size()) {
      std::fprintf(stderr, "make_sound_effects: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
