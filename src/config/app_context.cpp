#include "config/app_context.h"

#include <brotli/decode.h>

namespace orvanta::config {

std::optional<std::vector<std::uint8_t>> AssetTable::get(const std::string& path) const {
  auto found = entries.find(path);
  if (found == entries.end()) return std::nullopt;
  const auto& stored = found->second;

  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  BrotliDecoderResult result;
  do {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AppContext generated_context() {
  AppContext context;
  auto& description = context.description;
  description.identity = {
      .product_name = "Orvanta",
      .version = "1.0.1",
      .identifier = ORVANTA_APP_IDENTIFIER,
  };
  WindowDescription main;
  main.label = "main";
  main.url = ORVANTA_WEB_ROOT;
  main.title = "Orvanta";
  main.width = 1366;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  main.devtools = true;
  description.windows.push_back(main);
  description.build.frontend_dist = "../dist-placeholder";
  description.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};
  description.packaging.external_bin = {"binaries/mpv"};
  description.plugins["deep-link"] = {{"desktop", {{"schemes", {"orvanta"}}}}};
  return context;
}

}  // namespace orvanta::config
