// The current user's home directory on POSIX systems, for the default places
// of the module's trace and the software device's store: HOME when it is an
// absolute path, else the home directory of the user's password database
// entry (getpwuid_r), so that a process started without HOME (a service, a
// cron job, `env -i`) finds the same place. Needs nothing but the C library:
// the software device's store (softskf/store/) shares it.
#pragma once

#include <stddef.h>

// The home directory into `buffer` (`bufferSize` bytes); false, with an
// empty buffer, when neither source gives an absolute path that fits.
bool PlatformHomeDirectory(char *buffer, size_t bufferSize);
