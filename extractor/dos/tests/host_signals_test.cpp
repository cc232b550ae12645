/*
 * Checks, on live processes, that ending signals and raw terminal modes leave nothing behind:
 * cleanups run, held temporary files go, and the terminal gets its mode back. The code under test
 * changes signal actions for the whole process and may end it, so it runs in forked children. The
 * parent judges a child by its wait status and by what outlives it: the bytes in a pipe, the file
 * on disk, the mode of the pseudo-terminal. In the forwarding and raw-mode tests a failed check in
 * the child shows as an exit code.
 */
#include "host_signals.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_terminal.h"
#include "scratch_folder.h"

namespace {

int reportTo = -1;  // the pipe back to the test, in the child

// Handlers report with write because it may be called inside a signal handler; one byte a call
// keeps the pipe's order the order they ran in.
void reportA(int) { (void)!write(reportTo, "a", 1); }
void reportB(int) { (void)!write(reportTo, "b", 1); }
void foreignHandler(int) { (void)!write(reportTo, "f", 1); }
void divertedHandler(int) { (void)!write(reportTo, "d", 1); }

// Reads until end of file, which a pipe gives once no process holds its write end, so the caller
// must close its own copy first.
std::string drain(int descriptor) {
  std::string text;
  char buffer[64];
  ssize_t got;
  while ((got = read(descriptor, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

// In a child: how the signal was met before the guard, whether the file was released, and what
// came of raising the signal.
enum class Before { defaultAction, ignored, foreignHandler, diverted };

struct Case {
  const char* name;
  int signalNumber;
  Before before;
  bool released;
  bool endsBySignal;
  bool fileStays;
  const char* reported;  // what the cleanups and handlers wrote, in order
};

TEST(EndingSignals, CleanupsRunLastAddedFirstThenHeldFilesGoAndTheSignalEndsTheProgram) {
  // reportA is added before the guard and reportB after it, and adding reportA again changes
  // nothing; last added first then gives "ba".
  const Case cases[] = {
      {"interrupt", SIGINT, Before::defaultAction, false, true, false, "ba"},
      {"terminate", SIGTERM, Before::defaultAction, false, true, false, "ba"},
      {"hangUp", SIGHUP, Before::defaultAction, false, true, false, "ba"},
      {"quit", SIGQUIT, Before::defaultAction, false, true, false, "ba"},
      {"released", SIGTERM, Before::defaultAction, true, true, true, "ba"},
      {"ignoredStaysIgnored", SIGHUP, Before::ignored, false, false, true, ""},
      {"foreignHandlerStays", SIGTERM, Before::foreignHandler, false, false, true, "f"},
      {"divertedRunsInstead", SIGINT, Before::diverted, false, false, true, "d"},
  };
  const testSupport::ScratchFolder folder("host_signals");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.path() + "/ZT000001.TMP";
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    close(file);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[0]);
      reportTo = ends[1];
      const struct rlimit noCoreFile = {0, 0};  // SIGQUIT's default action writes none then
      setrlimit(RLIMIT_CORE, &noCoreFile);
      // Set before the guard, so that it finds the signal already ignored or handled and leaves it
      // so.
      if (c.before == Before::ignored) signal(c.signalNumber, SIG_IGN);
      if (c.before == Before::foreignHandler) signal(c.signalNumber, foreignHandler);
      host::addEndingCleanup(reportA);
      host::guardEndingSignals();
      host::addEndingCleanup(reportB);
      host::addEndingCleanup(reportA);  // once only
      if (c.before == Before::diverted) host::divertEndingSignal(c.signalNumber, divertedHandler);
      host::guardEndingSignals();  // leaves the diverted one diverted
      host::holdTemporaryFile(path.c_str());
      if (c.released) host::releaseTemporaryFile(path.c_str());
      raise(c.signalNumber);
      // Reached when the signal did not end the child; _exit skips exit handlers, so a file that
      // goes can only have gone through the signal's handling.
      _exit(0);
    }
    // With this copy open, drain would wait for ever even after the child ended.
    close(ends[1]);
    const std::string reported = drain(ends[0]);
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.endsBySignal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Release spares only the file: that case still reports "ba" and still ends by SIGTERM.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.fileStays);
    EXPECT_EQ(reported, c.reported);
    unlink(path.c_str());
  }
}

// A signal that comes while a child runs is passed on to it; the program ends by it afterwards.
TEST(EndingSignals, ForwardedToAChildAndNotedUntilItHasEnded) {
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    host::guardEndingSignals();
    host::ignoreEndingSignal(SIGINT);
    const pid_t child = fork();
    if (child == 0) {
      // The child inherits the guard's handlers and the ignored SIGINT; putting back the found
      // actions lets the forwarded SIGTERM end it in pause.
      host::restoreFoundSignals();
      pause();
      _exit(3);
    }
    host::forwardEndingSignalsTo(child);
    raise(SIGINT);  // ignored while the child runs
    raise(SIGTERM);
    int status = 0;
    // A handler that runs during the wait can make waitpid return -1, so it is called again.
    while (waitpid(child, &status, 0) < 0) {
    }
    host::forwardEndingSignalsTo(0);
    host::resumeEndingSignal(SIGINT);
    const int noted = host::takeForwardedSignal();
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM || noted != SIGTERM) _exit(1);
    // Taking the noted signal clears it, so a second call gives 0.
    if (host::takeForwardedSignal() != 0) _exit(2);
    raise(SIGINT);  // handled again
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

bool canonicalWithEcho(int descriptor) {
  struct termios mode;
  return tcgetattr(descriptor, &mode) == 0 && (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

// Each kind of raw mode on a pseudo-terminal, and the mode found again on every way out.
TEST(RawMode, EveryKindIsUndoneByLeavingByExitAndByAnEndingSignal) {
  struct Kind {
    host::RawMode mode;
    bool signalsFromKeys;
    bool outputProcessed;
  } kinds[] = {{host::RawMode::signalKeys, true, true},
               {host::RawMode::plainKeys, false, true},
               {host::RawMode::fullScreen, false, false}};
  enum class WayOut { leave, exit, signal };
  for (const Kind& kind : kinds) {
    for (const WayOut way : {WayOut::leave, WayOut::exit, WayOut::signal}) {
      SCOPED_TRACE(static_cast<int>(kind.mode) * 10 + static_cast<int>(way));
      int master = -1;
      const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (!canonicalWithEcho(0) || !host::enterRawMode(kind.mode)) _exit(10);
        struct termios raw;
        tcgetattr(0, &raw);
        const bool expected = (raw.c_lflag & (ICANON | ECHO)) == 0 && (raw.c_iflag & ICRNL) == 0 &&
                              ((raw.c_lflag & ISIG) != 0) == kind.signalsFromKeys &&
                              ((raw.c_oflag & OPOST) != 0) == kind.outputProcessed;
        if (!expected) _exit(11);
        if (way == WayOut::leave) {
          host::leaveRawMode();
          _exit(canonicalWithEcho(0) ? 0 : 12);
        }
        // Unlike _exit, exit runs exit handlers and static destructors, the only chance to put the
        // mode back here.
        if (way == WayOut::exit) exit(0);
        raise(SIGTERM);
        _exit(13);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (way == WayOut::signal) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      // The master end reports the same mode as the child's terminal, so it can be asked after the
      // child has ended, but before it is closed.
      EXPECT_TRUE(canonicalWithEcho(master));
      close(master);
    }
  }
}

}  // namespace
