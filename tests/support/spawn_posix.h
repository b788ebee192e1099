#pragma once

#include <signal.h>
#include <spawn.h>

#include <initializer_list>

namespace quorcap::test {

// posix_spawn attributes that start a child as a fresh shell would: every
// signal at its default action and none blocked but `blocked`, whatever this
// test process inherited from its launcher (an ignored SIGHUP under nohup, a
// mask a runner left set). Dispositions and the mask survive exec.
class FreshSignals {
public:
    explicit FreshSignals(std::initializer_list<int> blocked = {});
    ~FreshSignals();
    FreshSignals(const FreshSignals&) = delete;
    FreshSignals& operator=(const FreshSignals&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace quorcap::test
