#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace cts {

// The decoder's result: a handful of short texts by key, sorted by key like a
// std::map and read the same way, but held inline so that decoding a frame
// allocates nothing (every key and value fits the strings' own small buffer).
class FieldMap {
public:
    using key_type = std::string;
    using mapped_type = std::string;
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = const value_type*;
    using iterator = const_iterator;
    static constexpr std::size_t capacity = 6;

    FieldMap() = default;
    // Delegating constructors: should building an entry throw, the destructor still
    // releases the entries built so far.
    FieldMap(std::initializer_list<value_type> entries) : FieldMap() {
        for (const auto& [key, value] : entries)
            if (!emplace(key, value) && !contains(key)) throw std::length_error("FieldMap holds at most 6 fields");
    }
    FieldMap(const FieldMap& other) : FieldMap() {
        for (const auto& entry : other) append(entry);
    }
    FieldMap(FieldMap&& other) noexcept {
        for (std::size_t i = 0; i < other.size_; ++i) append(std::move(other.entries()[i]));
    }
    FieldMap& operator=(const FieldMap& other) {
        if (this != &other) {
            clear();
            for (const auto& entry : other) append(entry);
        }
        return *this;
    }
    FieldMap& operator=(FieldMap&& other) noexcept {
        if (this != &other) {
            clear();
            for (std::size_t i = 0; i < other.size_; ++i) append(std::move(other.entries()[i]));
        }
        return *this;
    }
    ~FieldMap() { clear(); }

    const_iterator begin() const { return entries(); }
    const_iterator end() const { return entries() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const_iterator find(std::string_view key) const {
        const auto at = lowerBound(key);
        return at != end() && at->first == key ? at : end();
    }
    bool contains(std::string_view key) const { return find(key) != end(); }
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
    const std::string& at(std::string_view key) const {
        const auto found = find(key);
        if (found == end()) throw std::out_of_range("no field " + std::string(key));
        return found->second;
    }

    // Like std::map::emplace: an existing key keeps its value. False also when full.
    bool emplace(std::string_view key, std::string_view value) {
        if (size_ == capacity) return false;
        // Keys usually arrive in order: then the new one is simply built last.
        if (size_ == 0 || before(entries()[size_ - 1].first, key)) {
            append(key, value);
            return true;
        }
        const auto at = static_cast<std::size_t>(lowerBound(key) - begin());
        if (entries()[at].first == key) return false;
        value_type entry(key, value); // the only step that may throw
        value_type* e = entries();
        append(std::move(e[size_ - 1]));
        std::move_backward(e + at, e + size_ - 2, e + size_ - 1);
        e[at] = std::move(entry);
        return true;
    }

    operator std::map<std::string, std::string>() const { return {begin(), end()}; }

    bool operator==(const FieldMap& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }
    friend bool operator==(const FieldMap& fields, const std::map<std::string, std::string>& map) {
        return std::equal(fields.begin(), fields.end(), map.begin(), map.end(),
                          [](const value_type& a, const auto& b) { return a.first == b.first && a.second == b.second; });
    }

private:
    template <typename... Args>
    void append(Args&&... args) {
        new (storage_ + size_ * sizeof(value_type)) value_type(std::forward<Args>(args)...);
        ++size_;
    }
    value_type* entries() { return std::launder(reinterpret_cast<value_type*>(storage_)); }
    const value_type* entries() const { return std::launder(reinterpret_cast<const value_type*>(storage_)); }
    void clear() {
        for (std::size_t i = 0; i < size_; ++i) entries()[i].~value_type();
        size_ = 0;
    }
    // std::string's byte order, inline: the keys are a few characters long.
    static bool before(std::string_view a, std::string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }
    const_iterator lowerBound(std::string_view key) const {
        return std::lower_bound(begin(), end(), key, [](const value_type& entry, std::string_view k) { return before(entry.first, k); });
    }

    // Entries are built in place only as they are added.
    alignas(value_type) std::byte storage_[capacity * sizeof(value_type)];
    std::uint8_t size_ = 0;
};

} // namespace cts
