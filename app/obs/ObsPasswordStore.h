#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tg {

// Where the OBS password is kept between runs: the platform keychain, never the
// settings file. Answers come later, on the thread that asked.
class ObsPasswordStore {
public:
    // `password` is absent when none is stored; `keychain` is false when no keychain
    // could be asked at all, so the password can live only as long as the program.
    using Loaded = std::function<void(std::optional<std::string> password, bool keychain)>;
    using Saved = std::function<void(bool kept)>;

    virtual ~ObsPasswordStore() = default;
    virtual void load(Loaded done) = 0;
    // An empty password removes the stored one.
    virtual void save(const std::string& password, Saved done) = 0;
    // The password of a further output (the first output's is this store's): an entry
    // of its own, named with the output's id.
    virtual std::shared_ptr<ObsPasswordStore> forOutput(const std::string& outputID) = 0;
};

} // namespace tg
