#pragma once
#include "package/update_choices.h"

// Run flags, set once by start-up from the command line.
extern int forceUpdate;    // /F
extern int autoFormat;     // /A
extern int ignorePower;    // /P
extern int comPortFound;   // port the instrument was found on, 0 for none
extern int forcedPort;     // /1../4, /C<n>
extern int formatDriveA;   // /D answered DRIVEA
extern int formatDriveB;   // /D answered DRIVEB
extern int listOnly;       // /L: list and check, change nothing
extern int verifyAfter;    // /V: list the instrument again after its restart

// The choices the update and its listings take, from the flags above.
UpdateChoices RunUpdateChoices();
