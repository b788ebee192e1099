/*
 * Stands in for the card library with one process-wide FakeCard. Each extern "C" entry point
 * builds a CardCall, passes it to log(), and answers from the fake's configured fields. Tests
 * reset the fake, set its answers, run the program, then inspect calls through functions() or
 * calls_to().
 */
#include "fake_card.h"

#include <stdexcept>

namespace quorcap::test {

FakeCard& fake_card() {
    static FakeCard instance;
    return instance;
}

// Assigning a default FakeCard drops recorded calls, the callback, hooks and answers; the event
// record is held elsewhere, so it is cleared separately.
void FakeCard::reset() {
    *this = FakeCard{};
    events().clear();
}

bool FakeCard::notify(bool finished) const {
    // Recorded before the callback runs, so this notification comes ahead of anything the callback
    // itself records.
    record(finished ? "card: stored" : "card: not stored yet");
    return callback(nullptr, 7, finished);
}

// The call is recorded in events and calls before throw_in is checked, so a call that throws still
// shows in both.
void FakeCard::log(CardCall call) {
    record("card: " + call.function);
    calls.push_back(std::move(call));
    if (calls.back().function != throw_in) return;
    if (throw_non_standard) throw 42;
    throw std::runtime_error(throw_in + " failed inside the fake card");
}

std::vector<std::string> FakeCard::functions() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.function);
    return names;
}

std::vector<CardCall> FakeCard::calls_to(const std::string& function) const {
    std::vector<CardCall> found;
    for (const auto& call : calls) {
        if (call.function == function) found.push_back(call);
    }
    return found;
}

}  // namespace quorcap::test

using quorcap::test::CardCall;
using quorcap::test::fake_card;

extern "C" {

velmor_handle_t c_createdevice(void) {
    fake_card().log({"c_createdevice"});
    return fake_card().device_handle;
}

int openDev_c(velmor_handle_t handle) {
    fake_card().log({"openDev_c", handle});
    return fake_card().open_result;
}

int control_ad_para_c(velmor_handle_t handle, AdPara para, bool enable) {
    CardCall call{"control_ad_para_c", handle, {enable}};
    call.para = para;
    fake_card().log(call);
    return fake_card().control_result;
}

int setStorePara(velmor_handle_t handle, int mode, int64_t store_value, int reserved, int64_t reserved64,
                 bool enable) {
    fake_card().log({"setStorePara", handle, {mode, store_value, reserved, reserved64, enable}});
    return fake_card().store_para_result;
}

int setFilePath(velmor_handle_t handle, const char* path, int length, int channel) {
    CardCall call{"setFilePath", handle, {length, channel}};
    call.path = path;
    fake_card().log(call);
    // A channel missing from file_path_results answers 0: results {1: -3} give -3 for channel 1
    // and 0 for channel 2.
    const auto result = fake_card().file_path_results.find(channel);
    return result != fake_card().file_path_results.end() ? result->second : 0;
}

int setStoreCallBack(velmor_handle_t handle, velmor_store_callback callback) {
    CardCall call{"setStoreCallBack", handle};
    call.callback = callback;
    fake_card().log(call);
    // Stored before on_set_callback runs, so that hook can call notify() from inside
    // setStoreCallBack.
    fake_card().callback = callback;
    if (fake_card().on_set_callback) fake_card().on_set_callback();
    return fake_card().callback_result;
}

int apply_datas_c(velmor_handle_t handle, uint32_t channel_mask) {
    fake_card().log({"apply_datas_c", handle, {channel_mask}});
    if (fake_card().on_apply) fake_card().on_apply();
    return fake_card().apply_result;
}

int c_deletedevice(velmor_handle_t* handle) {
    CardCall call{"c_deletedevice", *handle};
    call.handle_address = handle;
    fake_card().log(call);
    *handle = 0;
    return fake_card().delete_result;
}

}  // extern "C"
