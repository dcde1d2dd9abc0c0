// The Win32 API for the seam's Windows files (and only those), with the
// macros that would clash with the seam's own names undone.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// winbase.h names ReplaceFileA/W so; the seam's class has that name.
#undef ReplaceFile
