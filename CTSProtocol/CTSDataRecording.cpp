/*
 * Turns recordings into JSON text and back, either one record per line or as a whole document of
 * sessions. Writing builds a JSON object per record or session and joins the pieces with
 * hand-written punctuation, so a document can be produced in steps: prefix, elements, then suffix.
 * Reading parses the text, checks its shape in the helpers and fills the structs. No state is kept
 * between calls, so a caller writing in steps must keep the order and the first-item flags right
 * itself.
 */
#include "CTSProtocol/CTSDataRecording.h"

#include "CTSProtocol/CompactJSON.h"

#include <climits>
#include <cmath>

namespace cts {

namespace {

using nlohmann::json;

constexpr std::string_view documentFormat = "CTSDataRecording";
// Starts with a comma because it is joined to a session object whose closing brace was removed; id
// and started_at are always written, so a key always precedes it.
constexpr std::string_view eventsKey = ",\"events\":[";

void append(Bytes& bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writing

json identityJSON(const CTSDataIdentity& identity) {
    return {{"channel", identity.channel}, {"pan", identity.pan}, {"source", identity.source}};
}

json recordJSON(const CTSDataRecord& record) {
    json object = {{"schema_version", record.schemaVersion},
                   {"type", record.type},
                   {"timestamp", record.timestamp},
                   {"elapsed_seconds", record.elapsedSeconds}};
    // An absent optional leaves its key out instead of writing null. A present but empty map is
    // still written as an empty object, so reading it back keeps the two apart.
    if (record.identity) object["identity"] = identityJSON(*record.identity);
    if (record.fields) object["fields"] = *record.fields;
    if (record.rawMAC) object["raw_mac"] = *record.rawMAC;
    if (record.details) object["details"] = *record.details;
    return object;
}

json sessionJSON(const CTSDataSession& session) {
    json object = {{"id", session.id}, {"started_at", session.startedAt}};
    if (session.endedAt) object["ended_at"] = *session.endedAt;
    if (session.status) object["status"] = *session.status;
    if (session.mode) object["mode"] = *session.mode;
    if (session.receiverName) object["receiver_name"] = *session.receiverName;
    if (session.identity) object["identity"] = identityJSON(*session.identity);
    return object;
}

std::string documentHeader() {
    // Written by hand up to the open sessions array, so sessions can be appended before the
    // closing brackets exist.
    return "{\"format\":\"" + std::string(documentFormat) +
           "\",\"schema_version\":" + std::to_string(CTSDataRecord::currentSchemaVersion) + ",\"sessions\":[";
}

// Reading. nlohmann's own exceptions are turned into PoloError with their text at the
// public entry points; these helpers add the checks it does not make.

// A key that is absent or null counts as absent.
const json* present(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

void requireObject(const json& value) {
    if (!value.is_object())
        throw PoloError(std::string("Expected a JSON object but found ") + value.type_name() + ".");
}

void requireArray(const json& value) {
    if (!value.is_array()) throw PoloError(std::string("Expected a JSON array but found ") + value.type_name() + ".");
}

// A whole number that fits in an int; 2.0 is accepted, 2.5 is not.
int integer(const json& value) {
    double number = 0;
    // nlohmann counts unsigned values as integers too, so they are excluded here and take the
    // double branch along with fractions. A double cannot hold every 64-bit value exactly, but
    // rounding starts far beyond the int range, where the number is rejected anyway.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        number = static_cast<double>(value.get<std::int64_t>());
    } else if (value.is_number()) {
        number = value.get<double>();
    } else {
        return value.get<int>(); // the reader's own type error
    }
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined. 2.5 differs from its truncation 2 and fails; 3000000000 is above 2147483647 and
    // fails too.
    if (number != std::trunc(number) || number < INT_MIN || number > INT_MAX)
        throw PoloError("The number " + value.dump() + " is not a whole number that fits.");
    return static_cast<int>(number);
}

TextMap textMap(const json& value) {
    requireObject(value);
    TextMap map;
    // A value that is not a string makes get throw, so one such entry rejects the whole map.
    for (const auto& [key, text] : value.items()) map.emplace(key, text.get<std::string>());
    return map;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    if (const json* value = present(object, key)) return value->get<std::string>();
    return std::nullopt;
}

CTSDataIdentity identityFrom(const json& value) {
    requireObject(value);
    // The three keys are required: at throws when one is missing.
    return {integer(value.at("channel")), integer(value.at("pan")), value.at("source").get<std::string>()};
}

std::optional<CTSDataIdentity> optionalIdentity(const json& object) {
    if (const json* value = present(object, "identity")) return identityFrom(*value);
    return std::nullopt;
}

CTSDataRecord recordFrom(const json& object) {
    requireObject(object);
    CTSDataRecord record;
    // The snake_case key wins over the older spelling, and a record with neither counts as the
    // current version. The number is stored without being compared to the current one; only the
    // document reader checks a version, and that is the document's own.
    if (const json* version = present(object, "schema_version")) record.schemaVersion = integer(*version);
    else if (const json* legacy = present(object, "schemaVersion")) record.schemaVersion = integer(*legacy);
    else record.schemaVersion = CTSDataRecord::currentSchemaVersion;
    record.type = object.at("type").get<std::string>();
    record.timestamp = object.at("timestamp").get<std::string>();
    const json* elapsed = present(object, "elapsed_seconds");
    if (!elapsed) elapsed = present(object, "elapsedSeconds");
    // Either spelling will do, so a plain at on one key would not serve, and the absence of both
    // is reported by hand.
    if (!elapsed) throw PoloError("Missing elapsed_seconds");
    record.elapsedSeconds = elapsed->get<double>();
    record.identity = optionalIdentity(object);
    if (const json* fields = present(object, "fields")) record.fields = textMap(*fields);
    record.rawMAC = optionalText(object, "raw_mac");
    // The older spelling is tried only when raw_mac is absent or null; an empty raw_mac string
    // counts as present.
    if (!record.rawMAC) record.rawMAC = optionalText(object, "rawMAC");
    if (const json* details = present(object, "details")) record.details = textMap(*details);
    return record;
}

json parse(ByteView bytes) { return json::parse(bytes.begin(), bytes.end()); }

} // namespace

// schemaVersion is not a parameter and keeps its default, the current version. The date is turned
// into text at once, so date() later returns what that text parses to, not the original value.
CTSDataRecord::CTSDataRecord(std::string type, TimePoint date, double elapsedSeconds,
                             std::optional<CTSDataIdentity> identity, std::optional<TextMap> fields,
                             std::optional<std::string> rawMAC, std::optional<TextMap> details)
    : type(std::move(type)), timestamp(Timestamp::text(date)), elapsedSeconds(elapsedSeconds),
      identity(std::move(identity)), fields(std::move(fields)), rawMAC(std::move(rawMAC)), details(std::move(details)) {}

std::optional<TimePoint> CTSDataRecord::date() const { return Timestamp::parse(timestamp); }

CTSDataSession::CTSDataSession(std::string id, TimePoint startedAt, std::optional<TimePoint> endedAt,
                               std::optional<std::string> status, std::optional<std::string> mode,
                               std::optional<std::string> receiverName, std::optional<CTSDataIdentity> identity)
    : id(std::move(id)), startedAt(Timestamp::text(startedAt)),
      endedAt(endedAt ? std::optional(Timestamp::text(*endedAt)) : std::nullopt), status(std::move(status)),
      mode(std::move(mode)), receiverName(std::move(receiverName)), identity(std::move(identity)) {}

std::string_view rawText(CTSDataFormat format) { return format == CTSDataFormat::json ? "json" : "jsonl"; }

std::optional<CTSDataFormat> ctsDataFormat(std::string_view text) {
    for (const auto format : allCTSDataFormats)
        if (rawText(format) == text) return format;
    return std::nullopt;
}

namespace CTSDataCoding {

Bytes line(const CTSDataRecord& record) {
    Bytes bytes = bytesOf(compactJSON(recordJSON(record)));
    bytes.push_back('\n');
    return bytes;
}

CTSDataRecord record(ByteView fromLine) {
    try {
        return recordFrom(parse(fromLine));
    } catch (const json::exception& error) {
        throw PoloError(error.what());
    }
}

Bytes documentPrefix(const CTSDataSession& session, bool firstSession) {
    // The comma separates this session from the one before it, which must already be closed with a
    // line feed, ] and }. documentSuffix cannot do that, as it also closes the document.
    Bytes bytes = bytesOf(firstSession ? documentHeader() : ",");
    std::string object = compactJSON(sessionJSON(session));
    object.pop_back(); // the closing brace: "events" follows as the last key
    append(bytes, object);
    append(bytes, eventsKey);
    return bytes;
}

Bytes documentElement(const CTSDataRecord& record, bool first) {
    Bytes bytes = bytesOf(first ? "\n" : ",\n");
    append(bytes, compactJSON(recordJSON(record)));
    return bytes;
}

Bytes documentSuffix() { return bytesOf("\n]}]}\n"); }

Bytes document(const std::vector<CTSDataDocumentSession>& sessions) {
    // With no session there is nothing for documentSuffix to close, so just the sessions array and
    // the document are ended.
    if (sessions.empty()) return bytesOf(documentHeader() + "]}\n");
    Bytes bytes;
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        const auto& [session, events] = sessions[index];
        const Bytes prefix = documentPrefix(session, index == 0);
        bytes.insert(bytes.end(), prefix.begin(), prefix.end());
        for (std::size_t event = 0; event < events.size(); ++event) {
            const Bytes element = documentElement(events[event], event == 0);
            bytes.insert(bytes.end(), element.begin(), element.end());
        }
        // A session without events gets the same ending, leaving an array that holds only a line
        // feed, which is valid JSON.
        append(bytes, "\n]}");
    }
    append(bytes, "]}\n");
    return bytes;
}

std::vector<CTSDataDocumentSession> sessions(ByteView fromDocument) {
    std::vector<CTSDataDocumentSession> result;
    std::string format;
    int version = 0;
    try {
        // The whole document is decoded first: a shape error wins over an unsupported format.
        const json document = parse(fromDocument);
        requireObject(document);
        format = document.at("format").get<std::string>();
        version = integer(document.at("schema_version"));
        const json& list = document.at("sessions");
        requireArray(list);
        for (const json& object : list) {
            requireObject(object);
            CTSDataDocumentSession entry;
            CTSDataSession& session = entry.session;
            session.id = object.at("id").get<std::string>();
            session.startedAt = object.at("started_at").get<std::string>();
            session.endedAt = optionalText(object, "ended_at");
            session.status = optionalText(object, "status");
            session.mode = optionalText(object, "mode");
            session.receiverName = optionalText(object, "receiver_name");
            session.identity = optionalIdentity(object);
            const json& events = object.at("events");
            requireArray(events);
            // An exception from one event abandons the whole document, including the sessions
            // already collected.
            for (const json& event : events) entry.events.push_back(recordFrom(event));
            result.push_back(std::move(entry));
        }
    } catch (const json::exception& error) {
        throw PoloError(error.what());
    }

    if (format != documentFormat || version != CTSDataRecord::currentSchemaVersion) throw CTSDataError::unsupported();
    for (auto& entry : result) {
        // Written back with exactly three fraction digits, whatever form it was read in.
        const auto started = Timestamp::parse(entry.session.startedAt);
        if (!started) throw CTSDataError::unsupported();
        // Only startedAt is rewritten; endedAt and the event timestamps stay as read. One
        // unreadable start time rejects the whole document.
        entry.session.startedAt = Timestamp::text(*started);
    }
    return result;
}

} // namespace CTSDataCoding

} // namespace cts
