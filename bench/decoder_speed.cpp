// The two decoders in process, driven as the extraction loop drives them, against libdeflate's
// one-shot raw deflate decompression of the same files (packed by zlib at level 9 with a 32 KB
// window), over the files of bench/make-large-corpus.sh.
//
//   decoder_speed [--benchmark_...] FOLDER
//
// The loop's rules: the packed data arrive in chunks of 65,024 bytes; each call is offered the
// free room of a 65,024-byte output buffer, at most 4096 bytes; the buffer is emptied (here only
// forgotten, nothing is written) once 500 bytes or fewer are free. Every packed file is checked
// to decode to its original once, outside the timing. After Google Benchmark's own report comes
// a table in MB/s (10^6 bytes of original per second, best repetition) with each decoder's ratio
// to the peer.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decoder_contract.h"
#include "method10.h"
#include "method10_encoder.h"
#include "method11.h"
#include "method11_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t chunkSize = 65024;
constexpr uint16_t outputBufferSize = 65024;
const char* const corpusFiles[] = {"SOUND.RAW", "TEXT.TXT", "PROGS.BIN"};

struct Decoder {
  const char* name;
  decoders::DecoderOperations operations;
};
const Decoder method11{"method11", method11Decoder::operations};
const Decoder method10{"method10", method10Decoder::operations};

// One member through the decoder as the extraction loop does it. Returns the bytes produced;
// when check is given, the output is appended to it.
size_t runLoop(const decoders::DecoderOperations& decoder, const Bytes& packed, uint8_t* workArea,
               uint8_t* outputBuffer, Bytes* check) {
  decoder.init(workArea);
  size_t read = 0;
  size_t total = 0;
  uint16_t fill = 0;
  for (;;) {
    const auto chunk = static_cast<uint16_t>(std::min<size_t>(chunkSize, packed.size() - read));
    const uint8_t* input = packed.data() + read;
    read += chunk;
    const uint16_t lastChunk = (chunk == 0 || read == packed.size()) ? 1 : 0;
    uint16_t left = chunk;
    for (;;) {
      uint16_t space = static_cast<uint16_t>(outputBufferSize - fill);
      if (space <= decoders::outputFlushThreshold) {
        if (check != nullptr) check->insert(check->end(), outputBuffer, outputBuffer + fill);
        fill = 0;
        space = outputBufferSize;
      }
      if (space > decoders::maxOutputSpace) space = decoders::maxOutputSpace;
      uint16_t consumed = left;
      uint16_t produced = space;
      const uint16_t finished = decoder.decode(input + (chunk - left), &consumed,
                                               outputBuffer + fill, &produced, workArea, lastChunk);
      fill = static_cast<uint16_t>(fill + produced);
      total += produced;
      if (finished == 1 || (consumed == 0 && produced == 0)) {
        if (check != nullptr) check->insert(check->end(), outputBuffer, outputBuffer + fill);
        return total;
      }
      left = static_cast<uint16_t>(left - consumed);
      if (left == 0) break;
    }
  }
}

Bytes deflateWindow15(const Bytes& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  Bytes out(deflateBound(&stream, data.size()) + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(result == Z_STREAM_END ? stream.total_out : 0);
  deflateEnd(&stream);
  return out;
}

struct CorpusFile {
  std::string name;
  Bytes original;
  Bytes packed10;
  Bytes packed11;
  Bytes deflated;
};

bool readFile(const std::string& path, Bytes& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool decodesToOriginal(const Decoder& decoder, const Bytes& packed, const Bytes& original) {
  Bytes workArea(method10Decoder::workAreaSize());
  Bytes outputBuffer(outputBufferSize);
  Bytes decoded;
  runLoop(decoder.operations, packed, workArea.data(), outputBuffer.data(), &decoded);
  return decoded == original;
}

void benchmarkDecoder(benchmark::State& state, const Decoder* decoder, const Bytes* packed,
                      const CorpusFile* file) {
  // WorkArea as the extractor allocates it: a DOS block, 16-byte aligned.
  Bytes workArea(method10Decoder::workAreaSize() + 16u);
  uint8_t* area = workArea.data() + (16 - reinterpret_cast<uintptr_t>(workArea.data()) % 16) % 16;
  Bytes outputBuffer(outputBufferSize);
  for (auto _ : state) {
    const size_t produced =
        runLoop(decoder->operations, *packed, area, outputBuffer.data(), nullptr);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file->original.size()));
}

void benchmarkDeflate(benchmark::State& state, const CorpusFile* file) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  Bytes out(file->original.size());
  for (auto _ : state) {
    size_t produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress(decompressor, file->deflated.data(), file->deflated.size(),
                                      out.data(), out.size(), &produced);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  libdeflate_free_decompressor(decompressor);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file->original.size()));
}

// Keeps the best rate of every benchmark over its repetitions for the closing table.
class RateCollector : public benchmark::ConsoleReporter {
 public:
  RateCollector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto found = run.counters.find("bytes_per_second");
      if (found == run.counters.end()) continue;
      double& best = bestRate[run.run_name.function_name];
      best = std::max(best, found->second.value);
    }
  }
  std::map<std::string, double> bestRate;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: decoder_speed [--benchmark_...] FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];

  std::vector<CorpusFile> files;
  for (const char* name : corpusFiles) {
    CorpusFile file{name, {}, {}, {}, {}};
    if (!readFile(folder + "/" + name, file.original)) {
      std::fprintf(stderr, "decoder_speed: cannot read %s/%s (bench/make-large-corpus.sh %s)\n",
                   folder.c_str(), name, folder.c_str());
      return 2;
    }
    file.deflated = deflateWindow15(file.original);
    if (!encoders::encodeMethod10(file.original.data(), file.original.size(), file.packed10) ||
        !encoders::encodeMethod11(file.original.data(), file.original.size(), file.packed11) ||
        file.deflated.empty()) {
      std::fprintf(stderr, "decoder_speed: %s could not be packed\n", name);
      return 2;
    }
    files.push_back(std::move(file));
  }

  for (const CorpusFile& file : files) {
    for (const Decoder* decoder : {&method11, &method10}) {
      const Bytes& packed = decoder == &method10 ? file.packed10 : file.packed11;
      if (!decodesToOriginal(*decoder, packed, file.original)) {
        std::fprintf(stderr, "decoder_speed: %s does not restore %s\n", decoder->name,
                     file.name.c_str());
        return 1;
      }
    }
    // Pointers, as the arguments are copied into the registration.
    benchmark::RegisterBenchmark(("method11/" + file.name).c_str(), benchmarkDecoder, &method11,
                                 &file.packed11, &file)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("method10/" + file.name).c_str(), benchmarkDecoder, &method10,
                                 &file.packed10, &file)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libdeflate/" + file.name).c_str(), benchmarkDeflate, &file)
        ->Unit(benchmark::kMillisecond);
  }

  RateCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-10s %12s %12s %12s %9s %9s\n", "file", "method11", "method10", "libdeflate",
              "m11/peer", "m10/peer");
  for (const CorpusFile& file : files) {
    const auto rate = [&](const char* decoder) {
      const auto found = reporter.bestRate.find(std::string(decoder) + "/" + file.name);
      return found == reporter.bestRate.end() ? 0.0 : found->second / 1e6;
    };
    const double m11 = rate("method11");
    const double m10 = rate("method10");
    const double peer = rate("libdeflate");
    const auto ratio = [peer](double r) { return peer > 0 ? r / peer : 0.0; };
    if (m11 == 0 && m10 == 0 && peer == 0) continue;  // left out by --benchmark_filter
    std::printf("%-10s %7.0f MB/s %7.0f MB/s %7.0f MB/s %8.2fx %8.2fx\n", file.name.c_str(), m11,
                m10, peer, ratio(m11), ratio(m10));
  }
  return 0;
}
