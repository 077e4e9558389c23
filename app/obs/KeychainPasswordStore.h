#pragma once

#include "app/obs/ObsPasswordStore.h"

#include <QString>

#include <string>

namespace tg {

// The OBS password in the platform keychain through QtKeychain: the Secret Service
// or KWallet on Linux, the Keychain on macOS, the Credential Manager on Windows.
// Never falls back to a plain file. Main thread.
class KeychainPasswordStore final : public ObsPasswordStore {
public:
    // Without an output id: the first output's entry, as it always was.
    explicit KeychainPasswordStore(std::string outputID = {});

    void load(Loaded done) override;
    void save(const std::string& password, Saved done) override;
    std::shared_ptr<ObsPasswordStore> forOutput(const std::string& outputID) override;

private:
    QString key_;
};

} // namespace tg
