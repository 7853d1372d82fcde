// The manager's manifest reader and catalogue: well-formed manifests, shapes
// outside the format (which must give false or empty answers, never an abort
// inside jsoncpp), path resolution and the singleton.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "GP_Manager.h"
#include "interface/qxsr.h"

using qx_gpgpu::GP_Manager;

namespace {

// A fresh directory under /tmp, removed with its files at the end.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/qx_manager_XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir()
    {
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(path.c_str());
    }
    void write(const std::string& name, const std::string& bytes)
    {
        const std::string file = path + "/" + name;
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        files.push_back(file);
    }
    std::string path;

private:
    std::vector<std::string> files;
};

const char kTwoModels[] = R"({"models": [
  {"modelName": "first", "modelPath": "a/first.bin", "dpiLimit": 1, "dpi1": 576},
  {"modelName": "second", "modelPath": "second.bin"}]})";

struct ShapeCase {
    const char* what;
    std::string text;
    bool loads;
    std::vector<std::string> names; // expected modelName of each entry
    std::vector<std::string> paths; // expected modelPath of each entry
};

std::vector<ShapeCase> shapeCases()
{
    return {
        {"two models", kTwoModels, true, {"first", "second"}, {"a/first.bin", "second.bin"}},
        {"trailing whitespace", std::string(kTwoModels) + " \n\t\r\n  ", true, {"first", "second"},
         {"a/first.bin", "second.bin"}},
        {"no models key", R"({"other": 1})", true, {}, {}},
        {"empty models", R"({"models": []})", true, {}, {}},
        {"null models", R"({"models": null})", true, {}, {}},
        {"comments allowed", "// catalogue\n{\"models\": [/* one */ {\"modelName\": \"c\"}]}", true, {"c"}, {""}},
        {"root array", R"([{"models": []}])", false, {}, {}},
        {"root number", "42", false, {}, {}},
        {"root string", R"("models")", false, {}, {}},
        {"root null", "null", false, {}, {}},
        {"models object", R"({"models": {}})", false, {}, {}},
        {"models string", R"({"models": "x"})", false, {}, {}},
        {"models number", R"({"models": 3})", false, {}, {}},
        {"truncated", std::string(kTwoModels).substr(0, 60), false, {}, {}},
        {"empty text", "", false, {}, {}},
        {"whitespace only", "  \n", false, {}, {}},
        {"not json", "models = x2.bin", false, {}, {}},
        {"nesting past the parser's limit", std::string(5000, '[') + std::string(5000, ']'), false, {}, {}},
        {"deep nesting inside models",
         "{\"models\": [" + std::string(2000, '{') + "}]}", false, {}, {}},
        {"brackets hidden in strings do not count", "{\"models\": [{\"modelName\": \"" + std::string(3000, '[') + "\"}]}",
         true, {std::string(3000, '[')}, {""}},
        {"brackets hidden in comments do not count",
         "{\"models\": [{\"modelName\": \"c\"} /* " + std::string(3000, '{') + " */] // " +
             std::string(3000, '[') + "\n}",
         true, {"c"}, {""}},
        {"an escaped quote keeps the string open",
         "{\"models\": [{\"modelName\": \"a\\\"" + std::string(2000, '[') + "\"}]}", true,
         {"a\"" + std::string(2000, '[')}, {""}},
        {"name and path of other types",
         R"({"models": [{"modelName": {}, "modelPath": []}, {"modelName": 7, "modelPath": null},
                        {"modelName": [1], "modelPath": {"a": 1}}, {"modelName": true, "modelPath": 1.5}]})",
         true, {"", "", "", ""}, {"", "", "", ""}},
        {"entries that are not objects", R"({"models": [3, "x", null, [], {"modelName": "ok"}]})", true,
         {"", "", "", "", "ok"}, {"", "", "", "", ""}},
        {"rule values of other types",
         R"({"models": [{"modelName": "r", "modelPath": "r.bin", "dpiLimit": "1", "dpi1": {}, "dpi2": []}]})",
         true, {"r"}, {"r.bin"}},
    };
}

} // namespace

TEST(ManagerCatalogue, ManifestShapes)
{
    for (const ShapeCase& c : shapeCases()) {
        SCOPED_TRACE(c.what);
        GP_Manager manager;
        EXPECT_EQ(manager.init("dir", c.text.c_str()), c.loads);
        EXPECT_EQ(manager.isLoaded(), c.loads);
        ASSERT_EQ(manager.modelsSize(), static_cast<int>(c.names.size()));
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(manager.modelName(static_cast<int>(i)), c.names[i]);
            EXPECT_EQ(manager.modelPath(static_cast<int>(i)), c.paths[i]);
        }
        // Outside the catalogue, in every state.
        for (int index : {-1, -100, static_cast<int>(c.names.size()), 1 << 30}) {
            EXPECT_EQ(manager.modelName(index), "");
            EXPECT_EQ(manager.modelPath(index), "");
        }
        const void* entry = &c;
        std::string path = "x";
        EXPECT_FALSE(manager.findModel("absent", &entry, &path));
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(path, "");
    }
}

TEST(ManagerCatalogue, NothingLoaded)
{
    GP_Manager manager;
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_EQ(manager.modelsSize(), 0);
    EXPECT_EQ(manager.modelName(0), "");
    EXPECT_FALSE(manager.init(nullptr, kTwoModels));
    EXPECT_FALSE(manager.init("dir", nullptr));
    EXPECT_FALSE(manager.init(nullptr));
}

TEST(ManagerCatalogue, ResolvesOnlyTheLastPathComponentInTheDirectory)
{
    GP_Manager manager;
    ASSERT_TRUE(manager.init("C:\\models\\sr", R"({"models": [
        {"modelName": "nested", "modelPath": "sub/dir/model.bin"},
        {"modelName": "plain", "modelPath": "model.bin"},
        {"modelName": "backslashes", "modelPath": "..\\..\\win\\model.bin"},
        {"modelName": "escape", "modelPath": "../../../etc/passwd"},
        {"modelName": "absolute", "modelPath": "/usr/lib/x.bin"},
        {"modelName": "dup", "modelPath": "one.bin"},
        {"modelName": "dup", "modelPath": "two.bin"},
        {"modelName": "empty", "modelPath": ""},
        {"modelName": "dot", "modelPath": "."},
        {"modelName": "dotdot", "modelPath": "a/.."},
        {"modelName": "slash", "modelPath": "sub/"},
        {"modelName": "backslash", "modelPath": "sub\\"},
        {"modelName": "nul", "modelPath": "../x.bin\u0000y"},
        {"modelName": "missing"},
        {"modelName": "Case", "modelPath": "case.bin"}]})"));
    EXPECT_EQ(manager.getDirectory(), "C:/models/sr");
    const struct {
        const char* name;
        const char* path; // "" when nothing loadable is named
        int entryIndex;   // -1: no entry
    } cases[] = {
        {"nested", "C:/models/sr/model.bin", 0},
        {"plain", "C:/models/sr/model.bin", 1},
        {"backslashes", "C:/models/sr/model.bin", 2},
        {"escape", "C:/models/sr/passwd", 3},
        {"absolute", "C:/models/sr/x.bin", 4},
        {"dup", "C:/models/sr/one.bin", 5},
        {"empty", "", 7},
        {"dot", "", 8},
        {"dotdot", "", 9},
        {"slash", "", 10},
        {"backslash", "", 11},
        {"nul", "", 12},
        {"missing", "", 13},
        {"case", "", -1},
        {"", "", -1},
        {"unknown", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const void* entry = nullptr;
        std::string path;
        EXPECT_EQ(manager.findModel(c.name, &entry, &path), c.path[0] != '\0');
        EXPECT_EQ(path, c.path);
        if (c.entryIndex < 0) {
            EXPECT_EQ(entry, nullptr);
        } else {
            // The entry is the manifest's own element at that index.
            ASSERT_NE(entry, nullptr);
            const Json::Value& value = *static_cast<const Json::Value*>(entry);
            EXPECT_EQ(value.get("modelPath", "").asString(), manager.modelPath(c.entryIndex));
            EXPECT_EQ(manager.modelName(c.entryIndex), c.name);
        }
    }
}

TEST(ManagerCatalogue, LoadsFromADirectoryAndFailedLoadsClear)
{
    TempDir dir;
    dir.write("qxsr-info.json", std::string(kTwoModels) + "\n\n   "); // no NUL in the file
    GP_Manager manager;
    ASSERT_TRUE(manager.init(dir.path.c_str()));
    EXPECT_EQ(manager.modelsSize(), 2);
    EXPECT_EQ(manager.modelName(1), "second");

    // The same directory written with backslashes.
    std::string back = dir.path;
    for (char& c : back)
        if (c == '/')
            c = '\\';
    ASSERT_TRUE(manager.init(back.c_str()));
    EXPECT_EQ(manager.getDirectory(), dir.path);
    EXPECT_EQ(manager.modelsSize(), 2);
    const void* entry = nullptr;
    std::string path;
    EXPECT_TRUE(manager.findModel("first", &entry, &path));
    EXPECT_EQ(path, dir.path + "/first.bin");

    // A directory without the manifest clears what was loaded.
    TempDir empty;
    EXPECT_FALSE(manager.init(empty.path.c_str()));
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_EQ(manager.modelsSize(), 0);

    ASSERT_TRUE(manager.init(dir.path.c_str()));
    EXPECT_FALSE(manager.init(dir.path.c_str(), "{\"models\": ["));
    EXPECT_EQ(manager.modelsSize(), 0);

    // An empty manifest file, and a directory where the manifest should be.
    TempDir other;
    other.write("qxsr-info.json", "");
    EXPECT_FALSE(manager.init(other.path.c_str()));
    EXPECT_FALSE(manager.init("/"));
}

TEST(ManagerSingleton, LifecycleThroughTheCInterface)
{
    qxsr_destoryManager();
    qxsr_destoryManager(); // twice is harmless
    qxsr_manager first = qxsr_getManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qxsr_getManager(), first);
    EXPECT_EQ(reinterpret_cast<GP_Manager*>(first), GP_Manager::getInstance());
    ASSERT_TRUE(qxsr_loadManager_info(first, "dir", kTwoModels));
    EXPECT_EQ(qxsr_getModelCount(first), 2);
    qxsr_destoryManager();
    qxsr_manager fresh = qxsr_getManager();
    EXPECT_EQ(qxsr_getModelCount(fresh), 0);
    EXPECT_FALSE(GP_Manager::getInstance()->isLoaded());
    qxsr_destoryManager();
}

TEST(ManagerCInterface, StringBuffersAreReusedAndCut)
{
    const std::string n99(99, 'n'), n100 = std::string(99, 'm') + "X";
    const std::string p255(255, 'p'), p256 = std::string(255, 'q') + "Y";
    const std::string text = "{\"models\": [{\"modelName\": \"" + n99 + "\", \"modelPath\": \"" + p255 +
                             "\"}, {\"modelName\": \"" + n100 + "\", \"modelPath\": \"" + p256 +
                             "\"}, {\"modelName\": \"short\"}]}";
    qxsr_manager manager = qxsr_getManager();
    ASSERT_TRUE(qxsr_loadManager_info(manager, "dir", text.c_str()));
    ASSERT_EQ(qxsr_getModelCount(manager), 3);

    const char* name = qxsr_getModelName(manager, 0);
    EXPECT_EQ(std::string(name), n99);
    EXPECT_EQ(qxsr_getModelName(manager, 1), name); // one buffer, refilled
    EXPECT_EQ(std::string(name), n100.substr(0, 99));
    EXPECT_EQ(std::string(qxsr_getModelName(manager, 2)), "short"); // cleared, not overlaid
    EXPECT_EQ(std::string(qxsr_getModelName(manager, 3)), "");
    EXPECT_EQ(std::string(qxsr_getModelName(manager, -1)), "");

    const char* path = qxsr_getModelPath(manager, 0);
    EXPECT_EQ(std::string(path), p255);
    EXPECT_EQ(qxsr_getModelPath(manager, 1), path);
    EXPECT_EQ(std::string(path), p256.substr(0, 255));
    EXPECT_EQ(std::string(qxsr_getModelPath(manager, 2)), "");
    qxsr_destoryManager();
}

TEST(ManagerCInterface, BundledCatalogue)
{
    qxsr_manager manager = qxsr_getManager();
    ASSERT_TRUE(qxsr_loadManager(manager, QX_SOURCE_DIR "/models"));
    const int count = qxsr_getModelCount(manager);
    ASSERT_GE(count, 1);
    for (int i = 0; i < count; ++i) {
        const std::string name = qxsr_getModelName(manager, i);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(std::string(qxsr_getModelPath(manager, i)), name + ".bin");
    }
    qxsr_destoryManager();
}
