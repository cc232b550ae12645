// Extraction of one member: the output path, the overwrite question, the output file, the
// streaming loop through InputBuffer, a decoder and OutputBuffer, the CRC-16 check and the
// date and time. The member's data is written to a temporary file beside the target, which
// replaces the target only when the CRC matched, so a failed member never destroys an old file.
#pragma once

#include <cstdint>

#include "extractor_state.h"

// The output file in hand: written through handle under temporaryPath, renamed to its real
// name once complete.
struct OutputFile {
  uint16_t handle;
  char temporaryPath[outputPathSize + 96];
};

// Extracts the current member (header in the reader's buffer, headerHandle on its data).
void extractMember(const char* targetDirectory);

// 1 when name and (under /P) the stored path keep the output file inside targetDir: no ".."
// component, no drive letter or colon, no leading "\" or "/".
int staysInTargetDirectory(const char* path);

// 1 when the name is a DOS device's (CON, NUL, AUX, PRN, COM1 to COM4, LPT1 to LPT3, CLOCK$),
// in either case and with or without an extension: DOS would write such a member onto the
// device, and on this host it would be a file no DOS program can open.
int isDosDeviceName(const char* name);

// Checks the target, creates the temporary file beside it (making missing directories along
// outputPath); 1 with the file open, 0 after the failure has been reported.
int createOutputFile(const char* outputPath, OutputFile* file);

// 1 for the methods the extractor decodes: stored, 10 and 11.
int isSupportedMethod(uint8_t method);

// Where the streaming loop hands the produced bytes, buffer by buffer.
struct MemberSink {
  // 0 or an error code (101 for a write that stored fewer bytes than asked); nullptr writes
  // nothing, for a test of the data alone.
  uint16_t (*write)(const uint8_t* bytes, uint16_t count, void* context);
  // Told the count of bytes produced so far after every chunk or decoder call; may be nullptr.
  void (*progress)(uint32_t bytesOut, void* context);
  void* context;
};

// A member's data as the loop reads it.
struct MemberData {
  uint16_t handle;  // stands on the member's first data byte
  uint8_t method;   // one that isSupportedMethod accepts
  uint32_t compressedSize;
  uint16_t crc;
};

enum StreamOutcome : uint8_t {
  streamComplete = 0,     // every byte handed to the sink, the CRC-16 matched
  streamCrcMismatch = 1,  // decoded to its end with another CRC; the last bytes were kept back
  streamReadFailed = 2,   // the archive could not be read: errorCode is the DOS error
  streamWriteFailed = 3,  // the sink refused bytes: errorCode is its error
};

struct StreamResult {
  StreamOutcome outcome;
  uint8_t decodedToEnd;  // the data ran to its end and the CRC was compared
  uint16_t errorCode;
  uint16_t crc;  // of the bytes produced
  uint32_t bytesOut;
};

// The streaming loop of every program that decodes members: chunks of the member's data into
// InputBuffer, stored data straight to the sink, packed data through its decoder into
// OutputBuffer (offered 501 to 4096 bytes a call, handed to the sink once 500 or fewer are
// free), a call without progress ending the member, the CRC-16 over every produced byte.
StreamResult streamMember(const MemberData& member, const ExtractorBuffers& buffers,
                          const MemberSink& sink);

// The extractor's run of the loop for the current member: the bar, the output file, the CRC
// report. 1 when the member was completely written with a matching CRC (the caller prints
// "Finished. " once the file stands under its name).
int streamMemberData(const OutputFile& file);
