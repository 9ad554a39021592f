/*
 * Checks how a line-power byte and a battery flag byte become a battery state, and when they mean
 * that no battery exists.
 */
#include "mrvd/platform/power_status.hpp"

#include <gtest/gtest.h>

namespace {

using mrvd::PowerStatus;
using State = mrvd::SystemInfo::BatteryState;

struct Row {
  std::uint8_t ac = 255;
  std::uint8_t flag = 255;
  // Here nullopt means the reading failed, while State::Unknown is a successful reading that tells
  // nothing definite.
  std::optional<State> state;
};

TEST(PowerStatus, StateFollowsChargingThenCriticalThenLinePower) {
  const Row rows[] = {
      {.ac = 1, .flag = 8, .state = State::Charging},
      // Charging wins over critical; a critical battery off line reads empty, not discharging.
      {.ac = 1, .flag = 8 | 4, .state = State::Charging},
      {.ac = 0, .flag = 4, .state = State::Empty},
      {.ac = 0, .flag = 2 | 4, .state = State::Empty},
      {.ac = 0, .flag = 1, .state = State::Discharging},
      {.ac = 0, .flag = 0, .state = State::Discharging},
      {.ac = 1, .flag = 1, .state = State::Full},
      {.ac = 255, .flag = 1, .state = State::Unknown},
      // Flags that could not be read: the battery's reading fails.
      {.ac = 1, .flag = 255, .state = std::nullopt},
      {.ac = 0, .flag = 128, .state = std::nullopt},
  };
  for (const auto& row : rows) {
    // The bytes are cast to int below because a stream would print a uint8_t as a character.
    EXPECT_EQ(mrvd::battery_state_from_power_status(PowerStatus{row.ac, row.flag}), row.state)
        << "ac " << int(row.ac) << " flag " << int(row.flag);
  }
}

// 128 is tested as a bit, so 128 | 8 still means no battery. 255 has that bit set too but stands
// for unreadable flags, so it has to be told apart first.
TEST(PowerStatus, OnlyTheNoBatteryFlagMeansNoBattery) {
  EXPECT_FALSE(mrvd::power_status_has_battery(PowerStatus{1, 128}));
  EXPECT_FALSE(mrvd::power_status_has_battery(PowerStatus{1, 128 | 8}));
  EXPECT_TRUE(mrvd::power_status_has_battery(PowerStatus{1, 255}));
  EXPECT_TRUE(mrvd::power_status_has_battery(PowerStatus{0, 0}));
}

}  // namespace
