#pragma once

#include "app/obs/ObsPasswordStore.h"

#include <string>
#include <utility>
#include <vector>

namespace obs_test {

// A keychain that answers when the test says so.
class FakePasswordStore final : public tg::ObsPasswordStore {
public:
    std::vector<Loaded> loads;
    std::vector<std::pair<std::string, Saved>> saves;

    void load(Loaded done) override { loads.push_back(std::move(done)); }
    void save(const std::string& password, Saved done) override { saves.emplace_back(password, std::move(done)); }
};

} // namespace obs_test
