// The extractor's pieces in process: the command line, numbers, the sizing rule, error texts,
// CRC-16, the progress bar, the confinement of names, the console dialogue and whole runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "buffers_and_own_file.h"
#include "command_tail.h"
#include "console.h"
#include "crc16.h"
#include "dos.h"
#include "dos_embedding.h"
#include "extractor_runner.h"
#include "extractor_state.h"
#include "extractor_testing.h"
#include "member_extraction.h"
#include "member_names.h"
#include "member_streaming.h"
#include "progress_bar.h"
#include "report_texts.h"
#include "sfx_harness.h"
#include "startup.h"

namespace {

struct CommandLineCase {
  const char* tail;
  // The expected return value of parseCommandLine: false when the last word is too long for the
  // target directory.
  bool fits;
  uint8_t overwrite, usePaths, noQuestion;
  // A nullptr marks the cases that give a directory of 79 characters, which are checked by length
  // and last character instead.
  const char* targetDir;
};

TEST(ParseCommandLine, FollowsTheSwitchAndWordRules) {
  const std::string long78(78, 'D');
  const std::string long79(79, 'D');
  const std::string cases79Slash = std::string(78, 'D') + "\\";
  const std::string cases80Slash = std::string(79, 'D') + "\\";
  const std::vector<std::pair<std::string, CommandLineCase>> cases = {
      {"\r", {"", true, 0, 0, 0, ""}},
      {"C:\\GAMES\r", {"", true, 0, 0, 0, "C:\\GAMES\\"}},
      {"C:\\GAMES\\\r", {"", true, 0, 0, 0, "C:\\GAMES\\"}},
      {"C:\r", {"", true, 0, 0, 0, "C:"}},
      {"A B\r", {"", true, 0, 0, 0, "B\\"}},
      {"LONGERWORD B\r", {"", true, 0, 0, 0, "B\\"}},
      {"A LONGERWORD\r", {"", true, 0, 0, 0, "LONGERWORD\\"}},
      {"/W C:\\X /p\r", {"", true, 1, 1, 0, "C:\\X\\"}},
      {"/w\r", {"", true, 1, 0, 0, ""}},
      {"/WP\r", {"", true, 1, 0, 0, ""}},
      {"/W/P\r", {"", true, 1, 0, 0, ""}},
      {"/\r", {"", true, 0, 0, 0, ""}},
      {"/Q X\r", {"", true, 0, 0, 0, "X\\"}},
      {"/ X\r", {"", true, 0, 0, 0, "X\\"}},
      {"dir/W\r", {"", true, 0, 0, 0, "dir/W\\"}},
      {"/W\tC:\\X\r", {"", true, 1, 0, 0, ""}},
      {"/N\r", {"", true, 0, 0, 1, ""}},
      {"C:\\X /N /P\r", {"", true, 0, 1, 1, "C:\\X\\"}},
      {"\t C:\\X\t\r/W", {"", true, 0, 0, 0, "C:\\X\\"}},
      {long78 + "\r", {"", true, 0, 0, 0, nullptr}},
      {cases79Slash + "\r", {"", true, 0, 0, 0, nullptr}},
      {long79 + "\r", {"", false, 0, 0, 0, ""}},
      {cases80Slash + "\r", {"", false, 0, 0, 0, ""}},
      {long79 + " C:\\OK /W\r", {"", true, 1, 0, 0, "C:\\OK\\"}},
      {"C:\\OK " + long79 + "\r", {"", false, 0, 0, 0, ""}},
  };
  for (const auto& [tail, expected] : cases) {
    SCOPED_TRACE(tail);
    ExtractOptions options{};
    char targetDir[targetDirSize] = {};
    EXPECT_EQ(parseCommandLine(tail.c_str(), &options, targetDir), expected.fits ? 1 : 0);
    EXPECT_EQ(options.overwrite, expected.overwrite);
    EXPECT_EQ(options.usePaths, expected.usePaths);
    EXPECT_EQ(options.noQuestion, expected.noQuestion);
    if (expected.targetDir != nullptr) {
      EXPECT_STREQ(targetDir, expected.targetDir);
    } else {
      // A word of 78 characters gains its "\"; one of 79 ending in "\" stays as it is.
      EXPECT_EQ(std::strlen(targetDir), 79u);
      EXPECT_EQ(targetDir[78], '\\');
    }
  }
}

TEST(FormatDecimal, WritesPlainDigits) {
  // Zero must still give one digit, inner zeros must not vanish, 65,535 and 65,536 stand on both
  // sides of the 16-bit border, and the largest 32-bit value is the longest text.
  const std::vector<std::pair<uint32_t, const char*>> cases = {{0, "0"},
                                                               {7, "7"},
                                                               {10, "10"},
                                                               {1000, "1000"},
                                                               {65535, "65535"},
                                                               {65536, "65536"},
                                                               {4294967295u, "4294967295"}};
  for (const auto& [value, text] : cases) {
    // Ten digits and the closing zero, the exact need of 4,294,967,295.
    char buffer[11];
    // The filling leaves no zero byte in the buffer, so a forgotten terminator shows up in the
    // string comparison.
    std::memset(buffer, 'x', sizeof buffer);
    formatDecimal(value, buffer);
    EXPECT_STREQ(buffer, text);
  }
}

// The values fit one calculation: divide the free paragraphs by divisor, subtract 375, round down
// to a multiple of 32, give 0 below 64 and cap at 4,064. For 2,000 and 2 this is 1,000, then 625,
// then 608. 438 leaves 63, which is too little, while 439 leaves exactly 64.
TEST(BufferSizing, KeepsTheReserveRoundsAndCaps) {
  struct Case {
    // All in DOS paragraphs of 16 bytes, so the cap of 4,064 stands for 65,024 bytes, which a
    // 16-bit count can still hold.
    uint16_t largestFree, divisor, paragraphs;
  };
  const Case cases[] = {
      {877, 2, 0},       {878, 2, 64},    {438, 1, 0},     {439, 1, 64},    {2000, 2, 608},
      {1000, 1, 608},    {8877, 2, 4032}, {8878, 2, 4064}, {4438, 1, 4032}, {4439, 1, 4064},
      {0xFFFF, 1, 4064}, {0, 1, 0},       {374, 1, 0},     {375, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.largestFree << " / " << c.divisor);
    EXPECT_EQ(bufferParagraphs(c.largestFree, c.divisor), c.paragraphs);
  }
}

TEST(DosErrorText, MatchesTheLowByteAndFallsBackToDiskError) {
  // 0x010F is matched as 15 because the high byte is ignored. 0x6500 is the reverse check: 101
  // stands in its high byte, but the low byte is 0, so the general text comes back.
  const std::vector<std::pair<uint16_t, const char*>> cases = {
      {15, "Invalid drive"},     {100, "Disk read error"}, {101, "Disk full or write error"},
      {0x010F, "Invalid drive"}, {6, "Disk Error"},        {31, "Disk Error"},
      {0, "Disk Error"},         {0x6500, "Disk Error"}};
  for (const auto& [code, text] : cases) EXPECT_STREQ(dosErrorText(code), text) << code;
}

TEST(Crc16, IsTheReflectedPolynomialWithItsCheckValue) {
  const char digits[] = "123456789";
  // The length of 9 leaves out the closing zero of the literal. 0xBB3D is the known check value of
  // CRC-16 with the reflected polynomial 0xA001 and a start value of 0; the same polynomial
  // appears as table entry 128.
  EXPECT_EQ(crc16Update(0, reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
  EXPECT_EQ(crc16TableEntry(0), 0x0000);
  EXPECT_EQ(crc16TableEntry(1), 0xC0C1);
  EXPECT_EQ(crc16TableEntry(128), 0xA001);
  EXPECT_EQ(crc16TableEntry(255), 0x4040);
  // The eight-byte folding agrees with the byte rule at every length and split.
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  uint16_t byByte = 0;
  // At the top of each round byByte is the CRC of the first length bytes, and it is extended by
  // one byte after the comparison. The lengths 0 to 300 cover every remainder of a division by 8.
  // The last round compares but must not extend, as there is no byte 300.
  for (size_t length = 0; length <= data.size(); ++length) {
    EXPECT_EQ(crc16Update(0, data.data(), length), byByte) << length;
    if (length < data.size()) {
      byByte = static_cast<uint16_t>((byByte >> 8) ^
                                     crc16TableEntry(static_cast<uint8_t>(byByte ^ data[length])));
    }
  }
  // A CRC handed back as the start value continues the sum, so data may arrive in chunks. A split
  // at 13 puts neither part on a multiple of 8.
  EXPECT_EQ(crc16Update(crc16Update(0, data.data(), 13), data.data() + 13, 287), byByte);
}

TEST(ProgressBar, ScalesLargeCountsAndNeverFaults) {
  struct Case {
    uint32_t produced, total;
    uint16_t cells;
  };
  // With a total of 52,815 the first cell needs 5,282 bytes, since 5,281 * 10 is still 5 short. A
  // total of 0 counts as complete instead of being divided by, more bytes than announced stop at
  // 10 cells, and 0xFFFFFFFF * 10 would not fit in 32 bits.
  const Case cases[] = {
      {50000, 100000, 5}, {5281, 52815, 0},         {5282, 52815, 1},
      {52814, 52815, 9},  {52815, 52815, 10},       {0, 0, 10},
      {5, 0, 10},         {200, 100, 10},           {0xFFFFFFFFu, 1, 10},
      {0, 30081023, 0},   {30081023, 30081023, 10}, {65024, 100000, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressCellCount(c.produced, c.total, progressCells), c.cells)
        << c.produced << "/" << c.total;
  }
}

TEST(Confinement, RefusesNamesThatLeaveTheTargetDirectory) {
  // The check goes by the text of the path. A part that is exactly ".." is refused even where it
  // leads no further than the target itself, as in "A\..", while "..." and "..X" are ordinary
  // names. Slashes of both kinds part the path, a leading one or a drive letter is refused, and an
  // empty path is allowed.
  const std::vector<std::pair<const char*, int>> cases = {
      {"GAME.DAT", 1},      {"", 1},         {"SUB\\DEEP\\", 1}, {"SUB/", 1},  {"...", 1},
      {"..X", 1},           {"A\\..X\\", 1}, {"..", 0},          {"..\\", 0},  {"../X", 0},
      {"SUB\\..\\..\\", 0}, {"A\\..", 0},    {"\\ROOT", 0},      {"/ROOT", 0}, {"C:X", 0},
      {"D:\\", 0},          {"A:", 0}};
  for (const auto& [path, confined] : cases)
    EXPECT_EQ(staysInTargetDirectory(path), confined) << path;
}

TEST(FieldBlock, StandsInTheImageExactlyOnceAndBare) {
  const std::string image = std::string(ZANTOR_BIN_DIR) + "/1ZANTOR";
  std::ifstream in(image, std::ios::binary);
  // An assertion, because without the image the later checks would work on an empty vector.
  ASSERT_TRUE(in) << image;
  // The extra parentheses keep this from being read as a function declaration.
  const archive::Bytes bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const long block = archive::findFieldBlock(bytes);
  ASSERT_GE(block, 0);
  // An archive start of 0 is the state of a bare image, one with no archive attached.
  EXPECT_EQ(archive::imageArchiveStart(bytes, static_cast<size_t>(block)), 0u);
  // The name field begins 20 bytes into the block and is 13 bytes long: 11 characters and two
  // zeros. The explicit length keeps both zeros in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + block + 20, 13),
            std::string("1ZANTOR.EXE\0\0", 13));
}

// ---- The console dialogue and whole runs, in process ----------------------------------------

class InProcess : public testing::Test {
 protected:
  // The fields are process-wide, so they are set once for the suite; the tear-down puts a bare
  // block and no own file back for whatever tests follow in the same process.
  static void SetUpTestSuite() { runner::setUpFields(); }
  static void TearDownTestSuite() {
    setFieldBlockForTests(0, "1ZANTOR.EXE");
    setOwnFileForTests(nullptr);
  }
  // Runs even when an assertion has ended the test early. Some tests stop the program themselves
  // in a loop, so stopInProcess is called here a second time and must accept that.
  void TearDown() override {
    runner::stopInProcess();
    resetExtractorState();
  }
  runner::RunSetup setupFor(std::vector<std::string> arguments, const std::string& keys) const {
    runner::RunSetup setup;
    setup.driveFolder = drive.c;
    setup.arguments = std::move(arguments);
    setup.keys = keys;
    return setup;
  }
  // The program started without running the extractor, for calls of its pieces.
  void start(const std::string& keys = "") {
    // The console text is gathered in the member string, which outlives the call. A failed ASSERT
    // leaves just this helper, not the test that called it.
    console.clear();
    ASSERT_TRUE(runner::startInProcess(setupFor({}, keys), &console));
  }
  // Start-up's resize of the program's block to 1,024 paragraphs, for the buffers' tests.
  static void resizeAsStartUpDoes() {
    uint16_t largestFree = 0;
    // Shrinking the program's own block gives the rest of the memory back for allocation, so this
    // has to come before the first buffer. Of the 40,960 paragraphs in 640 KB, 39,936 remain.
    ASSERT_EQ(dos::dosResizeMemoryBlock(dos::dosGetProgramSegmentPrefix(), 1024, &largestFree), 0);
  }
  // Stores the file under runner::ownName on the drive; it must be there before runInProcess is
  // called.
  void writeArchive(const archive::Bytes& archiveBytes) {
    sfx::writeHostFile(drive.c + "/" + runner::ownName, runner::selfExtractingFile(archiveBytes));
  }
  sfx::TempDrive drive;
  std::string console;
};

TEST_F(InProcess, AskYesNoEchoesOtherKeysAndTakesEndOfInputAsNo) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"x7Y", 1, " [Y/N]:x7Y\r\n"}, {"n", 0, " [Y/N]:n\r\n"},   {"y", 1, " [Y/N]:y\r\n"},
      {"N", 0, " [Y/N]:N\r\n"},     {"ab", 0, " [Y/N]:ab\r\n"}, {"", 0, " [Y/N]:\r\n"}};
  for (const auto& [keys, answer, shown] : cases) {
    // The keys are handed over at start-up, so each case needs a program started anew.
    start(keys);
    EXPECT_EQ(askYesNo(), answer) << keys;
    // Console output is buffered; without the flush the string could still lack what was just
    // written.
    dos::dosFlushConsole();
    EXPECT_EQ(console, shown);
    runner::stopInProcess();
  }
}

TEST_F(InProcess, FailureReportsRaiseExitLevelByTheirRules) {
  start();
  struct Case {
    uint8_t before;
    uint16_t code;  // 0: reportNoMemory; otherwise reportOpenFailure of that code
    uint8_t after;
    const char* shown;
  };
  // Lack of memory lifts exitLevel to at least 2 and leaves a higher value alone. Open failures 2
  // and 5 name the file and keep the level as it was, while the other codes tried here give the
  // disk error text and set 7.
  const Case cases[] = {
      {0, 0, 2, "Insufficient Memory\r\n"},
      {1, 0, 2, "Insufficient Memory\r\n"},
      {2, 0, 2, "Insufficient Memory\r\n"},
      {7, 0, 7, "Insufficient Memory\r\n"},
      {0, 2, 0, "Could not open C:\\X.DAT\r\n"},
      {1, 5, 1, "Could not open C:\\X.DAT\r\n"},
      {0, 6, 7, "Disk Error\r\n"},
      {2, 15, 7, "Invalid drive\r\n"},
  };
  for (const Case& c : cases) {
    console.clear();
    exitLevel = c.before;
    if (c.code == 0) {
      reportNoMemory();
    } else {
      EXPECT_EQ(reportOpenFailure(c.code, 9, "C:\\X.DAT"), -1);
    }
    dos::dosFlushConsole();
    EXPECT_EQ(exitLevel, c.after) << int(c.before) << " " << c.code;
    EXPECT_EQ(console, c.shown);
  }
  console.clear();
  // Code 0 means that the open succeeded: the handle 9 comes back unchanged and nothing is
  // printed.
  EXPECT_EQ(reportOpenFailure(0, 9, "C:\\X.DAT"), 9);
  dos::dosFlushConsole();
  EXPECT_EQ(console, "");
}

TEST_F(InProcess, BuffersAreTakenFromTheArenaByTheSizingRule) {
  // After start-up's resize, 640 KB leave 39,936 paragraphs; a filler block leaves exactly L.
  struct Case {
    uint16_t largestFree, divisor, size;
  };
  // The borders of the sizing rule again, now in bytes: 64 paragraphs are 1,024 bytes and 4,064
  // are 65,024.
  const Case cases[] = {{877, 2, 0},      {878, 2, 1024},   {438, 1, 0},      {439, 1, 1024},
                        {8877, 2, 64512}, {8878, 2, 65024}, {4438, 1, 64512}, {4439, 1, 65024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.largestFree << " / " << c.divisor);
    // A new start for every case gives a whole arena again, so the filler and buffer of the last
    // case do not count against this one.
    start();
    resizeAsStartUpDoes();
    uint16_t segment = 0;
    uint16_t largest = 0;
    ASSERT_EQ(
        dos::dosAllocateMemory(static_cast<uint16_t>(39936 - c.largestFree), &segment, &largest),
        0);
    console.clear();
    exitLevel = 0;
    BufferDescriptor buffer{};
    EXPECT_EQ(allocateBuffer(c.divisor, &buffer), c.size);
    dos::dosFlushConsole();
    EXPECT_EQ(console, c.size == 0 ? "Insufficient Memory\r\n" : "");
    EXPECT_EQ(exitLevel, c.size == 0 ? 2 : 0);
    // No block of 0xFFFF paragraphs can exist, so this call fails on purpose and reports the
    // largest free block. With 878 free and a buffer of 1,024 bytes it must be 878 - 64 = 814;
    // after a refusal nothing may be missing.
    dos::dosAllocateMemory(0xFFFF, &segment, &largest);
    EXPECT_EQ(largest, c.largestFree - c.size / 16);
    runner::stopInProcess();
  }

  // WorkArea takes 2,514 paragraphs first, then InputBuffer and OutputBuffer follow it.
  start();
  resizeAsStartUpDoes();
  ASSERT_EQ(allocateBuffers(), 1);
  EXPECT_EQ(extractorBuffers.inputBuffer.segment, extractorBuffers.workAreaSegment + 2514);
  EXPECT_EQ(extractorBuffers.inputBuffer.size, 65024);
  EXPECT_EQ(extractorBuffers.outputBuffer.segment, extractorBuffers.inputBuffer.segment + 4064);
  EXPECT_EQ(extractorBuffers.outputBuffer.size, 65024);
}

// A decoder that copies at most 3,000 bytes a call and finishes only on an empty last chunk,
// recording how the loop calls it.
struct DecoderCall {
  // Marks the entry made by recordingInit; its other fields are mere fillers.
  bool init;
  const uint8_t* input;
  // Taken at the start of the call, before the decoder overwrites both counts with what it used.
  uint16_t inputCount, outputSpace, lastChunk;
  bool outputInside;  // the offered space lies within OutputBuffer
};
// A global, since the decoder functions are plain function pointers and get no context argument.
// The test has to clear it before its run.
std::vector<DecoderCall> decoderCalls;

void recordingInit(uint8_t*) { decoderCalls.push_back({true, nullptr, 0, 0, 0, true}); }

// Both counts work in two directions: on entry they tell what is offered, on return what was
// consumed and produced.
uint16_t recordingDecode(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                         uint16_t* outputSpace, uint8_t*, uint16_t lastChunk) {
  const BufferDescriptor& buffer = extractorBuffers.outputBuffer;
  decoderCalls.push_back(
      {false, input, *inputCount, *outputSpace, lastChunk,
       output >= buffer.data && output + *outputSpace <= buffer.data + buffer.size});
  // Must be worked out before the counts are overwritten. Finishing only on an empty last chunk
  // forces the loop to make one more call after all the input is gone.
  const uint16_t finished = (lastChunk == 1 && *inputCount == 0) ? 1 : 0;
  uint16_t count = std::min<uint16_t>(std::min(*inputCount, *outputSpace), 3000);
  std::memcpy(output, input, count);
  *inputCount = count;
  *outputSpace = count;
  return finished;
}

const decoders::DecoderOperations recordingDecoder{recordingInit, recordingDecode};

TEST_F(InProcess, DecoderLoopKeepsTheContract) {
  // 80 KB of memory: InputBuffer 6,656 bytes, OutputBuffer 12,288 bytes.
  const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return bytes;
  }();
  archive::Member member;
  member.dosName = "P.BIN";
  member.method = archive::methodPacked11;
  member.original = data;
  member.packed = data;  // the copying decoder restores it as it is
  writeArchive(archive::buildArchive({member}, {}));
  decoderCalls.clear();
  // The recording decoder for method 11 only: method 10's would not restore the data.
  const DecoderTable table{methodDecoders.method10, &recordingDecoder};
  runner::RunSetup setup = setupFor({"C:\\OUT"}, "");
  setup.memoryKilobytes = 80;
  setup.decoders = &table;
  EXPECT_EQ(runner::runInProcess(setup).exitCode, 0);
  ASSERT_EQ(extractorBuffers.inputBuffer.size, 6656);
  ASSERT_EQ(extractorBuffers.outputBuffer.size, 12288);
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/P.BIN"), data);

  ASSERT_FALSE(decoderCalls.empty());
  EXPECT_TRUE(decoderCalls[0].init);
  std::vector<uint16_t> chunks;
  std::vector<uint16_t> lastChunks;
  const uint8_t* inputBuffer = extractorBuffers.inputBuffer.data;
  for (size_t i = 1; i < decoderCalls.size(); ++i) {
    const DecoderCall& call = decoderCalls[i];
    SCOPED_TRACE(i);
    ASSERT_FALSE(call.init);
    EXPECT_GE(call.outputSpace, decoders::minOutputSpace);
    EXPECT_LE(call.outputSpace, decoders::maxOutputSpace);
    EXPECT_TRUE(call.outputInside);
    if (call.inputCount == 0) {
      EXPECT_EQ(call.lastChunk, 1);
    }
    if (call.input == inputBuffer) {
      chunks.push_back(call.inputCount);
      lastChunks.push_back(call.lastChunk);
    } else {
      // The rest of the same chunk: the previous call's unconsumed bytes, same lastChunk.
      const DecoderCall& previous = decoderCalls[i - 1];
      const uint16_t consumed =
          std::min<uint16_t>(std::min(previous.inputCount, previous.outputSpace), 3000);
      EXPECT_EQ(call.input, previous.input + consumed);
      EXPECT_EQ(call.inputCount, previous.inputCount - consumed);
      EXPECT_EQ(call.lastChunk, previous.lastChunk);
    }
  }
  // Whole chunks of InputBuffer size; the one that reaches compressedSize is the last, and the
  // decoder that still wants more gets an empty last chunk.
  EXPECT_EQ(chunks, (std::vector<uint16_t>{6656, 6656, 6656, 32, 0}));
  EXPECT_EQ(lastChunks, (std::vector<uint16_t>{0, 0, 0, 1, 1}));
}

// A sink that keeps what it is handed and refuses the write numbered refuseAt (1 is the first).
struct KeepingSink {
  std::vector<uint8_t> bytes;
  int writes = 0;
  int refuseAt = 0;
  uint32_t lastProgress = 0;
};

uint16_t keepBytes(const uint8_t* bytes, uint16_t count, void* context) {
  auto* sink = static_cast<KeepingSink*>(context);
  // The counter goes up before the comparison, so a refuseAt of 0 or -1 never matches. The refused
  // bytes are not kept, and 77 is an error code that must reach the caller unchanged.
  if (++sink->writes == sink->refuseAt) return 77;
  sink->bytes.insert(sink->bytes.end(), bytes, bytes + count);
  return 0;
}

void keepProgress(uint32_t bytesOut, void* context) {
  static_cast<KeepingSink*>(context)->lastProgress = bytesOut;
}

TEST_F(InProcess, StreamingLoopHandsEveryProducedByteToItsSink) {
  std::vector<uint8_t> text;
  for (int line = 0; text.size() < 20000; ++line) {
    const std::string words = "line " + std::to_string(line * 7 % 1000) + " of the sample\r\n";
    text.insert(text.end(), words.begin(), words.end());
  }
  archive::Member packed;
  packed.original = text;
  ASSERT_TRUE(archive::packMember(packed, archive::MethodChoice::packed11));
  const uint16_t crc = archive::memberCrc(text);

  struct Case {
    const char* what;
    uint8_t method;
    bool crcRight;
    int refuseAt;  // 0: the sink takes everything; -1: no write function at all
    StreamOutcome outcome;
    uint8_t decodedToEnd;
    bool everything;  // the sink got the whole member (else a strict prefix)
  };
  const Case cases[] = {
      {"stored", methodStored, true, 0, streamComplete, 1, true},
      {"stored, wrong CRC: its chunks are out already", methodStored, false, 0, streamCrcMismatch,
       1, true},
      {"stored, second chunk refused", methodStored, true, 2, streamWriteFailed, 0, false},
      {"method 11", methodPacked11, true, 0, streamComplete, 1, true},
      {"method 11, wrong CRC: the last buffer is kept back", methodPacked11, false, 0,
       streamCrcMismatch, 1, false},
      {"method 11, second buffer refused", methodPacked11, true, 2, streamWriteFailed, 0, false},
      {"method 11, nothing written", methodPacked11, true, -1, streamComplete, 1, false},
  };
  // Small blocks, so that a member takes many chunks and many buffers.
  std::vector<uint8_t> workArea(workAreaSize);
  std::vector<uint8_t> input(1024);
  std::vector<uint8_t> output(2048);
  const ExtractorBuffers buffers{
      0, workArea.data(), {0, 1024, input.data()}, {0, 2048, output.data()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t>& data = c.method == methodStored ? text : packed.packed;
    const std::string path = drive.c + "/DATA.BIN";
    sfx::writeHostFile(path, data);
    uint16_t handle = 0;
    ASSERT_EQ(dos::dosOpenHostFile(path.c_str(), &handle), 0);
    KeepingSink kept;
    kept.refuseAt = c.refuseAt;
    const MemberSink sink{c.refuseAt < 0 ? nullptr : keepBytes, keepProgress, &kept};
    const MemberData member{handle, c.method, static_cast<uint32_t>(data.size()),
                            static_cast<uint16_t>(c.crcRight ? crc : crc ^ 1)};
    const StreamResult result = streamMember(member, buffers, methodDecoders, sink);
    dos::dosCloseFile(handle);

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.decodedToEnd, c.decodedToEnd);
    EXPECT_EQ(result.errorCode, c.outcome == streamWriteFailed ? 77 : 0);
    if (c.decodedToEnd) {
      EXPECT_EQ(result.crc, crc);
      EXPECT_EQ(result.bytesOut, text.size());
      EXPECT_EQ(kept.lastProgress, text.size());
    }
    if (c.everything) {
      EXPECT_EQ(kept.bytes, text);
    } else {
      EXPECT_LT(kept.bytes.size(), text.size());
      EXPECT_TRUE(std::equal(kept.bytes.begin(), kept.bytes.end(), text.begin()));
    }
  }
}

TEST_F(InProcess, RunsTheWholeExtractorAgainAfterAReset) {
  // An archive with a comment that asks to continue.
  archive::Member member;
  member.dosName = "A.TXT";
  member.original = {'h', 'i'};
  member.packed = member.original;
  archive::ArchiveRecords records;
  records.archiveComments.push_back("Hello");
  writeArchive(archive::buildArchive({member}, records));

  // No ends the process at once, through the terminate hook, with 0.
  const runner::RunResult refused = runner::runInProcess(setupFor({"C:\\OUT"}, "N"));
  EXPECT_EQ(refused.exitCode, 0);
  // The exit code of 0 alone could also come from a finished run; this flag tells that the
  // terminate hook ended it.
  EXPECT_TRUE(refused.terminated);
  EXPECT_EQ(refused.console, "Hello\r\nContinue? [Y/N]:N\r\n");
  // The answer comes before any extraction, so not even the target directory may exist.
  EXPECT_FALSE(std::filesystem::exists(drive.c + "/OUT"));

  // The second round shows that no global left by the first changes the result. It also finds
  // A.TXT in place, and /W keeps the question about it out of the console text.
  for (int round = 0; round < 2; ++round) {
    const runner::RunResult result = runner::runInProcess(setupFor({"/W", "C:\\OUT"}, "y"));
    EXPECT_EQ(result.exitCode, 0);
    // The bar is first drawn empty with ten \xB0 cells, ten backspaces return to its start, ten
    // \xDB cells are drawn over it, and ten more backspaces let "Finished." take its place.
    EXPECT_EQ(result.console, "Hello\r\nContinue? [Y/N]:y\r\nExpanding C:\\OUT\\A.TXT " +
                                  std::string(10, '\xB0') + std::string(10, '\b') +
                                  std::string(10, '\xDB') + std::string(10, '\b') +
                                  "Finished. \r\n");
  }
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/A.TXT"), archive::Bytes({'h', 'i'}));
}

}  // namespace
