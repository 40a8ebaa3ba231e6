/*
 * Selects the shortened end-to-end pauses for every run built with this file.
 */
#include "tests/quick_updater/quick_pauses.h"

const RunPauses kRunPauses = e2e::kQuickPauses;
