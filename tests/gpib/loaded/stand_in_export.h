#pragma once

// Exports of the stand-in driver libraries: C names, and the only symbols the
// library offers (the simulator linked into it stays private).
#ifdef _WIN32
#define STAND_IN_EXPORT extern "C" __declspec(dllexport)
#define STAND_IN_EXPORT_DATA __declspec(dllexport)
#else
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))
#define STAND_IN_EXPORT_DATA __attribute__((visibility("default")))
#endif
