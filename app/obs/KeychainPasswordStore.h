#pragma once

#include "app/obs/ObsPasswordStore.h"

namespace tg {

// The OBS password in the platform keychain through QtKeychain: the Secret Service
// or KWallet on Linux, the Keychain on macOS, the Credential Manager on Windows.
// Never falls back to a plain file. Main thread.
class KeychainPasswordStore final : public ObsPasswordStore {
public:
    void load(Loaded done) override;
    void save(const std::string& password, Saved done) override;
};

} // namespace tg
