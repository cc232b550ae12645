/*
 * Checks what the DOS console functions write, read and do to the terminal, from the outside
 * wherever a real descriptor is involved. One group of tests swaps descriptor 0 or 1 for a file or
 * pipe, or installs a sink, key source and terminate hook, and must put these back because they
 * belong to the whole process. The other group forks a child onto a pseudo-terminal and plays the
 * user from the master side. There the order matters: wait for the prompt, wait for the terminal
 * to leave canonical mode, and only then send a key.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos.h"
#include "dos_embedding.h"
#include "test_support.h"

namespace {

using dosTest::DriveFixture;

// The cast keeps bytes above 0x7F, such as 0xDB, in the range 0 to 255 where char is signed.
void writeText(const std::string& text) {
  for (const char c : text) dos::dosWriteCharacter(static_cast<uint8_t>(c));
}

// Runs body with standard output going into a file (not a terminal); returns what arrived.
template <typename Body>
std::string captureStandardOutput(Body body) {
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  const int saved = dup(1);
  dup2(fileno(file), 1);
  // The body has to flush the console itself: bytes still buffered when it returns would miss the
  // file.
  body();
  dup2(saved, 1);
  close(saved);
  std::string out;
  // Descriptor 1 was a duplicate of the file's descriptor and shared its offset, which now stands
  // after the output, so reading has to go back to the start.
  rewind(file);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  fclose(file);
  return out;
}

// The same through a pipe (for output that fits in the pipe's buffer).
template <typename Body>
std::string captureThroughPipe(Body body) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  const int saved = dup(1);
  dup2(pipeEnds[1], 1);
  // Descriptor 1 is now the sole write end. Were this one left open, the read loop below would
  // never see the end of the pipe and would block.
  close(pipeEnds[1]);
  body();
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(got));
  close(pipeEnds[0]);
  return out;
}

TEST_F(DriveFixture, ConsoleBytesReachAPipeUnchangedOnceWrittenOut) {
  setenv("LANG", "C.UTF-8", 1);
  // Shade and block glyphs, backspaces, a line end and high bytes: even under a UTF-8 locale none
  // of them may be translated when the output is no terminal.
  const std::string bytes = "Expanding \xB0\xB0\xDB\x08\x08\r\n\x80\xFF";
  const std::string out = captureThroughPipe([&] {
    writeText(bytes);
    dos::dosFlushConsole();
  });
  EXPECT_EQ(out, bytes);
  unsetenv("LANG");
}

TEST_F(DriveFixture, ConsoleBytesReachAFileUnchangedAndOnlyWhenWrittenOut) {
  setenv("LANG", "C.UTF-8", 1);
  const std::string bytes = "Expanding \xB0\xB0\xDB\x08\x08\r\n\x80\xFF";
  off_t beforeFlush = -1;
  const std::string out = captureStandardOutput([&] {
    writeText(bytes);
    uint16_t written;
    dos::dosWriteFile(1, "+handle", 7, &written);  // handle 1 is the same console
    EXPECT_EQ(written, 7);
    // The end offset of the file is its size, so 0 means that neither the characters nor the
    // handle write has arrived yet.
    beforeFlush = lseek(1, 0, SEEK_END);
    dos::dosFlushConsole();
  });
  EXPECT_EQ(beforeFlush, 0);  // buffered until written out
  EXPECT_EQ(out, bytes + "+handle");
  unsetenv("LANG");
}

TEST_F(DriveFixture, LargeOutputIsWrittenOutInOrder) {
  std::string expected;
  // The length is no multiple of 26 (the last letter is H). It goes to a file since 200000 bytes
  // exceed the usual 64 KiB of a Linux pipe, which nobody would empty while the body runs.
  for (int i = 0; i < 200000; ++i) expected += static_cast<char>('A' + i % 26);
  const std::string out = captureStandardOutput([&] {
    writeText(expected);
    dos::dosFlushConsole();
  });
  EXPECT_EQ(out, expected);
}

struct SinkRecord {
  std::string bytes;
};

// The context is the SinkRecord given to dosSetConsoleSink, so that record has to outlive the
// installed sink.
void recordInto(const uint8_t* bytes, size_t count, void* context) {
  static_cast<SinkRecord*>(context)->bytes.append(reinterpret_cast<const char*>(bytes), count);
}

TEST_F(DriveFixture, KeysFromAPipeAreEchoedAndTheEndOfInputIsMinusOne) {
  SinkRecord sink;
  dos::dosSetConsoleSink(recordInto, &sink);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], "xY", 2), 2);
  // With no write end left, the third read meets the end of input instead of waiting.
  close(pipeEnds[1]);
  const int saved = dup(0);
  dup2(pipeEnds[0], 0);
  close(pipeEnds[0]);
  writeText("Overwrite? [Y/N]:");
  const int first = dos::dosReadCharacterWithEcho();
  // Copied between the two reads, because the sink goes on growing with the second echo.
  const std::string afterFirst = sink.bytes;
  const int second = dos::dosReadCharacterWithEcho();
  const int third = dos::dosReadCharacterWithEcho();
  dup2(saved, 0);
  close(saved);
  // The sink is a local variable, so it is taken out before the function ends.
  dos::dosSetConsoleSink(nullptr, nullptr);
  EXPECT_EQ(first, 'x');
  EXPECT_EQ(second, 'Y');
  EXPECT_EQ(third, -1);
  EXPECT_EQ(afterFirst, "Overwrite? [Y/N]:x");   // the prompt was out before the key was read
  EXPECT_EQ(sink.bytes, "Overwrite? [Y/N]:xY");  // nothing echoed for the end of input
}

// The context points to the caller's string pointer, which moves on by one with each key. At the
// terminating zero it stays put, so "n" gives 'n' and from then on -1.
int scriptedKey(void* context) {
  auto* keys = static_cast<const char**>(context);
  return **keys ? *(*keys)++ : -1;
}

// At namespace scope because the hook is given the exit code but no context.
std::jmp_buf terminateJump;
int terminatedWith = -1;
void onTerminate(uint8_t code) {
  terminatedWith = code;
  // The jump keeps control from going back into dosTerminate. It runs no destructors, so nothing
  // that needs one may be alive between setjmp and this point.
  std::longjmp(terminateJump, 1);
}

TEST_F(DriveFixture, TestsCanSupplyKeysAndInterceptTerminate) {
  SinkRecord sink;
  const char* keys = "n";
  dos::dosSetConsoleSink(recordInto, &sink);
  dos::dosSetKeySource(scriptedKey, &keys);
  dos::dosSetTerminateHook(onTerminate);
  EXPECT_EQ(dos::dosReadCharacterWithEcho(), 'n');
  EXPECT_EQ(dos::dosReadCharacterWithEcho(), -1);
  terminatedWith = -1;
  // setjmp gives 0 at first and 1 after the jump, so the second time the block is skipped and the
  // checks follow.
  if (setjmp(terminateJump) == 0) {
    writeText("bye\r\n");
    dos::dosTerminate(7);
  }
  EXPECT_EQ(terminatedWith, 7);
  EXPECT_EQ(sink.bytes, "nbye\r\n");  // written out before the end
  dos::dosSetTerminateHook(nullptr);
  dos::dosSetKeySource(nullptr, nullptr);
  dos::dosSetConsoleSink(nullptr, nullptr);
}

// A child on a pseudo-terminal: runs body there; the parent sees the terminal's output.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  // All that was read so far. Nothing is removed, so a search also finds text that came with an
  // earlier read.
  std::string output;

  // Counts rounds of 10 ms, including those that brought data, so the limit is approximate: with
  // 5000 it gives up when the count reaches 5010, after 501 rounds.
  bool readUntil(const std::string& wanted, int timeoutMs = 5000) {
    for (int waited = 0; output.find(wanted) == std::string::npos; waited += 10) {
      if (waited > timeoutMs) return false;
      struct pollfd ready = {master, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(master, buffer, sizeof buffer);
      // On Linux the master reports an error rather than an end of file once the child's side is
      // closed, so both end the wait.
      if (got <= 0) return output.find(wanted) != std::string::npos;
      output.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  // Waits until the child has taken the terminal out of canonical mode.
  bool waitForKeyRead() {
    // 500 rounds of 10 ms, about five seconds. On Linux the master descriptor reports the settings
    // of the terminal the child sees.
    for (int i = 0; i < 500; ++i) {
      struct termios mode;
      if (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return true;
      usleep(10000);
    }
    return false;
  }

  // Collects the tail until 200 ms pass in silence or the child's side is closed.
  void drain() {
    char buffer[256];
    for (;;) {
      struct pollfd ready = {master, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) return;
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) return;
      output.append(buffer, static_cast<size_t>(got));
    }
  }
};

// The child ends in _exit, so it never returns into the test runner and flushes no stdio buffers;
// bodies therefore report with write. If forkpty fails, pid is -1, which callers have to check.
template <typename Body>
PtyChild startOnTerminal(Body body) {
  PtyChild child;
  child.pid = forkpty(&child.master, nullptr, nullptr, nullptr);
  if (child.pid == 0) {
    setenv("LANG", "C.UTF-8", 1);
    // LC_ALL and LC_CTYPE take precedence over LANG and could select another character set.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    body();
    _exit(0);
  }
  return child;
}

// False as well when the descriptor is no terminal.
bool canonicalWithEcho(int descriptor) {
  struct termios mode;
  return tcgetattr(descriptor, &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
         (mode.c_lflag & ECHO) != 0;
}

TEST_F(DriveFixture, OnATerminalGlyphsAreShownAndOneKeyIsReadWithoutEnter) {
  PtyChild child = startOnTerminal([] {
    writeText("[\xDB\xB0\xDC\xDF]\r\n?");
    const int key = dos::dosReadCharacterWithEcho();
    char report[64];
    int length =
        snprintf(report, sizeof report, "\r\nkey=%d restored=%d\r\n", key, canonicalWithEcho(0));
    ssize_t ignored = write(1, report, static_cast<size_t>(length));
    const int enter = dos::dosReadCharacterWithEcho();
    length = snprintf(report, sizeof report, "\r\nenter=%d\r\n", enter);
    ignored = write(1, report, static_cast<size_t>(length));
    (void)ignored;
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("?")) << child.output;
  // The terminal's own output processing makes "\r\n" of each line end; the glyphs are ours.
  EXPECT_NE(child.output.find("[\xE2\x96\x88\xE2\x96\x91\xE2\x96\x84\xE2\x96\x80]\r"),
            std::string::npos)
      << child.output;
  // A key sent earlier would be echoed by the terminal and held back until a line end.
  ASSERT_TRUE(child.waitForKeyRead());
  ASSERT_EQ(write(child.master, "y", 1), 1);                  // no Enter
  ASSERT_TRUE(child.readUntil("restored=")) << child.output;  // the first read is over
  ASSERT_TRUE(child.waitForKeyRead());
  ASSERT_EQ(write(child.master, "\r", 1), 1);  // Enter comes as CR, as on the PC
  EXPECT_TRUE(child.readUntil("enter=")) << child.output;
  // readUntil may return before the digits after "enter=" have come.
  child.drain();
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  close(child.master);
  // One "y": the key was echoed by the program, not also by the terminal.
  EXPECT_NE(child.output.find("?y\r"), std::string::npos) << child.output;
  EXPECT_EQ(child.output.find("yy"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("key=121 restored=1"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("enter=13"), std::string::npos) << child.output;
}

TEST_F(DriveFixture, CtrlCDuringAKeyReadRestoresTheTerminalAndEndsTheProgram) {
  PtyChild child = startOnTerminal([] {
    writeText("?");
    dos::dosReadCharacterWithEcho();
    const ssize_t ignored = write(1, "not reached", 11);
    (void)ignored;
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("?"));
  ASSERT_TRUE(child.waitForKeyRead());
  ASSERT_EQ(write(child.master, "\x03", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  child.drain();
  // The wait status has to show death by SIGINT, not an ordinary exit, so that a calling shell can
  // tell.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_NE(child.output.find("?^C\r"), std::string::npos) << child.output;
  EXPECT_EQ(child.output.find("not reached"), std::string::npos);
  // The settings outlive the child as long as the master is open, hence the close comes last.
  EXPECT_TRUE(canonicalWithEcho(child.master));
  close(child.master);
}

TEST_F(DriveFixture, AnIgnoredCtrlCStaysIgnoredDuringAKeyRead) {
  PtyChild child = startOnTerminal([] {
    signal(SIGINT, SIG_IGN);
    writeText("?");
    const int key = dos::dosReadCharacterWithEcho();
    char report[32];
    const int length = snprintf(report, sizeof report, "\r\nkey=%d\r\n", key);
    const ssize_t ignored = write(1, report, static_cast<size_t>(length));
    (void)ignored;
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("?"));
  ASSERT_TRUE(child.waitForKeyRead());
  ASSERT_EQ(write(child.master, "\x03", 1), 1);
  // Gives the Ctrl-C time to be handled by itself before the next key follows.
  usleep(100000);
  ASSERT_EQ(write(child.master, "n", 1), 1);
  EXPECT_TRUE(child.readUntil("key=")) << child.output;
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  child.drain();
  close(child.master);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  // 110 is 'n': the ignored Ctrl-C neither ended the read nor was delivered as a key.
  EXPECT_NE(child.output.find("key=110"), std::string::npos) << child.output;
  EXPECT_EQ(child.output.find("^C"), std::string::npos) << child.output;
}

// Ctrl-Z during a key read, under job control as a shell does it: the key read runs in a
// foreground process group of its own, its parent takes the terminal while it is stopped.
TEST_F(DriveFixture, CtrlZDuringAKeyReadGivesTheTerminalBackUntilTheProgramGoesOn) {
  PtyChild child = startOnTerminal([] {
    // Changing the foreground group from a background process raises SIGTTOU, which would stop
    // this process when it takes the terminal back.
    signal(SIGTTOU, SIG_IGN);
    const pid_t reader = fork();
    if (reader == 0) {
      // Parent and child both set the group, so it exists whichever runs first. The loop then
      // waits for the foreground, since a background read would stop the reader.
      setpgid(0, 0);
      while (tcgetpgrp(0) != getpid()) usleep(1000);
      writeText("?");
      const int key = dos::dosReadCharacterWithEcho();
      char report[32];
      const int length = snprintf(report, sizeof report, "\r\nkey=%d\r\n", key);
      const ssize_t ignored = write(1, report, static_cast<size_t>(length));
      (void)ignored;
      _exit(0);
    }
    setpgid(reader, reader);
    tcsetpgrp(0, reader);
    int status = 0;
    // WUNTRACED makes the wait return when the reader stops, not just when it ends.
    waitpid(reader, &status, WUNTRACED);
    tcsetpgrp(0, getpgrp());
    char report[64];
    int length = snprintf(report, sizeof report, "\r\nstopped=%d normal=%d\r\n",
                          WIFSTOPPED(status) ? 1 : 0, canonicalWithEcho(0) ? 1 : 0);
    ssize_t ignored = write(1, report, static_cast<size_t>(length));
    // The terminal is handed over before SIGCONT, so the reader is in the foreground when it
    // wakes.
    tcsetpgrp(0, reader);
    kill(-reader, SIGCONT);
    waitpid(reader, &status, 0);
    length = snprintf(report, sizeof report, "exited=%d\r\n", WIFEXITED(status) ? 1 : 0);
    ignored = write(1, report, static_cast<size_t>(length));
    (void)ignored;
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("?"));
  ASSERT_TRUE(child.waitForKeyRead());
  ASSERT_EQ(write(child.master, "\x1A", 1), 1);  // Ctrl-Z
  // Printed while the reader is stopped, so the next wait cannot mistake the mode of the first
  // half of the read for that of the second.
  ASSERT_TRUE(child.readUntil("normal=")) << child.output;
  ASSERT_TRUE(child.waitForKeyRead());  // continued: the key read's own mode again
  ASSERT_EQ(write(child.master, "k", 1), 1);
  EXPECT_TRUE(child.readUntil("exited=")) << child.output;
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  child.drain();
  close(child.master);
  EXPECT_NE(child.output.find("stopped=1 normal=1"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("key=107"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("exited=1"), std::string::npos) << child.output;
}

}  // namespace
