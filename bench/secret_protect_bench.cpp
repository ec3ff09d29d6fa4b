// Protect and unprotect of 100 API keys with the protection key in the
// desktop keyring (a real gnome-keyring-daemon on a private bus started
// here; one lookup, then kept) beside the key file, in the same run; and
// the first lookup alone: a new run's key object opening one value.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/secret_protect.h"
#include "tests/support/private_keyring.h"
#include "tests/support/temp_home.h"

namespace {

using platform::ProtectionKey;

constexpr int kKeys = 100;

std::unique_ptr<cvtest::TempHome> g_home;
std::unique_ptr<cvtest::PrivateKeyring> g_keyring;

std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back("sk-or-v1-" + std::to_string(100000 + i) + "abcdefghijklmnop");
    return keys;
}

void RunHundred(benchmark::State& state, ProtectionKey& key) {
    const std::vector<std::string> keys = Keys();
    std::string blob, plain, error;
    // The first lookup happens here, before the timed loop.
    if (!platform::ProtectSecret(key, "warm", &blob, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        for (const std::string& k : keys) {
            if (!platform::ProtectSecret(key, k, &blob, &error) ||
                !platform::UnprotectSecret(key, blob, &plain, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            benchmark::DoNotOptimize(plain.data());
        }
    }
    state.counters["keys"] = kKeys;
}

void BM_KeyFileHundredKeys(benchmark::State& state) {
    ProtectionKey key(g_home->Sub("file-keys"), ProtectionKey::Home::KeyFile);
    RunHundred(state, key);
}

void BM_KeyringHundredKeys(benchmark::State& state) {
    if (!g_keyring) return state.SkipWithError("no Secret Service");
    ProtectionKey key(g_home->Sub("keyring-keys"), ProtectionKey::Home::Keyring);
    RunHundred(state, key);
    if (key.Source() != "keyring") state.SkipWithError("the key did not come from the keyring");
}

// A new run: a fresh key object finds its key (in the keyring, or by reading
// the key file) and opens one value.
void RunFirstLookup(benchmark::State& state, const std::string& dir, ProtectionKey::Home home) {
    std::string blob, plain, error;
    {
        ProtectionKey first(dir, home);
        if (!platform::ProtectSecret(first, "sk-first", &blob, &error))
            return state.SkipWithError(error.c_str());
    }
    for (auto _ : state) {
        ProtectionKey run(dir, home);
        if (!platform::UnprotectSecret(run, blob, &plain, &error)) return state.SkipWithError(error.c_str());
    }
}

void BM_KeyringFirstLookup(benchmark::State& state) {
    if (!g_keyring) return state.SkipWithError("no Secret Service");
    RunFirstLookup(state, g_home->Sub("keyring-keys"), ProtectionKey::Home::Keyring);
}

void BM_KeyFileFirstLookup(benchmark::State& state) {
    RunFirstLookup(state, g_home->Sub("file-keys"), ProtectionKey::Home::KeyFile);
}

BENCHMARK(BM_KeyFileHundredKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyringHundredKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyFileFirstLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyringFirstLookup)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_home = std::make_unique<cvtest::TempHome>();
    g_keyring = std::make_unique<cvtest::PrivateKeyring>();
    std::string why;
    if (!g_keyring->Start(true, &why)) {
        std::fprintf(stderr, "secret_protect_bench: no Secret Service (%s); the keyring rows are skipped\n",
                     why.c_str());
        g_keyring.reset();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_keyring.reset();
    g_home.reset();
    return 0;
}
