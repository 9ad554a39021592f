// ctest-labels: functional
// The Windows program and its console: every kind of console event, sent the
// way the console sends it, and the console's code page and mode as the
// program leaves them. Runs under Wine too, which delivers only Ctrl-C itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mrvd/app/version.hpp"
#include "mrvd/testing/process.hpp"
#include "mrvd/testing/solo_inputs.hpp"
#include "mrvd/testing/temp_folder.hpp"
#include "mrvd/testing/test_node.hpp"

namespace {

using mrvd::testing::hard_target;
using mrvd::testing::miner_binary;
using mrvd::testing::NodeAnswer;
using mrvd::testing::options_in;
using mrvd::testing::Process;
using mrvd::testing::ProcessOptions;
using mrvd::testing::regtest_address;
using mrvd::testing::TempFolder;
using mrvd::testing::TestNode;
using namespace std::chrono_literals;

// The supervisor hangs in slow node calls, so the orderly stop takes seconds
// and a later event surely comes during it.
void slow_to_stop(TestNode& node) {
  for (int i = 0; i < 3; ++i) node.push_answer(NodeAnswer::stall(8s, "getbestblockhash"));
}

std::map<std::string, std::string> solo_env() {
  return {{"MRVD_ADDRESS", regtest_address()}, {"MRVD_RPC_TOKEN", "t"}};
}

ProcessOptions solo_options_in(const TempFolder& dir) {
  return options_in(dir, solo_env());
}

std::vector<std::string> solo_args(const TestNode& node) {
  return {"solo", "--threads", "1", "--rpc-url", node.url()};
}

std::string banner(const TestNode& node) {
  return "mrvd-miner " + std::string(mrvd::program_version) + " | regtest | solo on " + node.url() +
         " | 1 threads | 0% miner fee\n";
}

// Sends a console event the way the console does: a new thread of the
// process runs kernelbase's CtrlRoutine with the event as its argument.
// System libraries sit at the same address in every process of a session,
// so this process's CtrlRoutine is the target's. Waits at most `wait` for
// the thread to end, which it does once the program's handler returns.
[[nodiscard]] bool send_console_event(int pid, DWORD event, std::chrono::milliseconds wait) {
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) {
    ADD_FAILURE() << "kernelbase.dll has no CtrlRoutine";
    return false;
  }
  const HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                         PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                                     FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    ADD_FAILURE() << "OpenProcess failed: " << GetLastError();
    return false;
  }
  const HANDLE thread = CreateRemoteThread(
      process, nullptr, 0, routine, reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  const DWORD err = GetLastError();
  CloseHandle(process);
  if (thread == nullptr) {
    ADD_FAILURE() << "CreateRemoteThread failed: " << err;
    return false;
  }
  WaitForSingleObject(thread, static_cast<DWORD>(wait.count()));
  CloseHandle(thread);
  return true;
}

const std::regex kFinalLine(R"(stopped after [0-9]+ s \| blocks found: 0 \| [0-9]+ tries in total\n)");

// Closing the console, log-off and shut-down give the orderly stop as Ctrl-C
// does, and the process then ends by itself, although the handler of those
// events never returns.
TEST(SoloConsoleEvents, TheFirstEventOfEveryKindStopsInOrderWithExitCode0) {
  const struct {
    const char* name;
    DWORD event;
  } cases[] = {
      {"Ctrl-C", CTRL_C_EVENT},
      {"Ctrl-Break", CTRL_BREAK_EVENT},
      {"the console closed", CTRL_CLOSE_EVENT},
      {"log-off", CTRL_LOGOFF_EVENT},
      {"shut-down", CTRL_SHUTDOWN_EVENT},
  };
  for (const auto& c : cases) {
    TestNode node(hard_target());
    TempFolder dir;
    Process p(miner_binary(), solo_args(node), solo_options_in(dir));
    ASSERT_TRUE(p.wait_for_line("0% miner fee", 20s)) << c.name << p.err();
    // Work is asked for once the engine runs, after the console events are watched.
    ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("getblocktemplate") > 0; })) << c.name;
    ASSERT_TRUE(send_console_event(p.pid(), c.event, 0ms)) << c.name;
    const auto r = p.wait(30s);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    ASSERT_TRUE(r.out.starts_with(banner(node))) << c.name << "\n" << r.out;
    EXPECT_TRUE(std::regex_match(r.out.substr(banner(node).size()), kFinalLine)) << c.name << "\n" << r.out;
  }
}

TEST(SoloConsoleEvents, AnEventDuringTheStopEndsAtOnceWith130) {
  const struct {
    const char* name;
    DWORD first;
    DWORD then;
  } cases[] = {
      {"Ctrl-C, then the console closed", CTRL_C_EVENT, CTRL_CLOSE_EVENT},
      {"Ctrl-Break, then shut-down", CTRL_BREAK_EVENT, CTRL_SHUTDOWN_EVENT},
  };
  for (const auto& c : cases) {
    TestNode node(hard_target());
    slow_to_stop(node);
    TempFolder dir;
    Process p(miner_binary(), solo_args(node), solo_options_in(dir));
    ASSERT_TRUE(p.wait_for_line("0% miner fee", 20s)) << c.name << p.err();
    ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("getbestblockhash") > 0; })) << c.name;
    // The first event's handler has returned before the second is sent, so
    // the two arrive in this order.
    ASSERT_TRUE(send_console_event(p.pid(), c.first, 10s)) << c.name;
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(send_console_event(p.pid(), c.then, 0ms)) << c.name;
    const auto r = p.wait(30s);
    EXPECT_EQ(r.exit_code, 130) << c.name;
    EXPECT_EQ(r.out, banner(node)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// The console outlives the program: the user's next programs must find the
// code page and mode it had before.
TEST(SoloConsole, EveryEndLeavesTheConsolesCodePageAndModeAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::string> args{};  // with a node: the solo run's arguments follow
    std::map<std::string, std::string> env{};
    bool run_against_node = false;
    std::vector<DWORD> events{};  // sent once the engine runs, each after the last one's handler returned
    int exit_code = 0;
  };
  const Case cases[] = {
      {.name = "version output", .args = {"--version"}, .exit_code = 0},
      {.name = "an error line (no payout address)", .args = {"solo"}, .exit_code = 2},
      {.name = "a usage error", .args = {"solo", "--threads"}, .exit_code = 2},
      {.name = "a run stopped by Ctrl-C",
       .env = solo_env(),
       .run_against_node = true,
       .events = {CTRL_C_EVENT},
       .exit_code = 0},
      {.name = "a run ended by a second Ctrl-C",
       .env = solo_env(),
       .run_against_node = true,
       .events = {CTRL_C_EVENT, CTRL_C_EVENT},
       .exit_code = 130},
  };
  for (const auto& c : cases) {
    TestNode node(hard_target());
    if (c.events.size() > 1) slow_to_stop(node);
    TempFolder dir;
    std::vector<std::string> args = {miner_binary().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.run_against_node) {
      const auto solo = solo_args(node);
      args.insert(args.end(), solo.begin(), solo.end());
    }
    // The session runs the program in a console of its own, which it shares.
    Process p(MRVD_CONSOLE_SESSION_PROGRAM, args, options_in(dir, c.env));
    const auto pid_line = p.wait_for_line("pid ", 20s);
    ASSERT_TRUE(pid_line) << c.name << p.out() << p.err();
    if (c.run_against_node) {
      ASSERT_TRUE(TestNode::wait_until([&] { return node.request_count("getbestblockhash") > 0; })) << c.name;
      for (const DWORD event : c.events) {
        ASSERT_TRUE(send_console_event(std::stoi(pid_line->substr(4)), event, 10s)) << c.name;
      }
    }
    const auto r = p.wait(60s);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("before: (code page ([0-9]+), mode 0x[0-9a-f]+)\n"
                                            "pid [0-9]+\n"
                                            "after: (code page [0-9]+, mode 0x[0-9a-f]+)\n")))
        << c.name << "\n"
        << r.out << r.err;
    // Else the program's switch to UTF-8 would go unseen.
    EXPECT_NE(m[2], std::to_string(CP_UTF8)) << c.name;
    EXPECT_EQ(m[3], m[1]) << c.name;
  }
}

}  // namespace
