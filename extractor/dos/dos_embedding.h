// Hooks for running code of the DOS programs inside another host process: tests and fuzzers
// (many runs in one process), and mkzantor's reading modes, which run the extractor's readers
// and walk. The DOS programs themselves never call these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// Function 3Dh for host tools: opens the file at a host path for reading, whatever its name
// holds (no drive, no code page 437 spelling), with dosOpenFile's results. No start-up needed.
uint16_t dosOpenHostFile(const char* hostPath, uint16_t* handle);

// One byte of standard input for host tools that read keys themselves: the byte, or -1 at the
// end of input (or, with a wait given, when nothing came within it).
int dosReadHostInputByte(int waitMs);

// Back to the state before start-up: every file handle closed, the arena and the environment
// block released, the console emptied (not written out), the disk transfer area and, in the
// test variant, every fault cleared. The hooks below stay as they are.
void dosResetForTests();

// Called by dosTerminate, after the console is written out, in place of ending the process. It
// may longjmp back into the test; should it return, the process ends as usual.
using TerminateHook = void (*)(uint8_t returnCode);
void dosSetTerminateHook(TerminateHook hook);

// Receives the console's bytes (raw DOS bytes) in place of standard output; nullptr restores it.
using ConsoleSink = void (*)(const uint8_t* bytes, size_t count, void* context);
void dosSetConsoleSink(ConsoleSink sink, void* context);

// Supplies the keys that function 01h reads (a byte, or -1 for the end of input) in place of
// standard input; nullptr restores it.
using KeySource = int (*)(void* context);
void dosSetKeySource(KeySource source, void* context);

}  // namespace dos
