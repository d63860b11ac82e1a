#pragma once
// The WebView2 SDK's header includes the Windows SDK's EventToken.h, which
// mingw-w64 lacks: its one type, as the Windows SDK defines it.

#include <stdint.h>

typedef struct EventRegistrationToken {
  int64_t value;
} EventRegistrationToken;
