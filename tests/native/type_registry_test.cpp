// The type registry's rules: names, the two type-key caches and how often a name is asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/type_registry.h"

using namespace orvane;

namespace {

PyTypeObject type_a = {}, type_b = {}, type_c = {};

// A stand-in for ExchangeHost::get_type_name: handle values name fixed types, 0 fails.
std::atomic<int> names_asked{0};
std::u16string* fake_name(void* handle) noexcept {
    ++names_asked;
    static const std::map<uintptr_t, std::u16string> names = {
        {1, u"Orvane.Email.MailMessage"},
        {2, u"Orvane.Email.MhtTemplateName+Contact"},
        {3, u"Orvane.Email.Unbound"},
    };
    auto it = names.find(reinterpret_cast<uintptr_t>(handle));
    return it == names.end() ? nullptr : new std::u16string(it->second);
}
void* handle(uintptr_t n) { return reinterpret_cast<void*>(n); }

class Registry : public ::testing::Test {
protected:
    void SetUp() override { names_asked = 0; }
    PyWrpTypesMap map;
};

TEST_F(Registry, NamesAreExactUtf16KeysAndTheLastAddWins) {
    PyTypeObject* found = nullptr;
    EXPECT_FALSE(map.find(u"Orvane.Email.MailMessage", &found));
    ASSERT_TRUE(map.add(u"Orvane.Email.MailMessage", &type_a));
    ASSERT_TRUE(map.add(u"Orvane.Email.MhtTemplateName+Contact", &type_b));
    ASSERT_TRUE(map.add(u"Orvane.Email.\u00c9t\u00e9", &type_c));
    EXPECT_TRUE(map.find(u"Orvane.Email.MailMessage", &found));
    EXPECT_EQ(found, &type_a);
    EXPECT_TRUE(map.find(u"Orvane.Email.\u00c9t\u00e9", &found));
    EXPECT_EQ(found, &type_c);
    // No walking of names: neither the outer type, another case nor a prefix matches.
    found = nullptr;
    EXPECT_FALSE(map.find(u"Orvane.Email.MhtTemplateName", &found));
    EXPECT_FALSE(map.find(u"orvane.email.mailmessage", &found));
    EXPECT_FALSE(map.find(u"Orvane.Email.MailMessag", &found));
    EXPECT_EQ(found, nullptr);
    // A name added again is re-pointed.
    ASSERT_TRUE(map.add(u"Orvane.Email.MailMessage", &type_b));
    EXPECT_TRUE(map.find(u"Orvane.Email.MailMessage", &found));
    EXPECT_EQ(found, &type_b);
}

TEST_F(Registry, KeyCachesAreSeparateAndTheWeakOneKeepsMisses) {
    PyTypeObject* found = &type_c;
    EXPECT_FALSE(map.find(int64_t{7}, &found));
    EXPECT_FALSE(map.find_weak(7, &found));
    map.add(int64_t{7}, &type_a);
    map.add_weak(8, nullptr);
    EXPECT_TRUE(map.find(int64_t{7}, &found));
    EXPECT_EQ(found, &type_a);
    EXPECT_FALSE(map.find_weak(7, &found));
    EXPECT_TRUE(map.find_weak(8, &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(map.find(int64_t{8}, &found));
    // Keys are compared as 64-bit values: the extremes are keys like any other.
    map.add(INT64_MIN, &type_b);
    EXPECT_TRUE(map.find(INT64_MIN, &found));
    EXPECT_EQ(found, &type_b);
    EXPECT_FALSE(map.find(INT64_MAX, &found));
}

TEST_F(Registry, RuntimeTypeCachesFoundTypesOnly) {
    map.add(u"Orvane.Email.MailMessage", &type_a);
    EXPECT_EQ(map.find_runtime_type(handle(1), 100, fake_name), &type_a);
    EXPECT_EQ(map.find_runtime_type(handle(1), 100, fake_name), &type_a);
    EXPECT_EQ(names_asked, 1);  // the second answer came from the type-key cache
    // A miss is asked again each time, so a type registered later is found.
    EXPECT_EQ(map.find_runtime_type(handle(2), 200, fake_name), nullptr);
    EXPECT_EQ(map.find_runtime_type(handle(2), 200, fake_name), nullptr);
    EXPECT_EQ(names_asked, 3);
    map.add(u"Orvane.Email.MhtTemplateName+Contact", &type_b);
    EXPECT_EQ(map.find_runtime_type(handle(2), 200, fake_name), &type_b);
    // The key alone decides once cached: another handle of the same key is not asked.
    EXPECT_EQ(map.find_runtime_type(handle(3), 100, fake_name), &type_a);
    EXPECT_EQ(names_asked, 4);
}

TEST_F(Registry, WeakLookupAsksEachKeyOnceAndRemembersMisses) {
    map.add(u"Orvane.Email.MailMessage", &type_a);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(map.find_runtime_type_weak(handle(1), 100, fake_name), &type_a);
        EXPECT_EQ(map.find_runtime_type_weak(handle(3), 300, fake_name), nullptr);
    }
    EXPECT_EQ(names_asked, 2);
    // The cached miss stands even after the name is registered; the other cache is separate.
    map.add(u"Orvane.Email.Unbound", &type_c);
    EXPECT_EQ(map.find_runtime_type_weak(handle(3), 300, fake_name), nullptr);
    EXPECT_EQ(map.find_runtime_type(handle(3), 300, fake_name), &type_c);
    EXPECT_EQ(names_asked, 3);
}

TEST_F(Registry, AFailedNameIsNoAnswerAndIsNotCached) {
    map.add(u"Orvane.Email.MailMessage", &type_a);
    EXPECT_EQ(map.find_runtime_type_weak(handle(0), 100, fake_name), nullptr);
    EXPECT_EQ(map.find_runtime_type(handle(0), 100, fake_name), nullptr);
    PyTypeObject* found;
    EXPECT_FALSE(map.find_weak(100, &found));
    EXPECT_FALSE(map.find(int64_t{100}, &found));
    // The same key with a handle that can be named is looked up afresh.
    EXPECT_EQ(map.find_runtime_type_weak(handle(1), 100, fake_name), &type_a);
    EXPECT_EQ(names_asked, 3);
}

TEST_F(Registry, ConcurrentLookupsAgree) {
    map.add(u"Orvane.Email.MailMessage", &type_a);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int64_t key = 0; key < 2000; ++key) {
                bool named = key % 2 == 0;
                void* h = handle(named ? 1 : 3);
                PyTypeObject* want = named ? &type_a : nullptr;
                if (map.find_runtime_type_weak(h, key, fake_name) != want) ++wrong;
                if (map.find_runtime_type(h, key, fake_name) != want) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
