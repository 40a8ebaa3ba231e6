/*
 * Holds the run flags as globals set by start-up, and packs the three the update needs into
 * UpdateChoices.
 */
#include "app/run_flags.h"

int forceUpdate = 0;
int autoFormat = 0;
int ignorePower = 0;
int comPortFound = 0;
int forcedPort = 0;
int formatDriveA = 0;
int formatDriveB = 0;
int listOnly = 0;
int verifyAfter = 0;

UpdateChoices RunUpdateChoices() {
    UpdateChoices choices;
    choices.force = forceUpdate;
    choices.formatUnusable = autoFormat;
    choices.comPort = comPortFound;
    return choices;
}
