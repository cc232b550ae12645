// mksamples: writes the sample game's files into a folder, all made here and the same on
// every run: 18 synthetic 8-bit sound effects (raw unsigned mono samples at 11025 Hz, the
// largest about 60 KB and mostly silence), the levels, the title screen, the palette, the
// settings, the high scores, the read-me, a copy of the game program, and the manifest BR.LST
// that the game checks its installation against. Every file is dated 1 June 1995, 12:00.
//
//   mksamples OUTPUT_FOLDER GAME_PROGRAM
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr double pi = 3.14159265358979323846;
constexpr double rate = brontelworth::soundRate;
constexpr uint8_t silence = 0x80;

// A small linear congruential generator: the same noise on every run and every host.
struct Noise {
  uint32_t state = 0x1234567u;
  double next() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 32768.0 - 1.0;
  }
};

uint8_t sample(double value) {
  const double clamped = std::fmax(-1.0, std::fmin(1.0, value));
  return static_cast<uint8_t>(std::lround(128.0 + clamped * 127.0));
}

enum class Wave { sine, square, noise };

// One sound: a tone from startHz to endHz (or noise) under a linear attack and an exponential
// decay, padded with silence to the given length.
struct Effect {
  const char* name;
  Wave wave;
  double startHz;
  double endHz;
  double seconds;      // how long the sound itself lasts
  double decay;        // per second
  size_t totalLength;  // bytes in the file, silence after the sound
};

Bytes synthesise(const Effect& effect, Noise& noise) {
  Bytes out(effect.totalLength, silence);
  const size_t length = std::min(out.size(), static_cast<size_t>(effect.seconds * rate));
  double phase = 0;
  for (size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double progress = static_cast<double>(i) / static_cast<double>(length);
    const double frequency = effect.startHz + (effect.endHz - effect.startHz) * progress;
    phase += 2 * pi * frequency / rate;
    double value = 0;
    switch (effect.wave) {
      case Wave::sine: value = std::sin(phase); break;
      case Wave::square: value = std::sin(phase) >= 0 ? 0.6 : -0.6; break;
      case Wave::noise: value = noise.next(); break;
    }
    const double attack = std::fmin(1.0, t / 0.005);
    out[i] = sample(value * attack * std::exp(-effect.decay * t) * 0.9);
  }
  return out;
}

// The theme: a few short notes far apart, most of the 60,000 bytes silence.
Bytes theme() {
  Bytes out(60000, silence);
  const double notes[] = {392.00, 523.25, 659.25, 783.99, 659.25, 523.25};
  for (size_t n = 0; n < std::size(notes); ++n) {
    const size_t start = n * 9000;
    const size_t length = 2400;
    for (size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / rate;
      out[start + i] = sample(std::sin(2 * pi * notes[n] * t) * std::exp(-6.0 * t) * 0.8);
    }
  }
  return out;
}

const Effect effects[] = {
    {"JUMP.SND", Wave::square, 300, 900, 0.25, 6, 3300},
    {"LAND.SND", Wave::noise, 0, 0, 0.12, 30, 1800},
    {"STEP.SND", Wave::noise, 0, 0, 0.05, 60, 700},
    {"COIN.SND", Wave::square, 988, 1319, 0.30, 8, 4000},
    {"GEM.SND", Wave::sine, 1500, 2500, 0.45, 5, 6000},
    {"DOOR.SND", Wave::square, 120, 80, 0.60, 3, 8000},
    {"KEY.SND", Wave::sine, 2000, 2400, 0.20, 10, 2600},
    {"HIT.SND", Wave::noise, 0, 0, 0.20, 18, 2500},
    {"HURT.SND", Wave::square, 400, 150, 0.35, 6, 4500},
    {"DIE.SND", Wave::square, 600, 60, 1.20, 1.5, 15000},
    {"LASER.SND", Wave::sine, 3000, 300, 0.30, 4, 3800},
    {"BLAST.SND", Wave::noise, 0, 0, 1.50, 2.5, 20000},
    {"SPLASH.SND", Wave::noise, 0, 0, 0.80, 4, 10000},
    {"BONUS.SND", Wave::sine, 523, 1046, 0.90, 2, 12000},
    {"LEVEL.SND", Wave::square, 262, 784, 1.60, 1, 22000},
    {"ALARM.SND", Wave::square, 880, 440, 1.00, 0.5, 13000},
    {"WIND.SND", Wave::noise, 0, 0, 2.50, 0.8, 30000},
};

// 20 levels of 40 × 25 tiles: walls round the edge, platforms, ladders and gems.
Bytes levels() {
  Bytes out;
  Noise noise;
  noise.state = 0xBEEF;
  for (int level = 0; level < 20; ++level) {
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 40; ++column) {
        uint8_t tile = '.';
        if (row == 0 || row == 24 || column == 0 || column == 39) {
          tile = '#';
        } else if (row % 4 == 0 && (column + level * 3) % 13 < 9) {
          tile = '=';
        } else if ((column * 7 + level) % 17 == 0 && row % 4 != 0) {
          tile = 'H';
        } else if (noise.next() > 0.96) {
          tile = '*';
        }
        out.push_back(tile);
      }
    }
  }
  return out;
}

// The title screen as the PC's video memory holds it: 80 × 25 cells of character and attribute.
Bytes titleScreenCells() {
  Bytes out;
  const std::string title = "B R O N T E L W O R T H";
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      uint8_t character = ' ';
      uint8_t attribute = 0x01;  // blue on black
      if (row == 2 || row == 8) {
        character = 0xDB;
        attribute = static_cast<uint8_t>(0x08 + (column % 8));
      } else if (row == 5 && column >= 28 && column < 28 + static_cast<int>(title.size())) {
        character = static_cast<uint8_t>(title[static_cast<size_t>(column - 28)]);
        attribute = 0x1F;
      } else if (row > 10 && (row * 80 + column) % 37 == 0) {
        character = 0xFA;
        attribute = 0x07;
      }
      out.push_back(character);
      out.push_back(attribute);
    }
  }
  return out;
}

Bytes palette() {
  Bytes out;
  for (int i = 0; i < 256; ++i) {
    out.push_back(static_cast<uint8_t>((i * 7) % 64));
    out.push_back(static_cast<uint8_t>((i * 3) % 64));
    out.push_back(static_cast<uint8_t>((255 - i) % 64));
  }
  return out;
}

Bytes text(const std::string& lines) {
  Bytes out;
  for (const char c : lines) {
    if (c == '\n') out.push_back('\r');
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

Bytes highScores() {
  const char* names[] = {"ZOE", "MAX", "IDA", "BEN", "KAI", "LEA", "TOM", "EVA", "JON", "UMA"};
  Bytes out;
  for (int i = 0; i < 10; ++i) {
    std::string name = names[i];
    name.resize(8, '\0');
    out.insert(out.end(), name.begin(), name.end());
    const uint32_t score = static_cast<uint32_t>(100000 - i * 8750);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(score >> (8 * b)));
  }
  return out;
}

const char readMe[] =
    "BRONTELWORTH v1.6 (s)\n"
    "=====================\n"
    "\n"
    "Guide Brontelworth through twenty caverns, collect every gem and find the key\n"
    "to the door before the air runs out.\n"
    "\n"
    "Keys:  Left/Right  walk          Space  jump\n"
    "       Up/Down     climb         P      pause\n"
    "       Esc         back to the title screen\n"
    "\n"
    "Sound: the game plays its effects through the PC speaker or a sound card set\n"
    "in BR.CFG (SOUND=SPEAKER, SOUND=CARD or SOUND=OFF).\n"
    "\n"
    "To start the game, change to its directory and type BR.\n";

const char settings[] =
    "[BRONTELWORTH]\n"
    "SOUND=CARD\n"
    "PORT=220\n"
    "IRQ=7\n"
    "SPEED=NORMAL\n"
    "LIVES=3\n";

bool writeFile(const fs::path& path, const Bytes& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
  return static_cast<bool>(out);
}

// 1 June 1995, 12:00 local time: a date the archive's DOS format holds.
void stamp(const fs::path& path) {
  std::tm date{};
  date.tm_year = 95;
  date.tm_mon = 5;
  date.tm_mday = 1;
  date.tm_hour = 12;
  date.tm_isdst = -1;
  const std::time_t when = std::mktime(&date);
  utimbuf times{when, when};
  utime(path.c_str(), &times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: mksamples OUTPUT_FOLDER GAME_PROGRAM\n", stderr);
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code error;
  fs::create_directories(folder, error);

  std::vector<std::pair<std::string, Bytes>> files;
  Noise noise;
  for (const Effect& effect : effects) files.emplace_back(effect.name, synthesise(effect, noise));
  files.emplace_back("THEME.SND", theme());

  std::ifstream game(argv[2], std::ios::binary);
  if (!game) {
    std::fprintf(stderr, "mksamples: cannot read %s\n", argv[2]);
    return 1;
  }
  files.emplace_back("BR.EXE", Bytes(std::istreambuf_iterator<char>(game), {}));
  files.emplace_back("README.TXT", text(readMe));
  files.emplace_back("BR.CFG", text(settings));
  files.emplace_back("PALETTE.PAL", palette());
  files.emplace_back("LEVELS.DAT", levels());
  files.emplace_back("TITLE.SCR", titleScreenCells());
  files.emplace_back("HISCORE.DAT", highScores());

  std::string manifest;
  for (const auto& [name, contents] : files) {
    manifest += brontelworth::manifestLine({name, static_cast<uint32_t>(contents.size()),
                                            brontelworth::crc32(contents.data(), contents.size())});
  }
  files.emplace_back(brontelworth::manifestName, Bytes(manifest.begin(), manifest.end()));

  for (const auto& [name, contents] : files) {
    const fs::path path = folder / name;
    if (!writeFile(path, contents)) {
      std::fprintf(stderr, "mksamples: cannot write %s\n", path.c_str());
      return 1;
    }
    stamp(path);
  }
  // The game must stay a program once it is installed.
  chmod((folder / "BR.EXE").c_str(), 0755);
  return 0;
}
