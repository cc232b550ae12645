/*
 * Checks that the nth call of a DOS file operation can be made to fail with a chosen code, or the
 * nth write to store fewer bytes. Faults are set by direct calls or by the DOS_FAULTS text that
 * start-up reads, and the host directory then shows what really happened. Calls are counted per
 * operation, failed ones included. The order of calls therefore matters: each expected result
 * depends on how many calls of that operation came before it.
 */
#include "fault_injection.h"

#include "dos.h"
#include "dos_embedding.h"
#include "test_support.h"

namespace {

using dosTest::DriveFixture;

// Writes zeros, so only sizes matter to the tests here; count must not exceed the 64 bytes of
// data.
uint16_t writeBytes(uint16_t handle, uint16_t count, uint16_t* written) {
  static const char data[64] = {};
  return dos::dosWriteFile(handle, data, count, written);
}

TEST_F(DriveFixture, TheNthCallFailsWithTheChosenCodeAndNothingElseChanges) {
  // The three faults use separate numbers: write 2 fails, write 3 is cut to 10 bytes, and the
  // create count runs on its own.
  dos::dosFailNthCall(dos::FaultOperation::write, 2, 101);
  dos::dosFailNthCall(dos::FaultOperation::create, 2, 5);
  dos::dosShortenNthWrite(3, 10);
  uint16_t handle;
  ASSERT_EQ(dos::dosCreateFile("C:\\A.BIN", 0, &handle), 0);
  uint16_t written = 0;
  EXPECT_EQ(writeBytes(handle, 20, &written), 0);
  EXPECT_EQ(written, 20);
  EXPECT_EQ(writeBytes(handle, 20, &written), 101);
  EXPECT_EQ(writeBytes(handle, 20, &written), 0);
  EXPECT_EQ(written, 10);
  EXPECT_EQ(writeBytes(handle, 20, &written), 0);
  EXPECT_EQ(written, 20);
  EXPECT_EQ(dos::dosFaultCallCount(dos::FaultOperation::write), 4u);
  dos::dosCloseFile(handle);
  // 20 + 0 + 10 + 20: the failed write left no bytes behind and did not move the pointer.
  EXPECT_EQ(readHostFile("A.BIN").size(), 50u);

  uint16_t other;
  EXPECT_EQ(dos::dosCreateFile("C:\\B.BIN", 0, &other), 5);
  EXPECT_FALSE(hostExists("B.BIN"));
  char name[160];
  EXPECT_EQ(dos::dosCreateTemporaryFile("C:\\", name, &other), 0);  // third create
  dos::dosCloseFile(other);
}

TEST_F(DriveFixture, EveryOperationCanBeMadeToFail) {
  writeHostFile("F.TXT", "abc");
  // A different code for each operation, so a fault that struck the wrong operation would show up
  // as the wrong number.
  for (int i = 0; i < dos::faultOperationCount; ++i) {
    dos::dosFailNthCall(static_cast<dos::FaultOperation>(i), 1, static_cast<uint16_t>(40 + i));
  }
  uint16_t handle = 0;
  char name[160];
  char buffer[4];
  uint16_t count;
  uint32_t position;
  EXPECT_EQ(dos::dosOpenFile("C:\\F.TXT", 2, &handle), 40 + int(dos::FaultOperation::open));
  // The fault was for call 1 only; this second open supplies the handle that the calls below need.
  ASSERT_EQ(dos::dosOpenFile("C:\\F.TXT", 2, &handle), 0);
  EXPECT_EQ(dos::dosReadFile(handle, buffer, 1, &count), 40 + int(dos::FaultOperation::read));
  EXPECT_EQ(dos::dosWriteFile(handle, "x", 1, &count), 40 + int(dos::FaultOperation::write));
  EXPECT_EQ(dos::dosMoveFilePointer(handle, 0, 0, &position), 40 + int(dos::FaultOperation::seek));
  EXPECT_EQ(dos::dosSetFileDateTime(handle, 0x21, 0), 40 + int(dos::FaultOperation::setDateTime));
  EXPECT_EQ(dos::dosCloseFile(handle), 40 + int(dos::FaultOperation::close));
  EXPECT_EQ(dos::dosCloseFile(handle), 6);  // the handle was released all the same
  EXPECT_EQ(dos::dosCreateTemporaryFile("C:\\", name, &handle),
            40 + int(dos::FaultOperation::create));
  EXPECT_EQ(dos::dosMakeDirectory("C:\\D"), 40 + int(dos::FaultOperation::makeDirectory));
  EXPECT_EQ(dos::dosRenameFile("C:\\F.TXT", "C:\\G.TXT"), 40 + int(dos::FaultOperation::rename));
  EXPECT_EQ(dos::dosDeleteFile("C:\\F.TXT"), 40 + int(dos::FaultOperation::deleteFile));
  EXPECT_EQ(readHostFile("F.TXT"), "abc");
  EXPECT_FALSE(hostExists("D"));
  EXPECT_EQ(dos::dosDeleteFile("C:\\F.TXT"), 0);  // second calls go through
}

TEST_F(DriveFixture, FaultsComeFromDosFaultsAtStartUp) {
  // Entries read operation:call:code, or short=count in place of the code to cut a write.
  setenv("DOS_FAULTS", "create:2:5,write:1:short=3,mkdir:1:3", 1);
  startProgram();
  unsetenv("DOS_FAULTS");
  uint16_t handle;
  ASSERT_EQ(dos::dosCreateFile("C:\\A", 0, &handle), 0);
  uint16_t written;
  EXPECT_EQ(writeBytes(handle, 8, &written), 0);
  EXPECT_EQ(written, 3);
  uint16_t other;
  EXPECT_EQ(dos::dosCreateFile("C:\\B", 0, &other), 5);
  EXPECT_EQ(dos::dosMakeDirectory("C:\\D"), 3);
  dos::dosCloseFile(handle);

  // Faults set before start-up stay; counts start again there; a reset clears everything.
  dos::dosResetForTests();
  dos::dosFailNthCall(dos::FaultOperation::makeDirectory, 1, 5);
  EXPECT_EQ(dos::dosMakeDirectory("C:\\D"), 5);
  // The call above used up call 1. Start-up sets the count back to 0 but keeps the fault, so the
  // next call is number 1 again and fails.
  startProgram();
  EXPECT_EQ(dos::dosFaultCallCount(dos::FaultOperation::makeDirectory), 0u);
  EXPECT_EQ(dos::dosMakeDirectory("C:\\E"), 5);
  dos::dosResetForTests();
  startProgram();
  EXPECT_EQ(dos::dosMakeDirectory("C:\\F"), 0);
}

TEST_F(DriveFixture, FaultsFromDosFaultsLastUntilTheNextStartUp) {
  setenv("DOS_FAULTS", "mkdir:1:5", 1);
  startProgram();
  EXPECT_EQ(dos::dosMakeDirectory("C:\\D"), 5);
  unsetenv("DOS_FAULTS");
  startProgram();  // a new run without the variable has none of its faults
  EXPECT_EQ(dos::dosMakeDirectory("C:\\D"), 0);
}

TEST(FaultText, MalformedTextsAddNothing) {
  // Each text breaks one rule: a missing field, call 0, a call that is no number, an unknown
  // operation, code 0, short on a read, no length, a trailing comma, or a code above 65535.
  const char* bad[] = {
      "write",     "write:1",        "write:0:5",      "write:x:5",  "jump:1:5",
      "write:1:0", "read:1:short=4", "write:1:short=", "write:1:5,", "write:1:70000"};
  for (const char* text : bad) {
    EXPECT_FALSE(dos::dosAddFaults(text)) << text;
  }
  EXPECT_TRUE(dos::dosAddFaults("close:3:31,delete:1:2,rename:2:5,datetime:1:6,seek:9:1,open:1:4"));
  // Faults outlive the call that added them, so they are removed before another test can meet
  // them.
  dos::dosClearFaults();
}

}  // namespace
