// The extractor image that was built with this mkzantor, carried inside it, so that a copy of
// mkzantor anywhere still builds self-extracting files.
#pragma once

#include "archive_writer.h"

archive::Bytes embeddedImage();
