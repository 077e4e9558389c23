/*
 * Checks that FieldMap acts like a std::map from string to string while holding no more than six
 * entries. Keys iterate in sorted order whatever the order of insertion, and the first value for a
 * key stays. The second test fills the map to its limit and then copies and moves entries with
 * long texts.
 */
#include "CTSProtocol/FieldMap.h"

#include <gtest/gtest.h>

using cts::FieldMap;

TEST(FieldMap, BehavesLikeASortedMap) {
    FieldMap fields;
    EXPECT_TRUE(fields.empty());
    EXPECT_TRUE(fields.emplace("shotclock", "24"));
    EXPECT_TRUE(fields.emplace("clock", "5:07"));
    EXPECT_TRUE(fields.emplace("period", "2"));
    EXPECT_FALSE(fields.emplace("clock", "9:99")) << "an existing key keeps its value";

    std::vector<std::string> keys;
    for (const auto& [key, value] : fields) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"clock", "period", "shotclock"}));
    EXPECT_EQ(fields.at("clock"), "5:07");
    EXPECT_THROW(fields.at("phase"), std::out_of_range);
    EXPECT_EQ(fields.find("phase"), fields.end());
    EXPECT_TRUE(fields.contains("period"));
    EXPECT_EQ(fields.count("period"), 1u);

    const std::map<std::string, std::string> map = fields;
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"clock", "5:07"}, {"period", "2"}, {"shotclock", "24"}}));
    EXPECT_TRUE(fields == map);
    // Equality ignores the order in which entries were added. The extra parentheses keep the macro
    // from splitting its arguments at the commas in the braces.
    EXPECT_EQ(fields, (FieldMap{{"period", "2"}, {"shotclock", "24"}, {"clock", "5:07"}}));
    EXPECT_FALSE(fields == (FieldMap{{"period", "2"}, {"shotclock", "24"}, {"clock", "5:08"}}));

    // Copies are independent.
    FieldMap copy = fields;
    copy.emplace("phase", "period");
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_EQ(copy.size(), 4u);
}

TEST(FieldMap, HoldsSixFields) {
    // Built backwards, so every entry shifts the others up.
    FieldMap fields{{"f", "6"}, {"e", "5"}, {"d", "4"}, {"c", "3"}, {"b", "2"}, {"a", "1"}};
    // A full map refuses a new key with the same false that a duplicate gets, so callers can't
    // tell the two apart by the result.
    EXPECT_FALSE(fields.emplace("g", "7"));
    EXPECT_EQ(fields.size(), 6u);
    std::string order;
    for (const auto& [key, value] : fields) order += key + value;
    EXPECT_EQ(order, "a1b2c3d4e5f6");
    // Texts too long for a string's own buffer are kept (and released) as well.
    FieldMap wide{{"z", std::string(100, 'z')}, {"y", std::string(50, 'y')}};
    FieldMap moved = std::move(wide);
    // Assigns to an object that was just moved from, which must work and leave the source intact.
    wide = moved;
    EXPECT_EQ(wide.at("z"), std::string(100, 'z'));
    EXPECT_EQ(moved.begin()->first, "y");
    // Unlike emplace, the initializer list throws when a seventh entry does not fit.
    EXPECT_THROW((FieldMap{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}, {"g", "7"}}),
                 std::length_error);
}
