/*
 * Pins the exact bytes the JSON writer produces, since the expected texts are compared whole.
 * Values are built with JsonValue and turned into text by write_json; json_double is also tested
 * directly for number formatting. Key order, spacing, number form and escaping are all fixed, so
 * equal values give equal text.
 */
#include "mrvd/app/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mrvd::json_double;
using mrvd::JsonValue;
using mrvd::write_json;

// Bytes decide, not letters: "Z" (0x5A) comes before "a" (0x61), and the key starting with 0xC3
// comes last.
TEST(JsonWriter, ObjectKeysComeOutInByteOrderWhateverTheFillOrder) {
  JsonValue v = JsonValue::object();
  v.set("threads", std::uint64_t{8});
  v.set("event", "status");
  v.set("Zeta", nullptr);
  v.set("\xc3\xa9", true);  // a non-ASCII key sorts after every ASCII one
  v.set("algorithm", "randomx");
  v.set("blocks_found", std::uint64_t{0});
  EXPECT_EQ(write_json(v),
            "{\"Zeta\":null,\"algorithm\":\"randomx\",\"blocks_found\":0,\"event\":\"status\",\"threads\":8,"
            "\"\xc3\xa9\":true}");
}

TEST(JsonWriter, NestedValuesAreCompact) {
  JsonValue inner = JsonValue::object();
  // set and push return the value they changed, which is what lets the calls be chained.
  inner.set("b", false).set("a", JsonValue::array().push(1).push("x").push(nullptr));
  JsonValue outer = JsonValue::array();
  outer.push(std::move(inner)).push(JsonValue::object()).push(JsonValue::array());
  EXPECT_EQ(write_json(outer), "[{\"a\":[1,\"x\",null],\"b\":false},{},[]]");
}

TEST(JsonWriter, IntegersArePlainDecimal) {
  // The largest 64-bit value has no exact double, so this fails if integers ever pass through one.
  EXPECT_EQ(write_json(JsonValue(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write_json(JsonValue(std::int64_t{-42})), "-42");
  EXPECT_EQ(write_json(JsonValue(std::uint64_t{0})), "0");
}

TEST(JsonWriter, DoublesAreShortestRoundTripWithFixedRules) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation holds from 0.00001 up to below 1e16, with ".0" added to whole numbers; outside
  // that range an exponent is used, as in 1e-6 and 1e16. A float widened to double shows the
  // digits of the double, so 65.3f isn't "65.3". Negative zero keeps its sign.
  const Case cases[] = {
      {65.0, "65.0"},
      {static_cast<double>(65.3f), "65.30000305175781"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {0.00012345, "0.00012345"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {-2.5e-300, "-2.5e-300"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_double(c.value), c.text) << c.text;
  }
}

// JSON has no infinity or NaN, so null stands in for them, both directly and through write_json.
TEST(JsonWriter, NonFiniteDoublesAreNull) {
  EXPECT_EQ(json_double(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_double(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json_double(std::nan("")), "null");
  EXPECT_EQ(write_json(JsonValue(std::nan(""))), "null");
}

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControls) {
  // The NUL is appended separately because a string built from a literal ends at its first NUL.
  // Byte 0x7F comes out unescaped.
  EXPECT_EQ(write_json(JsonValue(std::string("a\"b\\c\n\t\r\b\f\x01\x1f\x7f") + std::string(1, '\0'))),
            "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\\u0000\"");
  EXPECT_EQ(write_json(JsonValue("GPU \xe2\x80\xa6 caf\xc3\xa9")), "\"GPU \xe2\x80\xa6 caf\xc3\xa9\"");
}

}  // namespace
