// The doctor's steps, in the order they run. Each reports what it found and
// names each problem with what to do about it.
#pragma once

#include <string>

#include "doctor/report.h"

// 1. The settings, read as the module reads them, with the module's own
// directory taken from `modulePath` (for the default device library).
void ReportSettings(Report &report, const std::string &modulePath);

// 2. The device library the settings name, loaded as the module loads it,
// and each device function's lookup. True when it stays loaded for step 3.
bool ReportDeviceLibrary(Report &report);

// 3. The devices, their applications, containers, data files and PIN retry
// counts, read without a PIN and without changing anything. The device
// library is unloaded at the end.
void ReportDevices(Report &report);

// 4. What the module shows on each slot, through its own function table;
// with a PIN (not null), logged in as the user.
void ReportModuleView(Report &report, const std::string &modulePath, const char *pin);
