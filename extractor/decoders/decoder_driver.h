// One member through a decoder the way the extraction loop feeds it, checking the decoder
// contract (decoder_contract.h) on every call. Shared by the decoders' tests and the fuzz
// targets; it knows no test framework: the first broken rule ends the run and is named in
// DriverRun::breach.
//
// Every call gets its input in an allocation of exactly the bytes given, so that a read past it
// shows under AddressSanitizer, and its output space between two runs of sentinel bytes, so that
// a write outside the space shows in any build. Optionally a second decoder (a plain state
// machine) runs in lockstep on a WorkArea of its own, and every call's result, counts and bytes
// must agree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "decoder_contract.h"

namespace decoders {

// Chunk lengths and output spaces, by call number (0 for the first call). A chunk is asked for
// only when the previous one is consumed; its length is cut to the data left.
struct DriverSchedule {
  std::function<size_t(size_t call)> chunk;
  std::function<uint16_t(size_t call)> space;
};

struct DriverCall {
  uint16_t result;
  uint16_t given;
  uint16_t consumed;
  uint16_t offered;
  uint16_t produced;
  bool lastChunk;
};

struct DriverSettings {
  DecodeFunction decode = nullptr;
  uint8_t* workArea = nullptr;              // prepared by init
  DecodeFunction lockstepDecode = nullptr;  // compared call by call when set
  uint8_t* lockstepWorkArea = nullptr;      // prepared by init
  // A call offered at least this much space must consume, produce or finish.
  uint16_t progressSpace = minOutputSpace;
  // The most space a call may leave unused while input is left: the longest piece the decoder
  // only places whole (0 for a decoder that can stop anywhere).
  uint16_t largestWholePiece = 0;
  // The most output the calls after the last input byte was consumed may produce.
  size_t largestPendingOutput = SIZE_MAX;
  size_t maxCalls = size_t{1} << 22;
  // The run stops, without a verdict, once this much output is collected.
  size_t outputCap = SIZE_MAX;
  // Called after every call with the call's figures, while the WorkAreas hold its state; false
  // ends the run there.
  std::function<bool(const DriverCall&)> afterCall;
};

struct DriverRun {
  std::vector<uint8_t> output;
  std::vector<DriverCall> calls;
  size_t consumed = 0;           // bytes reported consumed over all calls
  bool finished = false;         // a call returned 1
  bool capped = false;           // stopped at outputCap or maxCalls
  const char* breach = nullptr;  // the first rule broken, or nullptr
  size_t breachCall = 0;         // its call number
};

namespace driverDetail {

constexpr size_t sentinelBytes = 32;
constexpr uint8_t sentinel = 0xEE;

// An output space with sentinels on both sides.
struct GuardedSpace {
  explicit GuardedSpace(uint16_t space) : bytes(space + 2 * sentinelBytes, sentinel) {}
  uint8_t* data() { return bytes.data() + sentinelBytes; }
  bool sentinelsIntact(uint16_t space) const {
    for (size_t i = 0; i < sentinelBytes; ++i)
      if (bytes[i] != sentinel || bytes[sentinelBytes + space + i] != sentinel) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace driverDetail

inline DriverRun driveMember(const DriverSettings& settings, const uint8_t* data, size_t size,
                             const DriverSchedule& schedule) {
  using driverDetail::GuardedSpace;
  DriverRun run;
  const auto broken = [&run](const char* what, size_t call) {
    run.breach = what;
    run.breachCall = call;
    return run;
  };
  size_t position = 0;   // first byte of data not yet handed over in a chunk
  size_t chunkLeft = 0;  // unconsumed bytes of the current chunk, which ends at position
  bool lastChunk = false;
  size_t outputAfterInput = 0;
  for (size_t call = 0;; ++call) {
    if (call == settings.maxCalls) {
      run.capped = true;
      return run;
    }
    if (chunkLeft == 0 && !lastChunk) {
      const size_t length = std::min<size_t>(schedule.chunk(call), size - position);
      position += length;
      chunkLeft = length;
      lastChunk = position == size;
    }
    const auto given = static_cast<uint16_t>(chunkLeft);
    const uint16_t offered = schedule.space(call);
    // new[] gives a distinct pointer even for no bytes, as a real buffer would be.
    const std::unique_ptr<uint8_t[]> input(new uint8_t[given]);
    if (given != 0) std::memcpy(input.get(), data + position - chunkLeft, given);
    GuardedSpace out(offered);
    uint16_t consumed = given;
    uint16_t produced = offered;
    const uint16_t result = settings.decode(input.get(), &consumed, out.data(), &produced,
                                            settings.workArea, lastChunk ? 1 : 0);
    const DriverCall record{result, given, consumed, offered, produced, lastChunk};
    run.calls.push_back(record);

    if (result > 1) return broken("result other than 0 or 1", call);
    if (consumed > given) return broken("consumed more than given", call);
    if (produced > offered) return broken("produced more than the space", call);
    if (!out.sentinelsIntact(offered)) return broken("wrote outside the space", call);
    if (result == 0 && consumed == 0 && produced == 0 && offered >= settings.progressSpace)
      return broken("a call without progress", call);
    if (result == 0 && consumed < given && offered - produced > settings.largestWholePiece)
      return broken("input left unconsumed while output space was left", call);

    if (settings.lockstepDecode != nullptr) {
      GuardedSpace other(offered);
      uint16_t otherConsumed = given;
      uint16_t otherProduced = offered;
      const uint16_t otherResult =
          settings.lockstepDecode(input.get(), &otherConsumed, other.data(), &otherProduced,
                                  settings.lockstepWorkArea, lastChunk ? 1 : 0);
      if (otherResult != result) return broken("lockstep results differ", call);
      if (otherConsumed != consumed) return broken("lockstep consumed counts differ", call);
      if (otherProduced != produced) return broken("lockstep produced counts differ", call);
      if (produced != 0 && std::memcmp(other.data(), out.data(), produced) != 0)
        return broken("lockstep bytes differ", call);
    }

    run.output.insert(run.output.end(), out.data(), out.data() + produced);
    run.consumed += consumed;
    if (settings.afterCall && !settings.afterCall(record)) return run;
    if (result == 1) {
      run.finished = true;
      return run;
    }
    chunkLeft -= consumed;
    if (lastChunk && chunkLeft == 0) {
      outputAfterInput += produced;
      if (outputAfterInput > settings.largestPendingOutput)
        return broken("does not finish after the input ended", call);
    }
    if (run.output.size() >= settings.outputCap) {
      run.capped = true;
      return run;
    }
  }
}

}  // namespace decoders
