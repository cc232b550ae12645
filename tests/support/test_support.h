// The DOS layer's test fixture under the name its tests have always included.
#pragma once

#include "dos_drive_fixture.h"
