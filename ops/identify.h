#pragma once
#include "link/session.h"

struct FlashTypeRow {
    const char* identifier;
    const char* description;
    int blocks;
};
extern const FlashTypeRow FlashTypeTable[];
extern const int kFlashTypeCount;

int WhoAreYou(DeviceSession& session);
int IdentifyFlash(DeviceSession& session);
// Fills the identification fields from a reply text (the part of WhoAreYou
// that reads the instrument's words; kept apart so it can be exercised alone).
void ParseIdentification(DeviceSession& session, const char* replyText);
