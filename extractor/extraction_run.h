// The extractor's main processing over its own state: the buffers, the program's own file and
// both passes of the walk (archive_walk.h), each member found extracted in turn.
#pragma once

struct DecoderTable;

// Takes the buffers, opens the program's own file twice, scans the archive and extracts its
// members into targetDirectory, through the given decoders. Its outcome is exitLevel.
void extractArchive(const char* targetDirectory, const DecoderTable& decoders);
