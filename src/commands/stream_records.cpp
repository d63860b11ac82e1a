/*
 * Decodes the service's JSON reply bodies into ApiStreamResponse and ApiChannelResponse.
 * parse_whole parses the body once and refuses a leading byte order mark or a repeated top-level
 * field. read_fields turns the value into one json per expected field, by key for an object or by
 * position for an array. The decode functions then type-check those values into the records. A
 * field absent from an object stays a discarded json, which required_bool reports as missing and
 * optional_text reads as no value.
 */
#include "commands/stream_records.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/describe.h"
#include "json/reader.h"

namespace orvanta::commands::stream {
namespace {

using nlohmann::json;

// Index 0 is the required "ok". Indexes 1 to 6 fill url, mode, ext, error, error_title and
// error_message in this order, so this order must match the decoder's targets.
constexpr std::array<std::string_view, 7> STREAM_FIELDS = {
    "ok", "url", "mode", "ext", "error", "error_title", "error_message"};
constexpr std::array<std::string_view, 2> CHANNEL_FIELDS = {"url", "error"};

// One value per field, in field order; a discarded value marks a missing field.
using FieldValues = std::vector<json>;

// Raised by the key check inside the parser and caught right below it.
struct DuplicateField {
  std::string key;
};

Result<json> parse_whole(std::string_view body, std::span<const std::string_view> fields) {
  // The reader would skip a byte order mark; a reply must not start with one.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  // Field keys already met at the top level, for the duplicate check.
  std::vector<std::string> seen;
  auto check_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Keys of the top-level object arrive at depth 1; only fields may not repeat.
    if (event != json::parse_event_t::key || depth != 1) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    // Keys other than the fields are not tracked, so an unknown key may repeat.
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) return true;
    // Throwing stops the parser at once; the catch below turns the exception into the error text.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) throw DuplicateField{key};
    seen.push_back(key);
    return true;
  };
  try {
    return orvanta::json::parse_text(body, check_keys);
  } catch (const DuplicateField& duplicate) {
    return fail(fmt::format("duplicate field `{}`", duplicate.key));
  }
}

Result<FieldValues> read_fields(std::string_view body, std::string_view record,
                                std::span<const std::string_view> fields) {
  auto value = parse_whole(body, fields);
  if (!value) return fail(value.error());
  // Every slot starts as discarded, so a field the object lacks can be told apart from one given
  // as null.
  FieldValues values(fields.size(), json(json::value_t::discarded));
  if (value->is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto found = value->find(fields[i]); found != value->end()) values[i] = std::move(*found);
    }
    return values;
  }
  if (value->is_array()) {
    // An array must carry every field. For the channel reply, ["u", null] gives url "u" and no
    // error, while ["u"] fails with "invalid length 1, expected struct ApiChannelResponse with 2
    // elements".
    if (value->size() != fields.size()) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value->size(), record,
                              fields.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) values[i] = std::move((*value)[i]);
    return values;
  }
  // A number, string, boolean or null at the top level is neither form.
  return fail(orvanta::json::invalid_type(*value, fmt::format("struct {}", record)));
}

Result<std::optional<std::string>> optional_text(const json& value) {
  // A missing field and a null both read as absent.
  if (value.is_discarded() || value.is_null()) return std::nullopt;
  if (!value.is_string()) return fail(orvanta::json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> required_bool(const json& value, std::string_view key) {
  if (value.is_discarded()) return fail(fmt::format("missing field `{}`", key));
  if (!value.is_boolean()) return fail(orvanta::json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// Fills each optional text field in turn; the first wrong one is the error.
Result<void> fill_texts(const FieldValues& values, std::size_t first,
                        std::span<std::optional<std::string>* const> targets) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto text = optional_text(values[first + i]);
    if (!text) return fail(text.error());
    *targets[i] = std::move(*text);
  }
  return {};
}

}  // namespace

Result<ApiStreamResponse> decode_stream_response(std::string_view body) {
  auto values = read_fields(body, "ApiStreamResponse", STREAM_FIELDS);
  if (!values) return fail(values.error());
  ApiStreamResponse reply;
  // "ok" must be a boolean, so an object without it fails with "missing field `ok`".
  auto ok = required_bool((*values)[0], STREAM_FIELDS[0]);
  if (!ok) return fail(ok.error());
  reply.ok = *ok;
  std::array<std::optional<std::string>*, 6> texts = {&reply.url,   &reply.mode,        &reply.ext,
                                                       &reply.error, &reply.error_title, &reply.error_message};
  // Starts at index 1 because index 0 holds "ok".
  if (auto filled = fill_texts(*values, 1, texts); !filled) return fail(filled.error());
  return reply;
}

Result<ApiChannelResponse> decode_channel_response(std::string_view body) {
  auto values = read_fields(body, "ApiChannelResponse", CHANNEL_FIELDS);
  if (!values) return fail(values.error());
  ApiChannelResponse reply;
  std::array<std::optional<std::string>*, 2> texts = {&reply.url, &reply.error};
  if (auto filled = fill_texts(*values, 0, texts); !filled) return fail(filled.error());
  return reply;
}

}  // namespace orvanta::commands::stream
