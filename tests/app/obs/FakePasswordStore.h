#pragma once

#include "app/obs/ObsPasswordStore.h"

#include <map>
#include <memory>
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
    // Each further output's entry, made on first use and kept for the test to answer.
    std::map<std::string, std::shared_ptr<FakePasswordStore>> entries;
    std::shared_ptr<tg::ObsPasswordStore> forOutput(const std::string& outputID) override {
        auto& entry = entries[outputID];
        if (!entry) entry = std::make_shared<FakePasswordStore>();
        return entry;
    }
};

} // namespace obs_test
