#pragma once
// What the technician chose for this update on the command line, and where
// the instrument was found: set once by the run sequence and handed down as
// a value, so the listing after a restart can judge with its own choices.
struct UpdateChoices {
    int force = 0;           // /F: every row is due, whatever the instrument holds
    int formatUnusable = 0;  // /A: drives the new firmware reports unusable are formatted
    int comPort = 0;         // the serial port the instrument answered on; 0 over the network
};
