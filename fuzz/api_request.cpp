// Arbitrary bytes into the status API's request parser: no crash, and a
// parsed request only ever points into the bytes it was given.
#include "mrvd/app/api_request.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto request = mrvd::parse_api_request(bytes);
  if (request) {
    const auto end = mrvd::find_api_head_end(bytes).value_or(bytes.size());
    const std::string_view head = bytes.substr(0, end);
    if (!inside(request->method, head) || !inside(request->target, head)) std::abort();
    if (request->host && !inside(*request->host, head)) std::abort();
    if (request->authorization && !inside(*request->authorization, head)) std::abort();
  } else {
    const auto status = request.error().status;
    if (status != 400 && status != 413) std::abort();
  }
  return 0;
}
