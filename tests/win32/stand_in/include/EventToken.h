// The SDK's header asks for the Windows SDK's EventToken.h; mingw-w64 ships
// the same declarations in lower case.
#pragma once
#include <eventtoken.h>
