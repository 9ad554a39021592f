/*
 * Builds JSON values in memory and writes them out as compact text. Callers grow a value with set
 * and push, then write_json walks it recursively and appends every part to one shared string.
 * Numbers and strings go through the append functions, which can also be used without a JsonValue.
 */
#include "mrvd/app/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mrvd {
namespace {

template <typename I>
void append_integer(std::string& out, I n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

// A null value turns into an object on first use, and a repeated key replaces the earlier value.
// On a value of another kind std::get throws std::bad_variant_access. Returning the object itself
// lets calls be chained.
JsonValue& JsonValue::set(std::string key, JsonValue value) {
  if (is_null()) value_ = Object{};
  auto& object = std::get<Object>(value_);
  object.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  if (is_null()) value_ = Array{};
  std::get<Array>(value_).push_back(std::move(value));
  return *this;
}

void JsonValue::write_to(std::string& out) const {
  struct Writer {
    std::string& out;
    void operator()(std::monostate) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::uint64_t n) const { append_integer(out, n); }
    void operator()(std::int64_t n) const { append_integer(out, n); }
    void operator()(double d) const { append_json_double(out, d); }
    void operator()(const std::string& s) const { append_json_string(out, s); }
    void operator()(const Object& object) const {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : object) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        value.write_to(out);
      }
      out += '}';
    }
    void operator()(const Array& array) const {
      out += '[';
      bool first = true;
      for (const auto& value : array) {
        if (!first) out += ',';
        first = false;
        value.write_to(out);
      }
      out += ']';
    }
  };
  std::visit(Writer{out}, value_);
}

std::string write_json(const JsonValue& value) {
  std::string out;
  value.write_to(out);
  return out;
}

// JSON has no NaN or infinity, so both become null. Every finite value keeps a decimal point or an
// exponent, so a reader can tell it from an integer: 3 is written as 3.0.
void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, then laid out by hand.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  // Splits the text into bare digits and a power of ten: 1234.5 arrives as 1.2345e+03 and gives
  // digits 12345 and exponent 3.
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e_pos; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  // Very small and very large values stay in scientific form, without a plus sign or padding: 1e16
  // and 2.5e-7.
  if (exponent < -5 || exponent > 15) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    char ebuf[8];
    const auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exponent);
    out.append(ebuf, er.ptr);
    return;
  }
  // For 0.000015 the digits are 15 and the exponent -5, so four zeros follow the point before the
  // digits.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // With exponent 3, four digits belong before the point: 12345 is split into 1234.5, while 15 is
  // padded to 1500.0.
  const int int_digits = exponent + 1;
  if (n <= int_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(int_digits - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(int_digits));
    out += '.';
    out.append(digits, static_cast<std::size_t>(int_digits), std::string::npos);
  }
}

std::string json_double(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and pass for control
    // characters. As unsigned they reach the last branch, and UTF-8 text is copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace mrvd
