// A stand-in for AMD's display library: the ADL2 entry points the miner reads
// temperatures through, scripted and recorded through `fake_adl_state`.
// Builds with FAKE_WITHOUT_SETUP leave out ADL2_Adapter_AdapterInfo_Get;
// builds with FAKE_WITHOUT_READINGS leave out ADL2_New_QueryPMLogData_Get.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_vendor.hpp"

// Keeps the entry points visible to a run-time symbol lookup even when the library is built with
// hidden symbols by default.
#define FAKE_EXPORT __attribute__((visibility("default")))

namespace {

// AdapterInfo as each platform's library lays it out: the same fields up to
// iPresent, then Windows's driver paths, PnP text and display index, or
// Linux's X screen number, driver index and X screen name.
#ifdef _WIN32
constexpr std::size_t info_size = 1572;
#else
constexpr std::size_t info_size = 1060;
#endif
constexpr std::size_t info_index_offset = 4;
constexpr std::size_t info_bus_offset = 264;
constexpr std::size_t pmlog_size = 2052;
constexpr std::size_t edge_sensor = 8;
constexpr std::size_t hotspot_sensor = 27;

fake_vendor::AdlState state;
// Only the address matters: it serves as the context handle and is compared in note_context.
int context_token = 0;

void put(unsigned char* at, std::int32_t value) {
  // Copying bytes avoids any demand on the alignment of the caller's buffer.
  std::memcpy(at, &value, sizeof value);
}

bool all_zero(const unsigned char* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

// The flag only ever drops here, so one wrong context among many calls stays visible until the
// state is reset.
void note_context(void* context) {
  if (context != &context_token) {
    state.context_passed_back = false;
  }
}

}  // namespace

extern "C" {

FAKE_EXPORT fake_vendor::AdlState* fake_adl_state() {
  return &state;
}

FAKE_EXPORT int ADL2_Main_Control_Create(void* (*alloc)(int), int connected_only, void** context) {
  ++state.create_calls;
  state.last_connected_only = connected_only;
  // The block is released with std::free, so the callback must return memory from the malloc
  // family, or null.
  auto* block = static_cast<unsigned char*>(alloc(16));
  state.callback_gave_zeroed_memory = block != nullptr && all_zero(block, 16);
  std::free(block);
  if (state.create_result != 0) {
    return state.create_result;
  }
  *context = &context_token;
  return 0;
}

FAKE_EXPORT int ADL2_Adapter_NumberOfAdapters_Get(void* context, int* count) {
  ++state.count_calls;
  note_context(context);
  // A scripted failure leaves the output untouched. Otherwise a count of 0 or more overrides the
  // number of adapters, so the reported count can disagree with the records.
  if (state.count_result != 0) {
    return state.count_result;
  }
  *count = state.count >= 0 ? state.count : state.adapter_count;
  return 0;
}

#ifndef FAKE_WITHOUT_SETUP
FAKE_EXPORT int ADL2_Adapter_AdapterInfo_Get(void* context, void* records, int byte_count) {
  ++state.info_calls;
  note_context(context);
  state.last_info_size = byte_count;
  auto* bytes = static_cast<unsigned char*>(records);
  // Has to be checked before the records are filled in below.
  state.info_records_zeroed = all_zero(bytes, static_cast<std::size_t>(byte_count));
  if (state.info_result != 0) {
    return state.info_result;
  }
  // Only whole records are written: 5000 bytes hold three of 1572, however many adapters are
  // scripted.
  const std::size_t fits = static_cast<std::size_t>(byte_count) / info_size;
  const std::size_t n = std::min(fits, static_cast<std::size_t>(state.adapter_count));
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char* record = bytes + i * info_size;
    put(record, static_cast<std::int32_t>(info_size));
    put(record + info_index_offset, state.adapters[i].index);
    put(record + info_bus_offset, state.adapters[i].bus);
  }
  return 0;
}
#endif

#ifndef FAKE_WITHOUT_READINGS
FAKE_EXPORT int ADL2_New_QueryPMLogData_Get(void* context, int adapter_index, void* output) {
  ++state.query_calls;
  note_context(context);
  state.last_query_adapter = adapter_index;
  auto* bytes = static_cast<unsigned char*>(output);
  // The caller's size field is recorded apart, and only the bytes after it must be zero. The
  // buffer must hold all 2052 bytes.
  std::memcpy(&state.last_query_size_field, bytes, 4);
  state.query_record_zeroed = all_zero(bytes + 4, pmlog_size - 4);
  if (state.query_result != 0) {
    return state.query_result;
  }
  const auto* adapter =
      std::find_if(state.adapters.begin(), state.adapters.begin() + state.adapter_count,
                   [adapter_index](const fake_vendor::AdlAdapter& a) { return a.index == adapter_index; });
  // Adapters are matched by their scripted index, not by array position; an unknown one fails with
  // the output unchanged.
  if (adapter == state.adapters.begin() + state.adapter_count) {
    return -1;
  }
  // Each entry holds a supported flag and then a value, so the edge pair lands at bytes 68 and 72
  // and the hot spot pair at 220 and 224.
  put(bytes + 4 + edge_sensor * 8, adapter->edge_supported);
  put(bytes + 4 + edge_sensor * 8 + 4, adapter->edge);
  put(bytes + 4 + hotspot_sensor * 8, adapter->hotspot_supported);
  put(bytes + 4 + hotspot_sensor * 8 + 4, adapter->hotspot);
  return 0;
}
#endif

}  // extern "C"
