#pragma once

#include "core/launch.h"

#include <QString>

namespace tovrin::runner {

// The first instance's road: the window with the application from `dataFolder` (empty: "data"
// beside the program), run until it is closed. 0 then; 1 when the application cannot start.
int runFirstInstance(const FirstInstanceStart& start, const QString& dataFolder = {});

}  // namespace tovrin::runner

// What the program calls after loading this library: runFirstInstance with the "data" folder.
extern "C" __attribute__((visibility("default"))) int tovrinRunFirstInstance(const tovrin::runner::FirstInstanceStart* start);
