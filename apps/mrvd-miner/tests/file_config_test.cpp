/*
 * Checks how the text of a TOML settings file turns into a FileConfig with only the given keys
 * set, or into an error with a position. Most tests pass strings to deserialize_file_config, which
 * needs no files, and many compare the complete report: line, column, the quoted line, carets and
 * a description. The helpers dotted and report build keys and reports too long to write out. The
 * last tests use load_file_config on files in a temporary folder, where the path is put before the
 * message and failures to read come in as well.
 */
#include "mrvd/app/file_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "mrvd/testing/temp_folder.hpp"

namespace {

using mrvd::deserialize_file_config;
using mrvd::FileConfig;
using mrvd::FileThreads;
using mrvd::LogFormat;

// The end of each unknown-field message. A key added to the parser's list must be added here at
// the same place, or the reports that use this constant no longer match.
const std::string kExpectedKeys =
    "expected one of `address`, `network`, `rpc_url`, `rpc_allow_remote`, `rpc_token`, `datadir`, `threads`, "
    "`large_pages`, `pause_on_battery`, `max_temperature`, `log_format`, `api`, `api_token`, "
    "`api_allow_remote`";

TEST(FileConfig, EmptyOrCommentOnlyFileSetsNothing) {
  for (const char* text : {"", "# just a comment\n\n   \n# another\n"}) {
    const auto c = deserialize_file_config(text);
    ASSERT_TRUE(c.has_value()) << text;
    // This tests presence, not content: a text field holding an empty string would count as set
    // and fail here.
    EXPECT_FALSE(c->address || c->network || c->rpc_url || c->rpc_allow_remote || c->rpc_token ||
                 c->datadir || c->threads || c->large_pages || c->pause_on_battery || c->max_temperature ||
                 c->log_format || c->api || c->api_token || c->api_allow_remote);
  }
}

// Decoding neither trims nor interprets text: the address keeps its blanks, "Regtest" its capital
// letter, and " cores " stays a string. The keys come in a different order from the checks, since
// order in the file has no meaning.
TEST(FileConfig, EveryKeyDecodesUntouched) {
  const auto c = deserialize_file_config(
      "api_allow_remote = true\n"
      "address = \"  mrvd1x \"\n"
      "network = 'Regtest'\n"
      "rpc_url = \"\"\"http://h/\"\"\"\n"
      "rpc_allow_remote = false\n"
      "rpc_token = \"\"\n"
      "datadir = \"/data/node\"\n"
      "threads = \" cores \"\n"
      "large_pages = false\n"
      "pause_on_battery = true\n"
      "max_temperature = 80\n"
      "log_format = \"json\"\n"
      "api = \"127.0.0.1:4068\"\n"
      "api_token = \"tok\"\n");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->address, "  mrvd1x ");
  EXPECT_EQ(c->network, "Regtest");
  EXPECT_EQ(c->rpc_url, "http://h/");
  EXPECT_EQ(c->rpc_allow_remote, false);
  // An empty string in the file is a value that was given, so the field is present.
  EXPECT_EQ(c->rpc_token, "");
  EXPECT_EQ(c->datadir, std::filesystem::path("/data/node"));
  EXPECT_EQ(c->threads, (FileThreads{std::string(" cores ")}));
  EXPECT_EQ(c->large_pages, false);
  EXPECT_EQ(c->pause_on_battery, true);
  // The file has the integer 80, which is accepted where a float is expected. The reverse does not
  // hold: "threads = 2.5" is refused in RefusalsArePositionedReports.
  EXPECT_EQ(c->max_temperature, 80.0f);
  EXPECT_EQ(c->log_format, LogFormat::Json);
  EXPECT_EQ(c->api, "127.0.0.1:4068");
  EXPECT_EQ(c->api_token, "tok");
  EXPECT_EQ(c->api_allow_remote, true);
}

TEST(FileConfig, ThreadsAndTemperatureForms) {
  EXPECT_EQ(deserialize_file_config("threads = 4")->threads, (FileThreads{std::uint64_t{4}}));
  // Zero is decoded as it stands, not refused and not treated as absent.
  EXPECT_EQ(deserialize_file_config("threads = 0")->threads, (FileThreads{std::uint64_t{0}}));
  EXPECT_EQ(deserialize_file_config("max_temperature = 65.5")->max_temperature, 65.5f);
  EXPECT_TRUE(std::isnan(*deserialize_file_config("max_temperature = nan")->max_temperature));
  // 1e300 fits a double but not a float, so it becomes infinity and is not an error. The command
  // line treats "1e39" in the same way.
  EXPECT_EQ(*deserialize_file_config("max_temperature = 1e300")->max_temperature, HUGE_VALF);
  EXPECT_EQ(*deserialize_file_config("max_temperature = -inf")->max_temperature, -HUGE_VALF);
}

TEST(FileConfig, LogFormatFileForms) {
  struct Case {
    const char* text;
    LogFormat format;
  };
  // The format is either a plain name or a table whose single key is the name and whose value is
  // an empty table or array. A header such as "[log_format.json]" builds the same nested empty
  // table as the inline form.
  const Case cases[] = {
      {"log_format = \"text\"", LogFormat::Text},      {"log_format = { json = {} }", LogFormat::Json},
      {"log_format = { text = [] }", LogFormat::Text}, {"[log_format]\ntext = []\n", LogFormat::Text},
      {"[log_format.json]\n", LogFormat::Json},
  };
  for (const auto& c : cases) {
    const auto r = deserialize_file_config(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << "\n" << r.error().message();
    EXPECT_EQ(r->log_format, c.format) << c.text;
  }
}

// The positioned report of the first problem, byte for byte.
TEST(FileConfig, RefusalsArePositionedReports) {
  struct Case {
    const char* text;
    std::string report;
  };
  // A wrong value is marked at the value, an unknown key at the key. In the "80" case the key
  // takes 15 characters and " = " three, so the value starts in column 19, and four carets cover
  // its quotes too. For "api.x" only "api" is marked, but for the header "[api]" the brackets are
  // included. The accented value of the last case has five characters but seven bytes, hence seven
  // carets.
  const Case cases[] = {
      {"network = \"regtest\"\nAddress = \"x\"\n",
       "TOML parse error at line 2, column 1\n  |\n2 | Address = \"x\"\n  | ^^^^^^^\nunknown field "
       "`Address`, " +
           kExpectedKeys + "\n"},
      {"max_temperature = \"80\"\n",
       "TOML parse error at line 1, column 19\n  |\n1 | max_temperature = \"80\"\n  |                   "
       "^^^^\n"
       "invalid type: string \"80\", expected f32\n"},
      {"large_pages = \"false\"",
       "TOML parse error at line 1, column 15\n  |\n1 | large_pages = \"false\"\n"
       "  |               ^^^^^^^\ninvalid type: string \"false\", expected a boolean\n"},
      {"large_pages = 0",
       "TOML parse error at line 1, column 15\n  |\n1 | large_pages = 0\n  |               ^\n"
       "invalid type: integer `0`, expected a boolean\n"},
      {"datadir = true",
       "TOML parse error at line 1, column 11\n  |\n1 | datadir = true\n  |           ^^^^\n"
       "invalid type: boolean `true`, expected path string\n"},
      {"address = 2.5",
       "TOML parse error at line 1, column 11\n  |\n1 | address = 2.5\n  |           ^^^\n"
       "invalid type: floating point `2.5`, expected a string\n"},
      {"api = [1]",
       "TOML parse error at line 1, column 7\n  |\n1 | api = [1]\n  |       ^^^\n"
       "invalid type: sequence, expected a string\n"},
      {"\n[api]\nx = 1\n",
       "TOML parse error at line 2, column 1\n  |\n2 | [api]\n  | ^^^^^\n"
       "invalid type: map, expected a string\n"},
      {"api.x = 1",
       "TOML parse error at line 1, column 1\n  |\n1 | api.x = 1\n  | ^^^\n"
       "invalid type: map, expected a string\n"},
      {"threads = -1",
       "TOML parse error at line 1, column 11\n  |\n1 | threads = -1\n  |           ^^\n"
       "data did not match any variant of untagged enum FileThreads\n"},
      {"threads = 2.5",
       "TOML parse error at line 1, column 11\n  |\n1 | threads = 2.5\n  |           ^^^\n"
       "data did not match any variant of untagged enum FileThreads\n"},
      {"threads = true",
       "TOML parse error at line 1, column 11\n  |\n1 | threads = true\n  |           ^^^^\n"
       "data did not match any variant of untagged enum FileThreads\n"},
      {"threads = [4]",
       "TOML parse error at line 1, column 11\n  |\n1 | threads = [4]\n  |           ^^^\n"
       "data did not match any variant of untagged enum FileThreads\n"},
      // A wrong value before an undeclared key is the one reported.
      {"large_pages = 1\nbogus = 2\n",
       "TOML parse error at line 1, column 15\n  |\n1 | large_pages = 1\n"
       "  |               ^\ninvalid type: integer `1`, expected a boolean\n"},
      // Columns count characters; carets count the value's bytes.
      {"address = \"\xc3\xa9\" \nnetwork = 1",
       "TOML parse error at line 2, column 11\n  |\n2 | network = 1\n"
       "  |           ^\ninvalid type: integer `1`, expected a string\n"},
      // A byte-order mark starts the text, not its first line.
      {"\xef\xbb\xbf"
       "bogus = 1\n",
       "TOML parse error at line 1, column 1\n  |\n1 | bogus = 1\n  | ^^^^^\nunknown field `bogus`, " +
           kExpectedKeys + "\n"},
      {"\xef\xbb\xbf"
       "api = \"\xc3\xa9\" \nnetwork = 1",
       "TOML parse error at line 2, column 11\n  |\n2 | network = 1\n"
       "  |           ^\ninvalid type: integer `1`, expected a string\n"},
      {"\xef\xbb\xbf"
       "rpc_url = true\n",
       "TOML parse error at line 1, column 11\n  |\n1 | rpc_url = true\n  |           ^^^^\n"
       "invalid type: boolean `true`, expected a string\n"},
      {"api_allow_remote = \"\xc3\xa9t\xc3\xa9\"",
       "TOML parse error at line 1, column 20\n  |\n1 | api_allow_remote = \"\xc3\xa9t\xc3\xa9\"\n"
       "  |                    ^^^^^^^\ninvalid type: string \"\xc3\xa9t\xc3\xa9\", expected a boolean\n"},
  };
  for (const auto& c : cases) {
    const auto r = deserialize_file_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // The report ends with a line break even when the text has none after its last line.
    EXPECT_EQ(r.error().message(), c.report) << c.text;
  }
}

TEST(FileConfig, LogFormatRefusals) {
  struct Case {
    const char* text;
    const char* description;
  };
  // Each case breaks one demand: a string or a table, exactly one key, a known name, and an empty
  // table or array as its value. A bare "[[log_format.json]]" header already adds one empty table
  // to the array, so the array is no longer empty even with nothing below it.
  const Case cases[] = {
      {"log_format = \"JSON\"", "unknown variant `JSON`, expected `text` or `json`"},
      {"log_format = {}", "wanted exactly 1 element, found 0 elements"},
      {"log_format = { text = {}, json = {} }", "wanted exactly 1 element, more than 1 element"},
      {"log_format = { xml = {} }", "unknown variant `xml`, expected `text` or `json`"},
      {"log_format = { json = 1 }", "expected table, found integer"},
      {"log_format = { json = \"x\" }", "expected table, found string"},
      {"log_format = { json = 1.5 }", "expected table, found float"},
      {"log_format = { json = true }", "expected table, found boolean"},
      {"log_format = { json = 1979-05-27 }", "expected table, found datetime"},
      {"log_format = { json = { a = 1 } }", "expected empty table"},
      {"log_format = { json = [1] }", "expected empty table"},
      {"[[log_format.json]]\na = 1\n", "expected empty array"},
      {"[[log_format.json]]\n", "expected empty array"},
      // An inline array is an array even when it holds tables.
      {"log_format = { json = [{}] }", "expected empty table"},
      {"log_format = { json = [{ a = 1 }, {}] }", "expected empty table"},
      {"log_format = 1", "wanted string or table"},
      {"log_format = [\"json\"]", "wanted string or table"},
  };
  for (const auto& c : cases) {
    const auto r = deserialize_file_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Only the description is compared here, so these cases say nothing about positions.
    EXPECT_EQ(r.error().description, c.description) << c.text;
  }
}

TEST(FileConfig, SyntaxErrorsComeFromTheReaderWithTheirPosition) {
  // A repeated key is an error of TOML itself, found by the reader before any setting is decoded.
  // The reader's wording and exact column are left open; the line is fixed at 2, where the second
  // "address" stands.
  const auto r = deserialize_file_config("address = \"a\"\naddress = \"b\"\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_TRUE(r.error().message().starts_with("TOML parse error at line 2, column"));
}

// The reader names a point, not a stretch: one caret there, however much of
// the line follows.
TEST(FileConfig, SyntaxErrorReportsMarkOnePoint) {
  struct Case {
    const char* text;
    std::string report;
  };
  // In the last case the line has 13 characters, and the string is broken by the line break after
  // them, so the point is column 14, just past the visible text. The accented letter gets one
  // caret although it takes two bytes, unlike the marked values in RefusalsArePositionedReports.
  const Case cases[] = {
      {"network = 1 = 2 # note\n",
       "TOML parse error at line 1, column 13\n  |\n1 | network = 1 = 2 # note\n  |             ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw '='\n"},
      {"\xc3\xa9 = 1\n",
       "TOML parse error at line 1, column 1\n  |\n1 | \xc3\xa9 = 1\n  | ^\n"
       "Error while parsing root table: expected keys, tables, whitespace or comments, saw '\xc3\xa9'\n"},
      {"[a]\n[a]\nx = 1\n",
       "TOML parse error at line 2, column 1\n  |\n2 | [a]\n  | ^\n"
       "Error while parsing table header: cannot redefine existing table 'a'\n"},
      {"address = \"ab\n",
       "TOML parse error at line 1, column 14\n  |\n1 | address = \"ab\n  |              ^\n"
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
       "prohibited\n"},
  };
  for (const auto& c : cases) {
    const auto r = deserialize_file_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.report) << c.text;
  }
}

// Parts of one key joined by dots: "a.a.a" for 3.
std::string dotted(std::size_t parts, std::string_view part = "a") {
  // The first part is placed before the loop, which then adds a dot and a part for each further
  // one. One-letter parts give 2n - 1 characters, so 65 parts make 129. Asking for 0 parts still
  // returns one.
  std::string key(part);
  for (std::size_t i = 1; i < parts; ++i) key += "." + std::string(part);
  return key;
}

// Builds the expected report for one marked stretch. line_text is the quoted line without its line
// break, and column counts from 1.
std::string report(std::size_t line, std::size_t column, const std::string& line_text, std::size_t carets,
                   const std::string& description) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size() + 1, ' ');
  // The quoted text starts one blank after its bar, so putting as many blanks as the column number
  // before the carets lines them up: one blank for column 1.
  return "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n" + gutter + "|\n" +
         number + " | " + line_text + "\n" + gutter + "|" + std::string(column, ' ') +
         std::string(carets, '^') + "\n" + description + "\n";
}

// A key of tens of thousands of parts would take the reader as deep into its
// stack; such a file is refused before the reader sees it, positioned on the key.
TEST(FileConfig, KeysOfTooManyPartsAreRefusedBeforeTheReader) {
  const std::string too_deep = "key with more than 64 dotted parts";
  // 65 is the smallest number of parts that is refused; 64 are tried further down.
  const std::string key65 = dotted(65);
  // The quoted "a.b" is a single part despite its dot, and 'c' is another, so with 63 more the key
  // has exactly 65. Blanks around a dot belong to the key's marked stretch.
  const std::string quoted65 = "\"a.b\" . 'c' ." + dotted(63, "\"d\"");
  struct Case {
    std::string name;
    std::string text;
    std::string report;
  };
  // The carets cover the whole key, quotes and inner blanks included. "log_format = { " has 15
  // characters, so the key after it starts in column 16. With the accented string in front it
  // starts in column 25, where counting bytes would give 26. A byte-order mark takes no column and
  // is missing from the quoted line.
  const std::vector<Case> cases = {
      {"a 60,000-part header", "[" + dotted(60'000) + "]\n",
       report(1, 2, "[" + dotted(60'000) + "]", dotted(60'000).size(), too_deep)},
      {"a 60,000-part dotted key", dotted(60'000) + " = 1\n",
       report(1, 1, dotted(60'000) + " = 1", dotted(60'000).size(), too_deep)},
      {"65 parts after other lines", "network = \"regtest\"\n\n  " + key65 + " = 1\n",
       report(3, 3, "  " + key65 + " = 1", key65.size(), too_deep)},
      {"an array-of-tables header", "[[" + key65 + "]]\n",
       report(1, 3, "[[" + key65 + "]]", key65.size(), too_deep)},
      {"quoted parts and blanks around the dots", quoted65 + " = 1",
       report(1, 1, quoted65 + " = 1", quoted65.size(), too_deep)},
      {"inside an inline table", "log_format = { " + key65 + " = {} }",
       report(1, 16, "log_format = { " + key65 + " = {} }", key65.size(), too_deep)},
      {"columns count characters", "log_format = { x = \"\xc3\xa9\", " + key65 + " = {} }",
       report(1, 25, "log_format = { x = \"\xc3\xa9\", " + key65 + " = {} }", key65.size(), too_deep)},
      {"after a byte-order mark", "\xef\xbb\xbf" + key65 + " = 1",
       report(1, 1, key65 + " = 1", key65.size(), too_deep)},
      // A backslash in a literal string escapes nothing: the string ends there.
      {"after a multi-line literal string ending in a backslash",
       "rpc_token = '''x\\'''\n" + key65 + " = 1\n", report(2, 1, key65 + " = 1", key65.size(), too_deep)},
      {"after a literal string ending in a backslash", "log_format = { x = 'x\\', " + key65 + " = {} }",
       report(1, 26, "log_format = { x = 'x\\', " + key65 + " = {} }", key65.size(), too_deep)},
  };
  for (const auto& c : cases) {
    const auto r = deserialize_file_config(c.text);
    // The name is printed and not the text, which can run to more than 100,000 characters.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.report) << c.name;
  }

  // 64 parts reach the reader, whose checks then refuse the key.
  const auto at_limit = deserialize_file_config(dotted(64, "api") + " = 1\n");
  ASSERT_FALSE(at_limit.has_value());
  // This is the same refusal as for "api.x = 1", which shows that the key got past the limit on
  // parts and failed only because "api" wants a string.
  EXPECT_EQ(at_limit.error().description, "invalid type: map, expected a string");
  // Dots in strings, comments and numbers are not parts of a key.
  const std::string many_dots(200, '.');
  // Each run of 200 dots is far beyond the limit, so a scan that lost track of where a string
  // begins or ends would refuse this text.
  std::string text = "address = \"" + many_dots + "\"\n";
  text += "network = '" + many_dots + "'\n";
  // An escaped quote before two more does not end a multi-line string.
  text += "rpc_url = \"\"\"\n" + many_dots + "\n\\\"\"\" " + many_dots + "\"\"\"\n";
  text += "rpc_token = '''\n" + many_dots + "\n'''\n";
  // The key-like text in the comment has 100 parts and would be refused if comments were scanned
  // for keys.
  text += "# " + dotted(100) + "\n";
  // The dot in 80.5 belongs to a number, and the comment follows a value on the same line, so the
  // scan has to notice the comment there as well.
  text += "max_temperature = 80.5 # " + dotted(100) + "\n";
  const auto accepted = deserialize_file_config(text);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(accepted->address, many_dots);
  // TOML drops a line break directly after the opening quotes but keeps the one before the closing
  // quotes, so exactly one remains, at the end.
  EXPECT_EQ(accepted->rpc_token, many_dots + "\n");
  EXPECT_EQ(accepted->max_temperature, 80.5f);
}

// Gives each test its own temporary folder for the files that load_file_config reads.
class LoadFileConfig : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return folder_.write(name, bytes);
  }
  mrvd::testing::TempFolder folder_;
  // Refers to the path inside folder_, so it has to be declared after it: members are initialised
  // in the order of their declaration.
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(LoadFileConfig, ReadFailuresAndReaderErrorsNameThePath) {
  const auto missing = dir_ / "missing.toml";
  EXPECT_EQ(mrvd::load_file_config(missing).error().message(),
            "cannot read config file " + missing.string() + ": No such file or directory");
  // A directory is reported as a failure to read, with the system's own wording, and not as an
  // empty file.
  EXPECT_EQ(mrvd::load_file_config(dir_).error().message(),
            "cannot read config file " + dir_.string() + ": Is a directory");
  // The length of 6 is given because the text contains zero bytes; without it the string would end
  // at the first one. The byte FF cannot occur in UTF-8, so the file is refused as text before any
  // TOML is parsed.
  const auto utf16 = write("u16.toml", std::string("\xff\xfe"
                                                   "a\0=\0",
                                                   6));
  EXPECT_EQ(mrvd::load_file_config(utf16).error().message(),
            "cannot read config file " + utf16.string() + ": stream did not contain valid UTF-8");
  const auto bad = write("bad.toml", "bogus = 1\n");
  // A file that was read but not accepted starts with "config file", not with "cannot read config
  // file", and then carries the full positioned report.
  EXPECT_EQ(mrvd::load_file_config(bad).error().message(),
            "config file " + bad.string() +
                ": TOML parse error at line 1, column 1\n  |\n1 | bogus = 1\n  | ^^^^^\n"
                "unknown field `bogus`, " +
                kExpectedKeys + "\n");
  // Line ends of two characters are accepted, and the carriage return does not become part of the
  // value.
  const auto good = write("good.toml", "network = \"testnet\"\r\n");
  EXPECT_EQ(mrvd::load_file_config(good)->network, "testnet");
}

// No real settings file comes near 16 MiB; a device or a huge file must not
// be read until memory runs out.
TEST_F(LoadFileConfig, AFileOfMoreThan16MiBIsRefusedUnread) {
  // 16,777,216 bytes. A file of exactly this size is still accepted; the limit applies from one
  // byte more.
  constexpr std::size_t limit = 16 * 1024 * 1024;
  std::string at_limit = "network = \"testnet\"\n";
  // The filling starts on a new line with '#', so it is one long comment and the file stays valid
  // TOML at any size.
  at_limit.resize(limit, '#');
  const auto largest = write("largest.toml", at_limit);
  const auto accepted = mrvd::load_file_config(largest);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(accepted->network, "testnet");
  const auto larger = write("larger.toml", at_limit + "#");
  EXPECT_EQ(mrvd::load_file_config(larger).error().message(),
            "cannot read config file " + larger.string() + ": the file is larger than 16 MiB");
  // This device never reaches an end and does not state its length as a file size, so the limit
  // has to hold for the bytes delivered and cannot rest on the size the system reports.
  EXPECT_EQ(mrvd::load_file_config("/dev/zero").error().message(),
            "cannot read config file /dev/zero: the file is larger than 16 MiB");
}

}  // namespace
