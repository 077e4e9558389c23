#pragma once

#include "CTSProtocol/Bytes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace cts {

// Who a receiver says it is: a 12-digit lower-case hexadecimal id and a "Kestrin-" name.
struct ReceiverIdentity {
    std::string id;
    std::string name;

    // From the tail of an identity record: version 1, six id bytes, the name.
    static std::optional<ReceiverIdentity> parse(ByteView payload);

    nlohmann::json json() const;

    // "Kestrin-" and 1 to 32 ASCII letters, digits, "_" or "-".
    static bool validName(std::string_view name);

    // Colons removed and lower-cased; exactly 12 hexadecimal digits, not all 0 or all f.
    static std::optional<std::string> normalizedID(std::string_view text);

    bool operator==(const ReceiverIdentity&) const = default;
};

} // namespace cts
