// Memory blocks and the program's own file: the sizing rule of InputBuffer and OutputBuffer,
// the field block that tells where the appended archive begins, and the opens of the file.
#pragma once

#include <cstdint>

#include "extractor_state.h"

// Paragraphs that always stay free, and the smallest buffer (1,024 bytes); the largest is the
// loop's (member_streaming.h).
constexpr uint16_t reserveParagraphs = 375;
constexpr uint16_t smallestBufferParagraphs = 64;

// The sizing rule: from a largest free block of largestFree paragraphs and the divisor, the
// paragraphs the buffer gets (a multiple of 32), or 0 when it would be too small.
uint16_t bufferParagraphs(uint16_t largestFree, uint16_t divisor);

// Takes a block by the sizing rule; size 0 means failure, reported as "Insufficient Memory".
uint16_t allocateBuffer(uint16_t divisor, BufferDescriptor* buffer);
// WorkArea, InputBuffer, OutputBuffer, in this order. 1 on success, 0 after the report.
int allocateBuffers();

// archiveStart from the field block, as the tool that built this file wrote it: the offset of
// the first member header, 0 when no archive is attached. (ownName is read by findOwnFile.)
// Run on behalf of a DOS program (dos::dosHostedArchiveStart), that program's archive start.
uint32_t archiveStart();
// The name under which the program file is opened: its full path from DOS 3 on, ownName before
// (the full path under every version when run on behalf of a DOS program).
const char* findOwnFile();
// One open for reading; the handle or -1 after the report.
int openForReading(const char* name);
