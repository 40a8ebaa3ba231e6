#pragma once
// Shared inside the Windows layer only: the event a stop request sets, so a
// pause can wait on it and end at once (null before stop requests are
// installed, or when it could not be made).
#include <windows.h>

namespace platform::win32 {

HANDLE StopEvent();

}  // namespace platform::win32
