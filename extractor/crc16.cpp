#include "crc16.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// tables[0] is the byte table; tables[k][i] is the CRC contribution of byte i followed by k
// zero bytes, so eight bytes are folded in with eight independent look-ups.
struct Crc16Tables {
  uint16_t tables[8][256];

  constexpr Crc16Tables() : tables{} {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i;
      for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xA001u : v >> 1;
      tables[0][i] = static_cast<uint16_t>(v);
    }
    for (int k = 1; k < 8; ++k) {
      for (unsigned i = 0; i < 256; ++i) {
        const uint16_t previous = tables[k - 1][i];
        tables[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
      }
    }
  }
};

constexpr Crc16Tables crcTables;

uint16_t crc16UpdateByTable(uint16_t runningCrc, const uint8_t* bytes, size_t count) {
  const auto& t = crcTables.tables;
  unsigned v = runningCrc;
  while (count >= 8) {
    v ^= static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8);
    v = t[7][v & 0xFF] ^ t[6][v >> 8] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^
        t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    bytes += 8;
    count -= 8;
  }
  while (count--) v = (v >> 8) ^ t[0][(v ^ *bytes++) & 0xFF];
  return static_cast<uint16_t>(v);
}

#if defined(__x86_64__)

// Folding by carry-less multiplication.
//
// The CRC of a message M is M(x) * x^16 mod P(x), P = x^16 + x^15 + x^2 + 1, where the message's
// first bit (bit 0 of its first byte) is the highest power. Sixteen bytes loaded little-endian
// into a 128-bit register therefore hold a polynomial of degree below 128 with bit k standing
// for x^(127 - k); the low 64-bit half is the high-degree half.
//
// A register X congruent to the message so far (mod P) absorbs the next 16-byte block D as
// X * x^128 + D. With X = H * x^64 + L (H in the low half):
//   X * x^128 = H * x^192 + L * x^128 == H * (x^192 mod P) + L * (x^128 mod P),
// each product below x^80, so it fits in 128 bits again. In this reflected order a carry-less
// product of two 64-bit halves comes out one place short (it is the product times x), which the
// constants make up for by one power less: x^191 and x^127. Four registers fold 64 bytes apart
// in the main loop (x^575, x^511), then into one (x^191, x^127), whose 16 bytes, as a message of
// their own, have the same CRC as everything folded into them: the byte table finishes.

// x^n mod P, reflected into the top 16 bits of a 64-bit half (bit 63 - i is x^i).
constexpr uint64_t powerModP(unsigned n) {
  uint32_t r = 1;  // x^0, bit i standing for x^i
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000u) r ^= 0x18005u;
  }
  uint64_t reflected = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (r >> i & 1) reflected |= uint64_t{1} << (63 - i);
  }
  return reflected;
}

// Each pair is named for the half it multiplies: the low half of a register (H) goes with the
// first, the high half (L) with the second.
constexpr uint64_t fold64High = powerModP(575), fold64Low = powerModP(511);
constexpr uint64_t fold16High = powerModP(191), fold16Low = powerModP(127);

// Messages shorter than this are not worth the set-up.
constexpr size_t foldingThreshold = 64;

[[gnu::target("pclmul")]] inline __m128i foldInto(__m128i x, __m128i constants, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(x, constants, 0x00);
  const __m128i low = _mm_clmulepi64_si128(x, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

[[gnu::target("pclmul")]] inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The end of both foldings: x, congruent to the message so far, takes the whole 16-byte blocks
// left; its 16 bytes, as a message of their own, then have the CRC of all of it, and the byte
// table finishes with them and the last bytes.
[[gnu::target("pclmul")]] uint16_t finishFolded(__m128i x, const uint8_t* bytes, size_t count) {
  const __m128i by16 =
      _mm_set_epi64x(static_cast<long long>(fold16Low), static_cast<long long>(fold16High));
  while (count >= 16) {
    x = foldInto(x, by16, load16(bytes));
    bytes += 16;
    count -= 16;
  }
  alignas(16) uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
  return crc16UpdateByTable(crc16UpdateByTable(0, folded, 16), bytes, count);
}

[[gnu::target("pclmul")]] uint16_t crc16Folded(uint16_t runningCrc, const uint8_t* bytes,
                                               size_t count) {
  if (count < foldingThreshold) return crc16UpdateByTable(runningCrc, bytes, count);
  // The running CRC stands in for the first two bytes: a register starting at v is the same as
  // v xored into the message's first 16 bits.
  __m128i x0 = _mm_xor_si128(load16(bytes), _mm_cvtsi32_si128(runningCrc));
  __m128i x1 = load16(bytes + 16);
  __m128i x2 = load16(bytes + 32);
  __m128i x3 = load16(bytes + 48);
  bytes += 64;
  count -= 64;
  const __m128i by64 =
      _mm_set_epi64x(static_cast<long long>(fold64Low), static_cast<long long>(fold64High));
  while (count >= 64) {
    x0 = foldInto(x0, by64, load16(bytes));
    x1 = foldInto(x1, by64, load16(bytes + 16));
    x2 = foldInto(x2, by64, load16(bytes + 32));
    x3 = foldInto(x3, by64, load16(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  const __m128i by16 =
      _mm_set_epi64x(static_cast<long long>(fold16Low), static_cast<long long>(fold16High));
  x1 = foldInto(x0, by16, x1);
  x2 = foldInto(x1, by16, x2);
  x3 = foldInto(x2, by16, x3);
  return finishFolded(x3, bytes, count);
}

// The same folding over 256-bit registers, two 16-byte blocks in each: eight registers fold
// 256 bytes apart (x^2111, x^2047), enough to keep the multiplier busy while each product is on
// its way; then into one register (32 bytes apart: x^319, x^255), whose two halves fold into
// one 128-bit register as above.
constexpr uint64_t fold256High = powerModP(2111), fold256Low = powerModP(2047);
constexpr uint64_t fold32High = powerModP(319), fold32Low = powerModP(255);

constexpr size_t wideFoldingThreshold = 256;

[[gnu::target("avx2")]] inline __m256i loadWide(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2,vpclmulqdq")]] inline __m256i foldWideInto(__m256i x, __m256i constants,
                                                               __m256i next) {
  const __m256i high = _mm256_clmulepi64_epi128(x, constants, 0x00);
  const __m256i low = _mm256_clmulepi64_epi128(x, constants, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

[[gnu::target("avx2,vpclmulqdq,pclmul")]] uint16_t crc16WideFolded(uint16_t runningCrc,
                                                                   const uint8_t* bytes,
                                                                   size_t count) {
  if (count < wideFoldingThreshold) return crc16Folded(runningCrc, bytes, count);
  __m256i x0 =
      _mm256_xor_si256(loadWide(bytes), _mm256_setr_epi32(runningCrc, 0, 0, 0, 0, 0, 0, 0));
  __m256i x1 = loadWide(bytes + 32), x2 = loadWide(bytes + 64), x3 = loadWide(bytes + 96);
  __m256i x4 = loadWide(bytes + 128), x5 = loadWide(bytes + 160), x6 = loadWide(bytes + 192);
  __m256i x7 = loadWide(bytes + 224);
  bytes += 256;
  count -= 256;
  const __m256i by256 =
      _mm256_set_epi64x(static_cast<long long>(fold256Low), static_cast<long long>(fold256High),
                        static_cast<long long>(fold256Low), static_cast<long long>(fold256High));
  while (count >= 256) {
    x0 = foldWideInto(x0, by256, loadWide(bytes));
    x1 = foldWideInto(x1, by256, loadWide(bytes + 32));
    x2 = foldWideInto(x2, by256, loadWide(bytes + 64));
    x3 = foldWideInto(x3, by256, loadWide(bytes + 96));
    x4 = foldWideInto(x4, by256, loadWide(bytes + 128));
    x5 = foldWideInto(x5, by256, loadWide(bytes + 160));
    x6 = foldWideInto(x6, by256, loadWide(bytes + 192));
    x7 = foldWideInto(x7, by256, loadWide(bytes + 224));
    bytes += 256;
    count -= 256;
  }
  const __m256i by32 =
      _mm256_set_epi64x(static_cast<long long>(fold32Low), static_cast<long long>(fold32High),
                        static_cast<long long>(fold32Low), static_cast<long long>(fold32High));
  x1 = foldWideInto(x0, by32, x1);
  x2 = foldWideInto(x1, by32, x2);
  x3 = foldWideInto(x2, by32, x3);
  x4 = foldWideInto(x3, by32, x4);
  x5 = foldWideInto(x4, by32, x5);
  x6 = foldWideInto(x5, by32, x6);
  __m256i folded = foldWideInto(x6, by32, x7);
  while (count >= 32) {
    folded = foldWideInto(folded, by32, loadWide(bytes));
    bytes += 32;
    count -= 32;
  }
  const __m128i by16 =
      _mm_set_epi64x(static_cast<long long>(fold16Low), static_cast<long long>(fold16High));
  const __m128i narrow =
      foldInto(_mm256_castsi256_si128(folded), by16, _mm256_extracti128_si256(folded, 1));
  return finishFolded(narrow, bytes, count);
}

// Asked once; the answers do not change while the program runs. The processor is asked
// directly (CPUID leaves 1 and 7), which keeps the compiler's feature tables, several KB of the
// small extractor image, out of the program. The 256-bit registers also need the system to save
// them (OSXSAVE, and XCR0 holding the SSE and AVX state).
struct Processor {
  bool carrylessMultiply;
  bool wideCarrylessMultiply;
};

const Processor processor = [] {
  Processor found{false, false};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return found;
  found.carrylessMultiply = (ecx & bit_PCLMUL) != 0;
  const bool avxSaved = [&] {
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
  }();
  if (!found.carrylessMultiply || !avxSaved) return found;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return found;
  found.wideCarrylessMultiply = (ebx & bit_AVX2) != 0 && (ecx & bit_VPCLMULQDQ) != 0;
  return found;
}();

#endif

}  // namespace

uint16_t crc16TableEntry(uint8_t index) { return crcTables.tables[0][index]; }

bool crc16PathAvailable(Crc16Path path) {
  switch (path) {
    case Crc16Path::table: return true;
#if defined(__x86_64__)
    case Crc16Path::carrylessMultiply: return processor.carrylessMultiply;
    case Crc16Path::wideCarrylessMultiply: return processor.wideCarrylessMultiply;
#else
    case Crc16Path::carrylessMultiply:
    case Crc16Path::wideCarrylessMultiply: return false;
#endif
  }
  return false;
}

uint16_t crc16UpdateBy(Crc16Path path, uint16_t runningCrc, const uint8_t* bytes, size_t count) {
#if defined(__x86_64__)
  if (path == Crc16Path::wideCarrylessMultiply && processor.wideCarrylessMultiply)
    return crc16WideFolded(runningCrc, bytes, count);
  if (path != Crc16Path::table && processor.carrylessMultiply)
    return crc16Folded(runningCrc, bytes, count);
#endif
  return crc16UpdateByTable(runningCrc, bytes, count);
}

uint16_t crc16Update(uint16_t runningCrc, const uint8_t* bytes, size_t count) {
  return crc16UpdateBy(Crc16Path::wideCarrylessMultiply, runningCrc, bytes, count);
}
