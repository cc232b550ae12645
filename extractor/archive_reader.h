// The two readers of the archive behind the program image (its layout: archive_format.h).
//
// Both readers resynchronise after damage by searching byte by byte for the next marker and
// report the damage and the bytes skipped on the console.
#pragma once

#include <cstdint>

#include "archive_format.h"

// What a reader found.
enum ReadResult : int { readEnd = 0, readFound = 1 };

// The member number of the record buffer once the list has ended; no member counter equals it.
constexpr uint16_t endOfListMember = 0xFFFF;

// Fields of the current MemberHeader.
uint8_t memberMethod();
uint32_t memberCompressedSize();
uint16_t memberDate();
uint16_t memberTime();
uint16_t memberCrc();
uint32_t memberOriginalSize();
// The member's name, at most 12 characters, into a buffer of 13 bytes.
void memberName(char* name);

// Fields of the current TrailerRecord.
uint8_t trailerType();
uint16_t trailerMember();
uint32_t trailerLength();

// DOS function 42h from the current position by 0.
uint32_t currentPosition(uint16_t handle);
// Moves the file pointer to a position from the start of the file. Positions a 32-bit signed
// DOS offset cannot name lie beyond the end of any file this extractor reads: the pointer goes
// to the end of the file then, so that what follows reads nothing.
void moveTo(uint16_t handle, uint32_t position);
// Moves forward by a 32-bit unsigned distance (never backwards, whatever its top bit).
void moveForward(uint16_t handle, uint32_t distance);

void clearMemberHeader();
// 1 for a header that passes the checks (the end marker included), 0 for a damaged one.
int checkMemberHeader();
// readFound: a member header is in the buffer and headerHandle stands on its first data byte.
// readEnd: the end marker, the end of the file, or a DOS error that has been reported.
int readMemberHeader();
// readFound: a record of type 1 or 2 is in the buffer and recordHandle stands on its data.
// readEnd: the end of the list; the buffer's member field is then endOfListMember.
int readTrailerRecord();
