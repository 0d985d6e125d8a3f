#pragma once

// Which sweep takes a road in a CI run. Every road has an entry in every sweep that does not
// exempt it, but a CI run sweeps each road once: under one of its sweeps, picked from the road's
// name and TOVRIN_SWEEP_SEED, so that another seed sweeps it under another. The long job
// (TOVRIN_SWEEP_EVERY_POINT=1), TOVRIN_SWEEP_ONLY, TOVRIN_SWEEP_POINTS or TOVRIN_SWEEP_ALL=1
// take every road under every sweep.

#include "road_table.h"

namespace tovrin::roads {

bool sweptThisRun(const Road& road, Sweep sweep);

}  // namespace tovrin::roads
