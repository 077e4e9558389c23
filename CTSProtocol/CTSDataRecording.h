#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/PoloError.h"
#include "CTSProtocol/RadioIdentity.h"
#include "CTSProtocol/Timestamp.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cts {

using TextMap = std::map<std::string, std::string>;

// Which radio source the recorded data came from.
struct CTSDataIdentity {
    int channel = 0;
    int pan = 0;
    std::string source;

    static CTSDataIdentity from(const RadioIdentity& identity) {
        return {identity.channel, identity.pan, identity.source};
    }
    bool operator==(const CTSDataIdentity&) const = default;
};

// One recorded event.
struct CTSDataRecord {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    std::string type;
    std::string timestamp; // timestamp text, kept as read
    double elapsedSeconds = 0;
    std::optional<CTSDataIdentity> identity;
    std::optional<TextMap> fields;
    std::optional<std::string> rawMAC;
    std::optional<TextMap> details;

    CTSDataRecord() = default;
    CTSDataRecord(std::string type, TimePoint date, double elapsedSeconds,
                  std::optional<CTSDataIdentity> identity = std::nullopt, std::optional<TextMap> fields = std::nullopt,
                  std::optional<std::string> rawMAC = std::nullopt, std::optional<TextMap> details = std::nullopt);

    // The timestamp as a point in time; absent when it is not timestamp text.
    std::optional<TimePoint> date() const;

    bool operator==(const CTSDataRecord&) const = default;
};

// The header of one recording session.
struct CTSDataSession {
    std::string id;
    std::string startedAt;
    std::optional<std::string> endedAt;
    std::optional<std::string> status;
    std::optional<std::string> mode;
    std::optional<std::string> receiverName;
    std::optional<CTSDataIdentity> identity;

    CTSDataSession() = default;
    CTSDataSession(std::string id, TimePoint startedAt, std::optional<TimePoint> endedAt = std::nullopt,
                   std::optional<std::string> status = std::nullopt, std::optional<std::string> mode = std::nullopt,
                   std::optional<std::string> receiverName = std::nullopt,
                   std::optional<CTSDataIdentity> identity = std::nullopt);

    bool operator==(const CTSDataSession&) const = default;
};

struct CTSDataDocumentSession {
    CTSDataSession session;
    std::vector<CTSDataRecord> events;

    bool operator==(const CTSDataDocumentSession&) const = default;
};

// The two forms of a recording; the raw text is also the file extension.
enum class CTSDataFormat { json, jsonl };

inline constexpr std::array<CTSDataFormat, 2> allCTSDataFormats{CTSDataFormat::json, CTSDataFormat::jsonl};

std::string_view rawText(CTSDataFormat format);
std::optional<CTSDataFormat> ctsDataFormat(std::string_view text); // exactly "json" or "jsonl"

struct CTSDataError : PoloError {
    static CTSDataError unsupported() { return CTSDataError("The file is not a supported CTS data recording."); }

private:
    explicit CTSDataError(std::string message) : PoloError(std::move(message)) {}
};

// Byte-exact writing and reading of recordings. Objects are compact with sorted keys
// and "/" unescaped. Every failure is a PoloError: the JSON reader's or writer's text,
// "Missing elapsed_seconds", or CTSDataError::unsupported().
namespace CTSDataCoding {

// The record's JSON object and one line feed: a line of the JSON Lines form.
Bytes line(const CTSDataRecord& record);
// One JSON object, with or without its line feed; legacy keys are accepted.
CTSDataRecord record(ByteView fromLine);

// The document header (first session) or ",", the session's keys, and `,"events":[`.
Bytes documentPrefix(const CTSDataSession& session, bool firstSession);
// "\n" (first) or ",\n", then the record's JSON object.
Bytes documentElement(const CTSDataRecord& record, bool first);
// Closes the last session's events, the session, the session list and the document.
Bytes documentSuffix();

Bytes document(const std::vector<CTSDataDocumentSession>& sessions);
std::vector<CTSDataDocumentSession> sessions(ByteView fromDocument);

} // namespace CTSDataCoding

} // namespace cts
