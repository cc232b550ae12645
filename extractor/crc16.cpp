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

[[gnu::target("pclmul")]] uint16_t crc16Folded(uint16_t runningCrc, const uint8_t* bytes,
                                               size_t count) {
  if (count < foldingThreshold) return crc16UpdateByTable(runningCrc, bytes, count);
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  // The running CRC stands in for the first two bytes: a register starting at v is the same as
  // v xored into the message's first 16 bits.
  __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(runningCrc));
  __m128i x1 = load(bytes + 16);
  __m128i x2 = load(bytes + 32);
  __m128i x3 = load(bytes + 48);
  bytes += 64;
  count -= 64;
  const __m128i by64 =
      _mm_set_epi64x(static_cast<long long>(fold64Low), static_cast<long long>(fold64High));
  while (count >= 64) {
    x0 = foldInto(x0, by64, load(bytes));
    x1 = foldInto(x1, by64, load(bytes + 16));
    x2 = foldInto(x2, by64, load(bytes + 32));
    x3 = foldInto(x3, by64, load(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  const __m128i by16 =
      _mm_set_epi64x(static_cast<long long>(fold16Low), static_cast<long long>(fold16High));
  x1 = foldInto(x0, by16, x1);
  x2 = foldInto(x1, by16, x2);
  x3 = foldInto(x2, by16, x3);
  while (count >= 16) {
    x3 = foldInto(x3, by16, load(bytes));
    bytes += 16;
    count -= 16;
  }
  alignas(16) uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x3);
  return crc16UpdateByTable(crc16UpdateByTable(0, folded, 16), bytes, count);
}

// Asked once; the answer does not change while the program runs. The processor is asked
// directly (CPUID leaf 1, ECX bit 1), which keeps the compiler's feature tables, several KB of
// the small extractor image, out of the program.
const bool carrylessMultiply = [] {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
}();

#endif

}  // namespace

uint16_t crc16TableEntry(uint8_t index) { return crcTables.tables[0][index]; }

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

bool crc16HasCarrylessMultiply() {
#if defined(__x86_64__)
  return carrylessMultiply;
#else
  return false;
#endif
}

uint16_t crc16UpdateByCarrylessMultiply(uint16_t runningCrc, const uint8_t* bytes, size_t count) {
#if defined(__x86_64__)
  if (carrylessMultiply) return crc16Folded(runningCrc, bytes, count);
#endif
  return crc16UpdateByTable(runningCrc, bytes, count);
}

uint16_t crc16Update(uint16_t runningCrc, const uint8_t* bytes, size_t count) {
  return crc16UpdateByCarrylessMultiply(runningCrc, bytes, count);
}
