// ProcessPrng, the system's own source since Windows 10; BCryptGenRandom
// with the system's preferred generator where the export is missing.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "platform/random.h"

namespace orvanta::platform {
namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFunction process_prng() {
  static const ProcessPrngFunction function = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFunction{};
    return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return function;
}

}  // namespace

void random_bytes(std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (auto prng = process_prng(); prng != nullptr && prng(bytes.data(), bytes.size())) return;
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0) {
    return;
  }
  // Never hand out weak names.
  std::abort();
}

}  // namespace orvanta::platform
