/*
 * Checks the DOS file calls against real files in a host directory: the calls go in by DOS path
 * and handle, and the results are compared with the host's own view through stat, access or a
 * plain read. Many tests are tables of cases run by one loop, and the larger ones keep a byte
 * string as a model of what the file must hold. Tests that lower the file size limit do so in a
 * forked child, which reports by its exit status. Tests that change the umask, time zone or
 * transfer area put the old setting back at the end, because these belong to the whole process.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "dos.h"
#include "dos_embedding.h"
#include "fault_injection.h"
#include "test_support.h"

namespace {

using dosTest::DriveFixture;

// Gives each test a writable file of ten known bytes, a file with no write permission and an empty
// directory. The digits equal their own offsets, which makes seek results easy to read.
class Files : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    writeHostFile("FILE.TXT", "0123456789");
    writeHostFile("LOCKED.TXT", "keep", 0444);
    ASSERT_EQ(mkdir(hostPath("DIR").c_str(), 0755), 0);
  }

  // Gives only the error code. A handle that was opened is closed at once, so table cases do not
  // use up handles. On success an existing file has been emptied.
  uint16_t create(const char* path) {
    uint16_t handle = 0;
    const uint16_t error = dos::dosCreateFile(path, 0, &handle);
    if (error == 0) dos::dosCloseFile(handle);
    return error;
  }
  // The same for opening; the mode is passed on unchanged, so a case can also try one that is not
  // valid.
  uint16_t open(const char* path, uint8_t mode) {
    uint16_t handle = 0;
    const uint16_t error = dos::dosOpenFile(path, mode, &handle);
    if (error == 0) dos::dosCloseFile(handle);
    return error;
  }
};

TEST_F(Files, HostToolsOpenAnyHostPathForReading) {
  // A name that no DOS path can spell: a backslash and a character outside code page 437.
  writeHostFile("odd\\name \xE2\x82\xAC.bin", "contents");
  struct Case {
    std::string path;
    uint16_t expected;
  };
  // A missing last name gives 2 and a missing directory on the way gives 3, the same split that
  // the DOS path calls make below.
  const Case cases[] = {{hostPath("odd\\name \xE2\x82\xAC.bin"), 0},
                        {hostPath("LOCKED.TXT"), 0},
                        {hostPath("nope.bin"), 2},
                        {hostPath("nodir/x.bin"), 3},
                        {hostPath("DIR"), 5}};
  for (const Case& c : cases) {
    uint16_t handle = 0;
    EXPECT_EQ(dos::dosOpenHostFile(c.path.c_str(), &handle), c.expected) << c.path;
    if (c.expected == 0) dos::dosCloseFile(handle);
  }
  // The loop closed its handles, so the oddly named file is opened again to check that its bytes
  // can be read.
  uint16_t handle = 0;
  ASSERT_EQ(dos::dosOpenHostFile(cases[0].path.c_str(), &handle), 0);
  char bytes[16] = {};
  uint16_t count = 0;
  EXPECT_EQ(dos::dosReadFile(handle, bytes, sizeof bytes, &count), 0);
  EXPECT_EQ(std::string(bytes, count), "contents");
  uint16_t written = 0;
  EXPECT_NE(dos::dosWriteFile(handle, "x", 1, &written), 0);  // opened for reading only
  dos::dosCloseFile(handle);
}

TEST_F(Files, HostFailuresBecomeDosErrorCodes) {
  // The read-only cases matter most when run as root, where the host itself would allow them.
  struct Case {
    const char* what;
    std::function<uint16_t()> call;
    uint16_t expected;
  };
  uint16_t attributes;
  // A FIFO with no process at the other end: an ordinary blocking open of it would wait for ever
  // and hang the test.
  ASSERT_EQ(mkfifo(hostPath("PIPE").c_str(), 0644), 0);
  // Each call is wrapped in a lambda so that it runs in the loop below, not while the table is
  // built, and a failure can be reported under its own name.
  const Case cases[] = {
      {"open missing file", [&] { return open("C:\\NOPE.TXT", 0); }, 2},
      {"open in missing dir", [&] { return open("C:\\NODIR\\FILE.TXT", 0); }, 3},
      {"open below a file", [&] { return open("C:\\FILE.TXT\\X", 0); }, 3},
      {"open a directory", [&] { return open("C:\\DIR", 0); }, 5},
      {"open read-only for writing", [&] { return open("C:\\LOCKED.TXT", 2); }, 5},
      {"open read-only for reading", [&] { return open("C:\\LOCKED.TXT", 0); }, 0},
      {"open bad access mode", [&] { return open("C:\\FILE.TXT", 3); }, 12},
      // A named pipe no program has open does not make the open wait.
      {"open a named pipe for reading", [&] { return open("C:\\PIPE", 0); }, 0},
      {"open a named pipe for writing", [&] { return open("C:\\PIPE", 1); }, 31},
      {"open unmapped drive", [&] { return open("Q:\\FILE.TXT", 0); }, 15},
      {"create over read-only", [&] { return create("C:\\LOCKED.TXT"); }, 5},
      {"create a directory's name", [&] { return create("C:\\DIR"); }, 5},
      {"create in missing dir", [&] { return create("C:\\NODIR\\NEW.TXT"); }, 3},
      {"create unmapped drive", [&] { return create("Q:\\NEW.TXT"); }, 15},
      {"delete read-only", [&] { return dos::dosDeleteFile("C:\\LOCKED.TXT"); }, 5},
      {"delete directory", [&] { return dos::dosDeleteFile("C:\\DIR"); }, 5},
      {"delete missing", [&] { return dos::dosDeleteFile("C:\\NOPE"); }, 2},
      {"delete in missing dir", [&] { return dos::dosDeleteFile("C:\\NODIR\\NOPE"); }, 3},
      {"mkdir existing", [&] { return dos::dosMakeDirectory("C:\\DIR"); }, 5},
      {"mkdir missing parent", [&] { return dos::dosMakeDirectory("C:\\NODIR\\SUB"); }, 3},
      {"attributes missing", [&] { return dos::dosGetFileAttributes("C:\\NOPE", &attributes); }, 2},
      {"attributes missing dir",
       [&] { return dos::dosGetFileAttributes("C:\\NODIR\\X", &attributes); }, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // Creating over the file and deleting it were both refused above; neither may have emptied or
  // removed it first.
  EXPECT_EQ(readHostFile("LOCKED.TXT"), "keep");
  EXPECT_TRUE(hostExists("LOCKED.TXT"));
}

TEST_F(Files, CreateTruncatesAndReadOnlyAttributeClearsTheWriteBit) {
  uint16_t handle;
  ASSERT_EQ(dos::dosCreateFile("C:\\file.txt", 0, &handle), 0);
  uint16_t written;
  ASSERT_EQ(dos::dosWriteFile(handle, "ab", 2, &written), 0);
  dos::dosCloseFile(handle);
  EXPECT_EQ(readHostFile("FILE.TXT"), "ab");  // found case-insensitively, truncated

  // The attribute binds later opens, not this handle: the write that follows must still succeed,
  // while creating the same name again gives 5.
  ASSERT_EQ(dos::dosCreateFile("C:\\RO.TXT", dos::attributeReadOnly, &handle), 0);
  ASSERT_EQ(dos::dosWriteFile(handle, "x", 1, &written), 0);
  dos::dosCloseFile(handle);
  uint16_t attributes = 0;
  ASSERT_EQ(dos::dosGetFileAttributes("C:\\RO.TXT", &attributes), 0);
  EXPECT_EQ(attributes & dos::attributeReadOnly, dos::attributeReadOnly);
  EXPECT_EQ(create("C:\\RO.TXT"), 5);
  ASSERT_EQ(dos::dosGetFileAttributes("C:\\DIR", &attributes), 0);
  // Compared whole, not masked: a directory reports no other attribute bit beside its own.
  EXPECT_EQ(attributes, dos::attributeDirectory);
}

TEST_F(Files, HandlesReadWriteAndSeek) {
  uint16_t handle;
  ASSERT_EQ(dos::dosOpenFile("C:\\FILE.TXT", 2, &handle), 0);
  // DOS gives every program handles 0 to 4 for its standard devices, so files start at 5.
  EXPECT_GE(handle, 5);
  char buffer[16] = {};
  uint16_t count = 0;
  ASSERT_EQ(dos::dosReadFile(handle, buffer, 4, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");

  struct Seek {
    uint8_t origin;
    int32_t offset;
    uint32_t expected;
  };
  // The pointer stands at 4 after the read. It then goes 4 + 2 = 6, 1, 10 - 3 = 7, 7 - 7 = 0, 10
  // and 20; standing past the end is allowed.
  const Seek seeks[] = {{dos::seekFromCurrent, 2, 6}, {dos::seekFromStart, 1, 1},
                        {dos::seekFromEnd, -3, 7},    {dos::seekFromCurrent, -7, 0},
                        {dos::seekFromEnd, 0, 10},    {dos::seekFromStart, 20, 20}};
  for (const Seek& s : seeks) {
    // Starts at a value no step expects, so a call that leaves it unset is noticed.
    uint32_t position = 99;
    EXPECT_EQ(dos::dosMoveFilePointer(handle, s.origin, s.offset, &position), 0);
    EXPECT_EQ(position, s.expected) << int(s.origin) << " " << s.offset;
  }
  uint32_t position;
  // From 20 this would lead to -80. A target before the start and an unknown origin both give
  // error 1.
  EXPECT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromCurrent, -100, &position), 1);
  EXPECT_EQ(dos::dosMoveFilePointer(handle, 3, 0, &position), 1);

  ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromStart, 8, &position), 0);
  ASSERT_EQ(dos::dosReadFile(handle, buffer, 16, &count), 0);
  EXPECT_EQ(count, 2);  // fewer near the end
  ASSERT_EQ(dos::dosReadFile(handle, buffer, 16, &count), 0);
  EXPECT_EQ(count, 0);  // none at the end

  // A write of 0 bytes cuts the file at the pointer, as DOS does.
  ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromStart, 5, &position), 0);
  ASSERT_EQ(dos::dosWriteFile(handle, "", 0, &count), 0);
  EXPECT_EQ(dos::dosCloseFile(handle), 0);
  EXPECT_EQ(readHostFile("FILE.TXT"), "01234");
  // The number is no longer valid once closed, so closing it again and reading from it both give
  // 6.
  EXPECT_EQ(dos::dosCloseFile(handle), 6);
  EXPECT_EQ(dos::dosReadFile(handle, buffer, 1, &count), 6);
}

// Reads go through a read-ahead of the handle's own; every result must be what the file itself
// gives: two handles on one file, checked step by step against the file as a plain byte string.
TEST_F(Files, ReadsSeeksAndWritesGiveWhatTheFileHolds) {
  std::string model(40000, '\0');
  // i * 7 alone repeats every 256 bytes; the slow i / 251 term shifts each repeat, so data taken
  // from a wrong offset does not match by chance.
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7 + i / 251);
  writeHostFile("BIG.BIN", model);
  uint16_t handles[2];
  ASSERT_EQ(dos::dosOpenFile("C:\\BIG.BIN", 2, &handles[0]), 0);
  ASSERT_EQ(dos::dosOpenFile("C:\\BIG.BIN", 2, &handles[1]), 0);
  // Where each handle's pointer should be. The handles share the file's bytes but not a pointer,
  // so a step moves only its own entry.
  int64_t positions[2] = {0, 0};

  // One call on one handle. Fields that the operation does not use are left at 0 or null.
  struct Step {
    int handle;
    char operation;  // r: read count; s: seek origin offset; w: write text
    uint32_t count;
    uint8_t origin;
    int32_t offset;
    const char* text;
  };
  // The steps build on each other: positions and file contents carry over, so inserting or
  // removing one changes what later steps meet, and their notes with it.
  const Step steps[] = {
      {0, 'r', 1, 0, 0, nullptr},                 // the first byte of a search
      {0, 's', 0, 1, 0, nullptr},                 // where it stands
      {0, 'r', 28, 0, 0, nullptr},                // the rest of a header
      {0, 's', 0, 0, 1, nullptr},                 // back to just behind the first byte
      {0, 'r', 1, 0, 0, nullptr},                 //
      {1, 'r', 100, 0, 0, nullptr},               // the other handle reads ahead from 0
      {0, 's', 0, 0, 20000, nullptr},             // far ahead
      {0, 'r', 1, 0, 0, nullptr},                 //
      {0, 's', 0, 0, 16383, nullptr},             // across the end of what was read ahead
      {0, 'r', 2, 0, 0, nullptr},                 //
      {0, 'r', 30000, 0, 0, nullptr},             // a large read, cut short by the end
      {0, 's', 0, 2, -5, nullptr},                //
      {0, 'r', 16, 0, 0, nullptr},                // five bytes
      {0, 'r', 1, 0, 0, nullptr},                 // none at the end
      {0, 's', 0, 0, 100, nullptr},               //
      {0, 'r', 1, 0, 0, nullptr},                 //
      {0, 'w', 0, 0, 0, "XY"},                    // written at 101, not where the host read up to
      {0, 's', 0, 1, 0, nullptr},                 // behind what was written
      {0, 's', 0, 1, -2, nullptr},                // back over it
      {0, 'r', 2, 0, 0, nullptr},                 //
      {0, 'r', 3, 0, 0, nullptr},                 //
      {1, 'r', 10, 0, 0, nullptr},                // the other handle sees the write
      {1, 's', 0, 1, -200, nullptr},              // before the start: refused, the position stays
      {1, 's', 0, 1, 0, nullptr},                 //
      {0, 's', 0, 0, 39990, nullptr},             //
      {0, 'w', 0, 0, 0, "ABCDEFGHIJKLMNOPQRST"},  // grows the file
      {1, 's', 0, 0, 39995, nullptr},             //
      {1, 'r', 20, 0, 0, nullptr},                // fifteen bytes, some of them new
      {1, 's', 0, 2, 0, nullptr},                 //
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << index++);
    const uint16_t handle = handles[step.handle];
    int64_t& position = positions[step.handle];
    if (step.operation == 'r') {
      std::string buffer(step.count, '\0');
      uint16_t got = 0;
      ASSERT_EQ(dos::dosReadFile(handle, buffer.data(), static_cast<uint16_t>(step.count), &got),
                0);
      // The test against the size is needed because substr throws for a start beyond the end,
      // where a DOS read simply gives no bytes.
      const std::string expected =
          position < int64_t(model.size()) ? model.substr(position, step.count) : "";
      EXPECT_EQ(buffer.substr(0, got), expected);
      position += got;
    } else if (step.operation == 's') {
      // The same three origins as DOS: 0 the start, 1 the current position, 2 the end. The end is
      // taken from the model, so it follows writes made through either handle.
      const int64_t base = step.origin == 0   ? 0
                           : step.origin == 1 ? position
                                              : int64_t(model.size());
      const int64_t target = base + step.offset;
      uint32_t reported = 0;
      const uint16_t error = dos::dosMoveFilePointer(handle, step.origin, step.offset, &reported);
      // A refused seek leaves the expected position alone. Handle 1 stands at 100 + 10 = 110 when
      // -200 is tried, and the next step must still report 110.
      if (target < 0) {
        EXPECT_EQ(error, 1);
      } else {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(reported, target);
        position = target;
      }
    } else {
      const std::string text = step.text;
      uint16_t put = 0;
      ASSERT_EQ(dos::dosWriteFile(handle, text.data(), static_cast<uint16_t>(text.size()), &put),
                0);
      EXPECT_EQ(put, text.size());
      // Overwrites up to the old end and appends the rest. At 39990 only 10 of the 20 letters
      // replace bytes, so the model grows from 40000 to 40010; replacing 20 for 20 is the ordinary
      // case further inside.
      model.replace(position, std::min(text.size(), model.size() - position), text);
      position += put;
    }
  }
  for (uint16_t handle : handles) EXPECT_EQ(dos::dosCloseFile(handle), 0);
  // Checked after both handles are closed, so the bytes on the host themselves must match, not
  // only what the handles report.
  EXPECT_EQ(readHostFile("BIG.BIN"), model);
}

TEST_F(Files, WritingThroughAReadOnlyHandleIsRefused) {
  uint16_t handle;
  // Access mode 0 is reading only. The file itself is writable, so the refusal comes from the
  // handle and not from the file's permissions.
  ASSERT_EQ(dos::dosOpenFile("C:\\FILE.TXT", 0, &handle), 0);
  uint16_t count;
  EXPECT_EQ(dos::dosWriteFile(handle, "x", 1, &count), 5);
  dos::dosCloseFile(handle);
  EXPECT_EQ(readHostFile("FILE.TXT"), "0123456789");
}

TEST_F(Files, TooManyOpenFilesGivesFour) {
  std::vector<uint16_t> handles;
  uint16_t error = 0;
  // The bound only keeps the loop finite; it is meant to end at the first error, which must come
  // before 100 opens.
  for (int i = 0; i < 100 && error == 0; ++i) {
    uint16_t handle;
    error = dos::dosOpenFile("C:\\FILE.TXT", 0, &handle);
    if (error == 0) handles.push_back(handle);
  }
  EXPECT_EQ(error, 4);
  EXPECT_GT(handles.size(), 10u);
  // With no handle left, a create fails before it touches the disk: an existing file keeps its
  // bytes and no file is made.
  uint16_t handle;
  char temporaryPath[176];
  EXPECT_EQ(dos::dosCreateFile("C:\\FILE.TXT", 0, &handle), 4);
  EXPECT_EQ(readHostFile("FILE.TXT"), "0123456789");
  EXPECT_EQ(dos::dosCreateFile("C:\\NEW.TXT", 0, &handle), 4);
  EXPECT_EQ(dos::dosCreateTemporaryFile("C:\\DIR\\", temporaryPath, &handle), 4);
  // access looks for the exact host name, so it would find a file that the failed create had left
  // behind.
  EXPECT_EQ(access(hostPath("NEW.TXT").c_str(), F_OK), -1);
  EXPECT_EQ(rmdir(hostPath("DIR").c_str()), 0);  // still empty
  // Each handle that was given out must still close properly after the failed calls.
  for (uint16_t open : handles) EXPECT_EQ(dos::dosCloseFile(open), 0);
}

TEST_F(Files, FullDiskStoresFewerBytesWithoutAnError) {
  // The limit holds for a whole process, and an ordinary user cannot raise a lowered hard limit
  // again, so it is set in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    startProgram();  // ignores SIGXFSZ, so the limit acts as a full disk
    uint16_t handle;
    // The child leaves through _exit, so it never runs the test framework's own ending. Each step
    // has its own status, which tells the parent where it failed.
    if (dos::dosCreateFile("C:\\BIG.BIN", 0, &handle) != 0) _exit(10);
    static char data[4000];
    uint16_t written = 0;
    if (dos::dosWriteFile(handle, data, sizeof data, &written) != 0) _exit(11);
    // Of the 4000 bytes asked for, only the 1000 below the limit are stored. The call still
    // succeeds, so a program must compare the counts to notice a full disk.
    if (written != 1000) _exit(12);
    if (dos::dosWriteFile(handle, data, 10, &written) != 0 || written != 0) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A temporary file written in large pieces grows ahead of what was written on the host; through
// every call, and at the end of the program, it holds exactly the bytes written. Each case
// looks at the file one way while it grows, then writes once more and closes it.
TEST_F(Files, ATemporaryFileGrowingByLargeWritesHoldsWhatWasWritten) {
  dos::dosUseHostShortcuts(false, true);  // the host file is looked at by its name
  // 127 sectors of 512 bytes, which still fits the 16-bit count of a single write.
  constexpr uint16_t piece = 65024;
  std::string written;
  for (size_t i = 0; written.size() < 4 * size_t{piece}; ++i) {
    // Only letters from A to Y, never a zero byte, so zeros left over from growing the file ahead
    // cannot pass for written data.
    written += static_cast<char>('A' + i % 23 + i / 4099 % 3);
  }
  // DOS packs a date as years since 1980, month and day in 7, 4 and 5 bits: 41, 7 and 4 here. The
  // time has hours, minutes and two-second units in 5, 6 and 5 bits, so 30 seconds is stored as
  // 15.
  const uint16_t date = ((2021 - 1980) << 9) | (7 << 5) | 4;  // 4 July 2021, 13:45:30
  const uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
  struct tm local = {};
  local.tm_year = 121;
  local.tm_mon = 6;
  local.tm_mday = 4;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 30;
  // Lets mktime work out whether summer time applies on that day in the zone the test runs in.
  local.tm_isdst = -1;
  const time_t datedAt = mktime(&local);

  struct Case {
    const char* name;
    // Looks at the file of the handle (DOS path in path), which holds model; may change both.
    std::function<void(uint16_t handle, const std::string& path, std::string& model)> look;
    bool dates = false;  // then no write follows, which would date the file anew
  };
  // Each look runs after three pieces, 195072 bytes, while the host file is longer than that. The
  // calls must behave as if it ended where the writing did.
  const Case cases[] = {
      {"seek from the end, read there",
       [](uint16_t handle, const std::string&, std::string& model) {
         uint32_t position = 0;
         ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromEnd, 0, &position), 0);
         EXPECT_EQ(position, model.size());
         char byte;
         // Starts at a value other than 0, so the check proves that the call stored the count.
         uint16_t got = 9;
         ASSERT_EQ(dos::dosReadFile(handle, &byte, 1, &got), 0);
         EXPECT_EQ(got, 0);
       }},
      {"read on at the end",
       [](uint16_t handle, const std::string&, std::string&) {
         char byte;
         uint16_t got = 9;
         ASSERT_EQ(dos::dosReadFile(handle, &byte, 1, &got), 0);
         EXPECT_EQ(got, 0);
       }},
      {"a write of no bytes at the end keeps it",
       [](uint16_t handle, const std::string&, std::string&) {
         uint16_t put = 1;
         ASSERT_EQ(dos::dosWriteFile(handle, "", 0, &put), 0);
       }},
      {"read back the last bytes",
       [](uint16_t handle, const std::string&, std::string& model) {
         uint32_t position = 0;
         // From 195072 back to 194972: 300 bytes are asked for but only the last 100 exist. The
         // read leaves the pointer at the end again, where the next piece belongs.
         ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromCurrent, -100, &position), 0);
         std::string back(300, '\0');
         uint16_t got = 0;
         ASSERT_EQ(dos::dosReadFile(handle, back.data(), 300, &got), 0);
         EXPECT_EQ(back.substr(0, got), model.substr(model.size() - 100));
       }},
      {"another handle reads it all",
       [](uint16_t, const std::string& path, std::string& model) {
         uint16_t other;
         ASSERT_EQ(dos::dosOpenFile(path.c_str(), 0, &other), 0);
         std::string all;
         std::string buffer(60000, '\0');
         uint16_t got = 0;
         // Three reads of 60000 bytes, one of 15072, and then one of 0 that ends the loop. A
         // second handle must not see the zeros ahead either.
         do {
           ASSERT_EQ(dos::dosReadFile(other, buffer.data(), 60000, &got), 0);
           all.append(buffer, 0, got);
         } while (got > 0);
         EXPECT_EQ(all, model);
         EXPECT_EQ(dos::dosCloseFile(other), 0);
       }},
      {"find-first gives its size",
       [](uint16_t, const std::string& path, std::string& model) {
         ASSERT_EQ(dos::dosFindFirst(path.c_str(), 0), 0);
         const uint8_t* area = dos::dosGetDiskTransferArea();
         // The size is four bytes at offset 26, lowest first. The top byte is widened to unsigned
         // before the shift, so it cannot run into the sign bit.
         EXPECT_EQ(area[26] | area[27] << 8 | area[28] << 16 | uint32_t{area[29]} << 24,
                   model.size());
       }},
      {"a write of no bytes elsewhere cuts it",
       [](uint16_t handle, const std::string&, std::string& model) {
         uint32_t position = 0;
         ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromStart, 70000, &position), 0);
         uint16_t put = 1;
         ASSERT_EQ(dos::dosWriteFile(handle, "", 0, &put), 0);
         // The model is cut at the same place. The pointer stands at the new end, so the following
         // piece is appended at 70000.
         model.resize(70000);
       }},
      {"date and time set",
       [&](uint16_t handle, const std::string&, std::string&) {
         ASSERT_EQ(dos::dosSetFileDateTime(handle, date, time), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char path[176];
    uint16_t handle;
    ASSERT_EQ(dos::dosCreateTemporaryFile("C:\\DIR\\", path, &handle), 0);
    const std::string host = hostPath("DIR/" + std::string(path + 7));
    std::string model;
    // Writes to the file and the model together. The source offset is the model's length modulo
    // piece: 0 after whole pieces, or 70000 - 65024 = 4976 after the cut. It stays below piece, so
    // offset and count together remain inside written.
    const auto write = [&](size_t count) {
      uint16_t put = 0;
      ASSERT_EQ(dos::dosWriteFile(handle, written.data() + model.size() % piece,
                                  static_cast<uint16_t>(count), &put),
                0);
      EXPECT_EQ(put, count);
      model.append(written, model.size() % piece, count);
    };
    for (int i = 0; i < 3; ++i) write(piece);
    struct stat status;
    // Asks the host by name while the handle is still open. Without this check the looks could
    // pass on a file that never grew ahead at all.
    ASSERT_EQ(stat(host.c_str(), &status), 0);
    EXPECT_GT(status.st_size, int64_t(model.size()));  // the zeros ahead
    c.look(handle, path, model);
    if (!c.dates) write(piece);
    EXPECT_EQ(dos::dosCloseFile(handle), 0);
    // Closing must have cut the file back to what was written, so its size counts here as well as
    // its bytes.
    EXPECT_EQ(readHostFile("DIR/" + std::string(path + 7)), model);
    if (c.dates) {
      // Closing may change the file once more, by cutting off the zeros, and the date that was set
      // must survive that.
      ASSERT_EQ(stat(host.c_str(), &status), 0);
      EXPECT_EQ(status.st_mtime, datedAt);
    }
    ASSERT_EQ(unlink(host.c_str()), 0);
  }
}

// A program that ends while a temporary file grows leaves it holding what was written; a full
// disk stores as few bytes of it as of any other file.
TEST_F(Files, ATemporaryFileGrowingByLargeWritesEndsAndFillsTheDiskAsAnyFile) {
  dos::dosUseHostShortcuts(false, true);  // the host file is looked at by its name
  struct Case {
    uint32_t sizeLimit;  // 0 for none
    uint16_t stored[3];
  };
  // With a limit of 100000 the second write gets 100000 - 65024 = 34976 bytes and the third none.
  // With 131000 two pieces fit, 130048 bytes, and 952 remain for the third.
  const Case cases[] = {{0, {65024, 65024, 65024}},
                        {100000, {65024, 34976, 0}},
                        {131000, {65024, 65024, 952}}};  // the zeros meet the limit first
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeLimit);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.sizeLimit != 0) {
        struct rlimit limit = {c.sizeLimit, c.sizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      startProgram();
      char path[176];
      uint16_t handle;
      if (dos::dosCreateTemporaryFile("C:\\", path, &handle) != 0) _exit(10);
      // The child alone knows the name it was given, so the file is moved to one the parent can
      // find. The open handle follows the file and not its name, so writing goes on as before.
      if (rename(hostPath(path + 3).c_str(), hostPath("GROWN.TMP").c_str()) != 0) _exit(11);
      static char data[65024];
      for (int i = 0; i < 3; ++i) {
        uint16_t put = 1;
        if (dos::dosWriteFile(handle, data, sizeof data, &put) != 0) _exit(12);
        // The status also tells which of the three writes stored the wrong number of bytes.
        if (put != c.stored[i]) _exit(20 + i);
      }
      // The handle is left open on purpose: ending the program, not a close, has to cut off the
      // zeros ahead.
      dos::dosTerminate(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat grown;
    ASSERT_EQ(stat(hostPath("GROWN.TMP").c_str(), &grown), 0);
    // The exact sum, 195072, 100000 or 131000: no zeros are left, and no byte that was reported as
    // stored is missing.
    EXPECT_EQ(grown.st_size, c.stored[0] + c.stored[1] + c.stored[2]);
    ASSERT_EQ(unlink(hostPath("GROWN.TMP").c_str()), 0);
  }
}

TEST_F(Files, TemporaryFilesGetNewUniqueNames) {
  dos::dosUseHostShortcuts(false, true);  // the host file is looked at by its name
  // C:\DIR\ZTnnnnnn.TMP
  const auto hasTheShape = [](const std::string& path) {
    // 19 characters: nine up to ZT, six digits and four for .TMP. The length is checked first, so
    // the fixed offsets below stay inside the string.
    if (path.size() != 19 || path.compare(0, 9, "C:\\DIR\\ZT") != 0 ||
        path.compare(15, 4, ".TMP") != 0) {
      return false;
    }
    for (size_t i = 9; i < 15; ++i) {
      if (path[i] < '0' || path[i] > '9') return false;
    }
    return true;
  };
  char first[160];
  char second[160];
  uint16_t a;
  uint16_t b;
  ASSERT_EQ(dos::dosCreateTemporaryFile("C:\\DIR\\", first, &a), 0);
  ASSERT_EQ(dos::dosCreateTemporaryFile("C:\\DIR\\", second, &b), 0);
  EXPECT_TRUE(hasTheShape(first)) << first;
  EXPECT_TRUE(hasTheShape(second)) << second;
  EXPECT_STRNE(first, second);
  uint16_t written;
  ASSERT_EQ(dos::dosWriteFile(a, "tmp", 3, &written), 0);
  dos::dosCloseFile(a);
  dos::dosCloseFile(b);
  // Both files were open at once; the bytes must be in the one whose name came back with handle a.
  EXPECT_EQ(readHostFile("DIR/" + std::string(first + 7)), "tmp");

  // The longest accepted directory, 158 characters, plus the 12 of ZTnnnnnn.TMP and the closing
  // zero take 171 bytes, so 176 are enough.
  char here[176];
  ASSERT_EQ(dos::dosCreateTemporaryFile("", here, &a), 0);
  dos::dosCloseFile(a);
  EXPECT_TRUE(hostExists(here)) << here;  // the current directory is the root here
  ASSERT_EQ(dos::dosCreateTemporaryFile("C:", here, &a), 0);
  dos::dosCloseFile(a);
  // The drive given without a directory stays in front of the returned name, so its two characters
  // are skipped for the host.
  EXPECT_TRUE(hostExists(here + 2)) << here;
  EXPECT_EQ(dos::dosCreateTemporaryFile("C:\\NODIR\\", here, &a), 3);
  EXPECT_EQ(dos::dosCreateTemporaryFile("Q:\\", here, &a), 15);
  // Room for the directory of any output path of 159 characters; beyond, none.
  const std::string longest = "C:\\" + std::string(154, 'A') + "\\";  // 158 characters
  ASSERT_EQ(mkdir(hostPath(std::string(154, 'A')).c_str(), 0755), 0);
  ASSERT_EQ(dos::dosCreateTemporaryFile(longest.c_str(), here, &a), 0);
  dos::dosCloseFile(a);
  const std::string tooLong = "C:\\" + std::string(170, 'A') + "\\";  // it exists, but too long
  ASSERT_EQ(mkdir(hostPath(std::string(170, 'A')).c_str(), 0755), 0);
  EXPECT_EQ(dos::dosCreateTemporaryFile(tooLong.c_str(), here, &a), 3);
}

TEST_F(Files, RenameReplacesATargetInOneStepUnlessItIsProtected) {
  writeHostFile("NEW.TXT", "new");
  // The target is spelled in lower case but must replace the existing FILE.TXT, not make a second
  // file beside it.
  EXPECT_EQ(dos::dosRenameFile("C:\\NEW.TXT", "C:\\file.txt"), 0);
  EXPECT_EQ(readHostFile("FILE.TXT"), "new");
  EXPECT_FALSE(hostExists("NEW.TXT"));

  // The rename above used up the source. This new one must outlive each refused rename below,
  // since the later calls start from it again.
  writeHostFile("NEW.TXT", "new");
  EXPECT_EQ(dos::dosRenameFile("C:\\NEW.TXT", "C:\\LOCKED.TXT"), 5);
  EXPECT_EQ(dos::dosRenameFile("C:\\NEW.TXT", "C:\\DIR"), 5);
  EXPECT_EQ(readHostFile("LOCKED.TXT"), "keep");
  // A missing source file gives 2; a missing directory gives 3, on the source side as well as on
  // the target side.
  EXPECT_EQ(dos::dosRenameFile("C:\\NOPE.TXT", "C:\\OTHER.TXT"), 2);
  EXPECT_EQ(dos::dosRenameFile("C:\\NODIR\\NOPE.TXT", "C:\\OTHER.TXT"), 3);
  EXPECT_EQ(dos::dosRenameFile("C:\\NEW.TXT", "C:\\NODIR\\OTHER.TXT"), 3);
  // The two names differ only in case. Removing the target first, as for a replacement, would
  // destroy the source, so the contents are checked afterwards.
  EXPECT_EQ(dos::dosRenameFile("C:\\NEW.TXT", "C:\\new.txt"), 0);  // the same file
  EXPECT_EQ(readHostFile("NEW.TXT"), "new");
  EXPECT_EQ(dos::dosRenameFile("C:\\NEW.TXT", "C:\\DIR\\MOVED.TXT"), 0);
  EXPECT_EQ(readHostFile("DIR/MOVED.TXT"), "new");
}

TEST_F(Files, FilesNamedAsProgramsCanBeExecuted) {
  // The modes of new files depend on the process's umask, so it is fixed for the expected numbers
  // to hold and put back at the end.
  const mode_t mask = umask(022);
  auto modeOf = [&](const std::string& name) {
    struct stat status;
    // Gives 0 for a file that is not there, which none of the expected modes equals.
    return stat(hostPath(name).c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
  };
  EXPECT_EQ(create("C:\\GAME.EXE"), 0);
  EXPECT_EQ(create("C:\\TOOL.com"), 0);
  EXPECT_EQ(create("C:\\DATA.DAT"), 0);
  EXPECT_EQ(modeOf("GAME.EXE"), 0755u);
  // The extension is recognised in lower case too, and the host name keeps the case it was created
  // with.
  EXPECT_EQ(modeOf("TOOL.com"), 0755u);
  EXPECT_EQ(modeOf("DATA.DAT"), 0644u);

  // A member written under a temporary name becomes a program when it is renamed to one.
  writeHostFile("ZT000001.TMP", "program", 0640);
  EXPECT_EQ(dos::dosRenameFile("C:\\ZT000001.TMP", "C:\\BR.EXE"), 0);
  // From 0640 to 0750: execute is added only for those who may read, so others, who had no access,
  // gain none.
  EXPECT_EQ(modeOf("BR.EXE"), 0750u);
  writeHostFile("ZT000002.TMP", "text", 0644);
  EXPECT_EQ(dos::dosRenameFile("C:\\ZT000002.TMP", "C:\\README.TXT"), 0);
  EXPECT_EQ(modeOf("README.TXT"), 0644u);
  umask(mask);
}

TEST_F(Files, FindFirstHonoursTheAttributeMask) {
  struct Case {
    const char* path;
    uint16_t mask;
    uint16_t expected;
  };
  // The mask lets in files that carry special attributes: 1 for read-only, 0x10 for directories.
  // Plain files match under any mask here. When nothing matches, an exact name gives 2 and a
  // pattern gives 18; a missing directory still gives 3.
  const Case cases[] = {
      {"C:\\FILE.TXT", 0, 0},   {"C:\\file.txt", 7, 0},   {"C:\\LOCKED.TXT", 0, 2},
      {"C:\\LOCKED.TXT", 1, 0}, {"C:\\LOCKED.TXT", 7, 0}, {"C:\\DIR", 7, 2},
      {"C:\\DIR", 0x10, 0},     {"C:\\NOPE.TXT", 7, 2},   {"C:\\NODIR\\NOPE.TXT", 7, 3},
      {"Q:\\FILE.TXT", 7, 15},  {"C:\\*.TXT", 0, 0},      {"C:\\LOCK*.*", 0, 18},
      {"C:\\LOCK*.*", 1, 0},    {"C:\\D?R", 0x10, 0},     {"C:\\*.BAT", 7, 18},
  };
  for (const Case& c : cases) {
    uint8_t area[dos::diskTransferAreaSize];
    // The search writes its result to the current transfer area, so one must be set before each
    // call.
    dos::dosSetDiskTransferArea(area);
    EXPECT_EQ(dos::dosFindFirst(c.path, c.mask), c.expected) << c.path << " mask " << c.mask;
  }
}

TEST_F(Files, FindFirstFillsTheTransferArea) {
  uint8_t area[dos::diskTransferAreaSize];
  // A filler that is not zero, so fields the search did not write, or a name without its closing
  // zero, would show up.
  std::memset(area, 0xEE, sizeof area);
  // Kept so that it can be put back at the end; area lives on this test's stack and must not stay
  // in use after it.
  uint8_t* previous = dos::dosGetDiskTransferArea();
  EXPECT_NE(previous, nullptr);
  dos::dosSetDiskTransferArea(area);
  EXPECT_EQ(dos::dosGetDiskTransferArea(), area);
  ASSERT_EQ(dos::dosFindFirst("C:\\locked.txt", 7), 0);
  EXPECT_EQ(area[21], dos::attributeReadOnly | dos::attributeArchive);
  EXPECT_EQ(area[26] | area[27] << 8 | area[28] << 16 | area[29] << 24, 4);
  // The name comes back as the host spells it, not in the lower case it was asked for.
  EXPECT_STREQ(reinterpret_cast<char*>(area + 30), "LOCKED.TXT");
  struct stat status;
  ASSERT_EQ(stat(hostPath("LOCKED.TXT").c_str(), &status), 0);
  struct tm local;
  localtime_r(&status.st_mtime, &local);
  // Time at offset 22 and date at 24 are 16-bit words with the low byte first.
  const uint16_t time = static_cast<uint16_t>(area[22] | area[23] << 8);
  const uint16_t date = static_cast<uint16_t>(area[24] | area[25] << 8);
  // tm_year counts from 1900 and DOS from 1980, hence 80; tm_mon starts at 0 and the DOS month at
  // 1.
  EXPECT_EQ(date >> 9, local.tm_year - 80);
  EXPECT_EQ((date >> 5) & 15, local.tm_mon + 1);
  EXPECT_EQ(date & 31, local.tm_mday);
  EXPECT_EQ(time >> 11, local.tm_hour);
  EXPECT_EQ((time >> 5) & 63, local.tm_min);
  // A time past the last one DOS can name (2107-12-31 23:59:58) gives that last one, not a
  // year that wrapped round.
  const struct timespec farFuture[2] = {{7263216000, 0}, {7263216000, 0}};  // mid-2200
  ASSERT_EQ(utimensat(AT_FDCWD, hostPath("FILE.TXT").c_str(), farFuture, 0), 0);
  ASSERT_EQ(stat(hostPath("FILE.TXT").c_str(), &status), 0);
  if (status.st_mtime == farFuture[1].tv_sec) {  // some file systems cannot hold such a time
    ASSERT_EQ(dos::dosFindFirst("C:\\FILE.TXT", 7), 0);
    // 127 is 2107 - 1980, the most that seven bits hold, and 29 two-second units are 58 seconds.
    EXPECT_EQ(area[24] | area[25] << 8, (127 << 9) | (12 << 5) | 31);
    EXPECT_EQ(area[22] | area[23] << 8, (23 << 11) | (59 << 5) | 29);
  }
  dos::dosSetDiskTransferArea(previous);
}

TEST_F(Files, DateAndTimeAreLocalTimeOnModificationAndAccess) {
  const char* previousZone = getenv("TZ");
  // Copied before setenv, which may make the pointer from getenv invalid.
  const std::string savedZone = previousZone ? previousZone : "";
  // In a POSIX zone text the number is what must be added to local time to get UTC, so -2 lies
  // east of it.
  setenv("TZ", "ZZZ-2", 1);  // local time is two hours ahead of UTC
  tzset();
  uint16_t handle;
  ASSERT_EQ(dos::dosOpenFile("C:\\FILE.TXT", 2, &handle), 0);
  const uint16_t date = ((2021 - 1980) << 9) | (7 << 5) | 4;
  const uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
  EXPECT_EQ(dos::dosSetFileDateTime(handle, date, time), 0);
  EXPECT_EQ(dos::dosCloseFile(handle), 0);
  struct stat status;
  ASSERT_EQ(stat(hostPath("FILE.TXT").c_str(), &status), 0);
  struct tm utc = {};
  utc.tm_year = 121;
  utc.tm_mon = 6;
  utc.tm_mday = 4;
  // 13:45:30 local less the two hours. timegm takes the fields as UTC whatever TZ says, so the
  // expected value does not rest on the conversion being tested.
  utc.tm_hour = 11;
  utc.tm_min = 45;
  utc.tm_sec = 30;
  EXPECT_EQ(status.st_mtime, timegm(&utc));
  EXPECT_EQ(status.st_atime, timegm(&utc));
  // The handle was closed above, so setting a date through it gives 6, as reading does.
  EXPECT_EQ(dos::dosSetFileDateTime(handle, date, time), 6);
  // An unset TZ and an empty one can mean different zones, so a variable that was not there is
  // removed again, not set to an empty text.
  if (previousZone) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
