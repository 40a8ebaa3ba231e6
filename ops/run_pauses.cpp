/*
 * Sets the run's pauses to the instrument's full waits: 1500 ms after a speed change, 1000 ms
 * after an erase, 10000 ms after a reset.
 */
#include "ops/pauses.h"

const RunPauses kRunPauses = kInstrumentPauses;
