// The hosting layer's pure parts: runtime folder names, folder choice, paths, error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_exceptions.h"
#include "host/netcore_version.h"
#include "host/pal.h"

using namespace orvane;

TEST(NetcoreVersion, ParsesRuntimeFolderNames) {
    struct Case {
        const char* name;
        bool ok;
        int32_t major, minor;
    };
    const Case cases[] = {
        {"netcore3.1", true, 3, 1},          {"netcore6.0", true, 6, 0},
        {"netcore03.01", true, 3, 1},        {"netcore2147483647.0", true, 2147483647, 0},
        {"netcore3", false, 0, 0},           {"netcore3.1.2", false, 0, 0},
        {"netcore.1", false, 0, 0},          {"netcore3.", false, 0, 0},
        {"netcore3.x", false, 0, 0},         {"NetCore3.1", false, 0, 0},
        {"netcore-3.1", false, 0, 0},        {"netcore+3.1", false, 0, 0},
        {"netcore99999999999.0", false, 0, 0}, {"netcore2147483648.0", false, 0, 0},
        {"", false, 0, 0},                   {"netcore", false, 0, 0},
    };
    for (const Case& c : cases) {
        NetcoreVersion v{-1, -1};
        EXPECT_EQ(try_parse(c.name, v), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(v.major, c.major) << c.name;
            EXPECT_EQ(v.minor, c.minor) << c.name;
        } else {
            EXPECT_EQ(v.major, -1) << c.name << " must leave the output alone";
        }
    }
}

TEST(NetcoreVersion, OrdersByMajorThenMinor) {
    EXPECT_TRUE((NetcoreVersion{3, 1} < NetcoreVersion{5, 0}));
    EXPECT_TRUE((NetcoreVersion{5, 0} < NetcoreVersion{5, 10}));
    EXPECT_FALSE((NetcoreVersion{6, 0} < NetcoreVersion{6, 0}));
    EXPECT_EQ(cxxaw_substr("abc", 1), "bc");
    EXPECT_EQ(cxxaw_substr("abc", 1, 99), "bc");
    EXPECT_EQ(cxxaw_substr("abc", 5), "");
}

TEST(Pal, Paths) {
    EXPECT_EQ(pal::path_get_directory("/usr/bin/python3"), "/usr/bin");
    EXPECT_EQ(pal::path_get_directory("python3"), "");
    EXPECT_EQ(pal::path_get_directory("/python3"), "");
    EXPECT_EQ(pal::path_append("", "a"), "a");
    EXPECT_EQ(pal::path_append("/r", "a"), "/r/a");
    EXPECT_EQ(pal::build_path("/r", "a", "b.so"), "/r/a/b.so");
    EXPECT_EQ(pal::join({}, ":"), "");
    EXPECT_EQ(pal::join({"a", "b", "a"}, ":"), "a:b:a");
    EXPECT_FALSE(pal::get_entry_point_exe().empty());
}

TEST(Pal, EnvironmentAndNumbers) {
    std::string out = "stale";
    ::setenv("ORVANE_NATIVE_TEST_VAR", "", 1);
    EXPECT_FALSE(pal::getenv("ORVANE_NATIVE_TEST_VAR", out));
    EXPECT_EQ(out, "");
    ::setenv("ORVANE_NATIVE_TEST_VAR", "12", 1);
    EXPECT_TRUE(pal::getenv("ORVANE_NATIVE_TEST_VAR", out));
    EXPECT_EQ(out, "12");
    ::unsetenv("ORVANE_NATIVE_TEST_VAR");
    EXPECT_FALSE(pal::getenv("ORVANE_NATIVE_TEST_VAR", out));
    EXPECT_EQ(pal::to_int("1"), 1);
    EXPECT_EQ(pal::to_int("0"), 0);
    EXPECT_EQ(pal::to_int("abc"), 0);
    EXPECT_EQ(pal::to_int("-4"), -4);
}

TEST(Pal, StatusTexts) {
    EXPECT_EQ(pal::to_error_string_with_status_code("coreclr_initialize failed - status:", -2147024809, ""),
              "coreclr_initialize failed - status:0x80070057");
    EXPECT_EQ(pal::to_error_string_with_status_code("<", 26, ">"), "<0x1a>");
    HostException h(0x80004005u, "coreclr_initialize failed - status:0x80004005");
    EXPECT_STREQ(h.what(), "coreclr_initialize failed - status:0x80004005");
    EXPECT_EQ(h.error_code(), 0x80004005u);
    EXPECT_STREQ(BaseException("load", 2).what(), "load: No such file or directory");
    EXPECT_STREQ(BaseException("", 2).what(), "No such file or directory");
}

class RuntimeFolders : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override {
        char tmpl[] = "/tmp/orvane-folders-XXXXXX";
        root = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
    void folder(const std::string& name, bool with_wrapper) {
        ::mkdir((root + "/" + name).c_str(), 0755);
        if (with_wrapper) std::ofstream(root + "/" + name + "/wrap.so") << "x";
    }
};

TEST_F(RuntimeFolders, ChoosesHighestFolderHoldingTheWrapper) {
    folder("netcore3.1", false);
    folder("netcore6.0", false);
    folder("netcore5.0", true);
    folder("netcore99999999999.0", true);
    folder("other", true);
    std::ofstream(root + "/netcore7.0") << "a file, not a folder";
    std::string out;
    ASSERT_TRUE(pal::get_major_netcore_path(root, "wrap.so", out));
    EXPECT_EQ(out, root + "/netcore5.0");
}

TEST_F(RuntimeFolders, EqualVersionsAreOrderedByName) {
    folder("netcore03.1", true);
    folder("netcore3.1", true);
    std::string out;
    ASSERT_TRUE(pal::get_major_netcore_path(root, "wrap.so", out));
    EXPECT_EQ(out, root + "/netcore3.1");  // "netcore3.1" sorts after "netcore03.1"
}

TEST_F(RuntimeFolders, NothingQualifies) {
    folder("netcore3.1", false);
    std::string out = "unchanged";
    EXPECT_FALSE(pal::get_major_netcore_path(root, "wrap.so", out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(pal::get_major_netcore_path(root + "/missing", "wrap.so", out));
}

// A runtime linked into the root counts as the folder it points to; links to anything else do not.
TEST_F(RuntimeFolders, LinkedRuntimeFolderIsAFolder) {
    std::string elsewhere = root + "/store";
    ::mkdir(elsewhere.c_str(), 0755);
    ::mkdir((elsewhere + "/rt8").c_str(), 0755);
    std::ofstream(elsewhere + "/rt8/wrap.so") << "x";
    std::ofstream(elsewhere + "/wrap-file") << "x";
    folder("netcore6.0", true);
    ASSERT_EQ(::symlink((elsewhere + "/rt8").c_str(), (root + "/netcore8.0").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "/wrap-file").c_str(), (root + "/netcore9.0").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/netcore10.0").c_str()), 0);
    std::string out;
    ASSERT_TRUE(pal::get_major_netcore_path(root, "wrap.so", out));
    EXPECT_EQ(out, root + "/netcore8.0");
    ::unlink((root + "/netcore8.0").c_str());
    ASSERT_TRUE(pal::get_major_netcore_path(root, "wrap.so", out));
    EXPECT_EQ(out, root + "/netcore6.0");
}

TEST_F(RuntimeFolders, AppFoldersAreTheSubFolders) {
    folder("a", false);
    folder("b", false);
    std::ofstream(root + "/file.dll") << "x";
    std::vector<std::string> list{"keep"};
    pal::get_app_folders(root, false, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "keep");
    std::vector<std::string> got(list.begin() + 1, list.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{root + "/a", root + "/b"}));
    pal::get_app_folders(root + "/missing", false, list);
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(RuntimeFolders, LinkedAppFolderIsAFolder) {
    folder("a", false);
    ASSERT_EQ(::symlink((root + "/a").c_str(), (root + "/linked").c_str()), 0);
    std::ofstream(root + "/file.dll") << "x";
    ASSERT_EQ(::symlink((root + "/file.dll").c_str(), (root + "/linked.dll").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
    std::vector<std::string> list;
    pal::get_app_folders(root, false, list);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{root + "/a", root + "/linked"}));
}
