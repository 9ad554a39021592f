#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mrvd {

// A JSON value built by the program for output (console JSON lines, API bodies).
// Objects keep their keys in a std::map, so they are always written in
// ascending byte order, whatever order they were filled in.
class JsonValue {
 public:
  using Object = std::map<std::string, JsonValue, std::less<>>;
  using Array = std::vector<JsonValue>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : value_(b) {}
  JsonValue(std::uint64_t n) : value_(n) {}
  JsonValue(std::uint32_t n) : value_(std::uint64_t{n}) {}
  JsonValue(std::int64_t n) : value_(n) {}
  JsonValue(int n) : value_(std::int64_t{n}) {}
  // A 64-bit float: not finite is written as null. Widen a 32-bit reading first.
  JsonValue(double d) : value_(d) {}
  JsonValue(std::string s) : value_(std::move(s)) {}
  JsonValue(std::string_view s) : value_(std::string(s)) {}
  JsonValue(const char* s) : value_(std::string(s)) {}
  JsonValue(Object o) : value_(std::move(o)) {}
  JsonValue(Array a) : value_(std::move(a)) {}
  // Avoid the silent pointer-to-bool conversion.
  template <typename T>
  JsonValue(const T*) = delete;

  [[nodiscard]] static JsonValue object() { return JsonValue(Object{}); }
  [[nodiscard]] static JsonValue array() { return JsonValue(Array{}); }

  // Sets `key` of an object value (a null value becomes an empty object first).
  JsonValue& set(std::string key, JsonValue value);
  // Appends to an array value (a null value becomes an empty array first).
  JsonValue& push(JsonValue value);

  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::monostate>(value_); }

  // Appends the compact JSON text of this value to `out`.
  void write_to(std::string& out) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Object, Array> value_;
};

// Compact JSON text of `value`: no blanks or newlines inside.
[[nodiscard]] std::string write_json(const JsonValue& value);

// The shortest decimal that reads back as `value`, in fixed notation (with
// ".0" after a whole number) for decimal exponents -5..15 and in exponent
// notation ("1e16", "1.5e-7") outside; "null" when it is not finite.
void append_json_double(std::string& out, double value);
[[nodiscard]] std::string json_double(double value);

// `text` as a JSON string, quotes included: quotation mark, reverse solidus
// and control characters escaped, everything else copied as UTF-8.
void append_json_string(std::string& out, std::string_view text);

}  // namespace mrvd
