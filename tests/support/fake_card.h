#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "events.h"
#include "velmor_adcard.h"

namespace quorcap::test {

// One call the program made into the card library, with every argument.
struct CardCall {
    CardCall(std::string function_name, velmor_handle_t device = 0, std::vector<std::int64_t> integers = {})
        : function(std::move(function_name)), handle(device), ints(std::move(integers)) {}

    std::string function;
    velmor_handle_t handle = 0;
    std::vector<std::int64_t> ints;   // the integer and boolean arguments after the handle, in order
    AdPara para{};                    // control_ad_para_c
    std::string path;                 // setFilePath: the zero-terminated text
    velmor_store_callback callback = nullptr;
    const velmor_handle_t* handle_address = nullptr;  // c_deletedevice
};

// A recording stand-in for the card library, linked into the test binary in place
// of the real one. It keeps every call and can be told what to answer.
// Each of the eight calls can be made to fail: by its result (c_createdevice by
// handing out no device, 0), or by throwing (`throw_in`).
struct FakeCard {
    velmor_handle_t device_handle = 0x1122'3344'5566'7788;  // c_createdevice's answer
    int open_result = 0;
    int control_result = 0;
    int store_para_result = 0;
    std::map<int, int> file_path_results;  // by channel; 0 where not given
    int callback_result = 0;
    int apply_result = 0;
    int delete_result = 0;
    // The function that throws (std::runtime_error) instead of returning, after it was recorded.
    std::string throw_in;
    // Throws an int there instead, as a library may throw what is not a std::exception.
    bool throw_non_standard = false;
    // Run inside the matching call, after it was recorded (e.g. to report
    // completion, or to advance the test's clock for a slow call).
    std::function<void()> on_set_callback;
    std::function<void()> on_apply;

    std::vector<CardCall> calls;
    velmor_store_callback callback = nullptr;

    // A fresh library, and a fresh event record.
    void reset();
    // Calls the registered store callback as the library would, on this thread.
    bool notify(bool finished) const;
    void log(CardCall call);
    std::vector<std::string> functions() const;
    std::vector<CardCall> calls_to(const std::string& function) const;
};

FakeCard& fake_card();

}  // namespace quorcap::test
