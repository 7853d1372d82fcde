// The manager's singleton and its model catalogue. Kept apart from the GL and
// pipeline parts so that the manifest reader builds on its own (fuzz target).
//
// jsoncpp throws on a value of the wrong type (operator[] on a non-object,
// asString on an object, ...) and on nesting deeper than its stack limit; the
// kernel is built without exceptions, so any throw aborts the process. Every
// value's type is checked before it is read, and the nesting is measured
// before the text reaches the parser.
#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Core/GP_Log.h"
#include "GP_Manager.h"

#define QX_LOG_TAG "GPJNIWrapper"
#define QX_LOG_SOURCE "GP_Manager"

namespace qx_gpgpu {

GP_Manager* g_Manager = nullptr;

namespace {

const char kManifestName[] = "qxsr-info.json";

// Well below jsoncpp's default stack limit of 1000, which throws when passed.
constexpr int kMaxNesting = 256;

// Deepest bracket nesting of the text as jsoncpp's default reader lexes it:
// strings (with backslash escapes) and // and /* */ comments hide brackets.
int nestingDepth(const char* text, const char* end)
{
    const size_t n = static_cast<size_t>(end - text);
    int depth = 0, deepest = 0;
    size_t i = 0;
    while (i < n) {
        const char c = text[i++];
        if (c == '"') {
            while (i < n && text[i] != '"')
                i += (text[i] == '\\') ? 2 : 1;
            ++i; // the closing quote (or past the end: the loop stops)
        } else if (c == '/' && i < n && text[i] == '*') {
            ++i;
            while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/'))
                ++i;
            i += 2;
        } else if (c == '/' && i < n && text[i] == '/') {
            while (i < n && text[i] != '\n' && text[i] != '\r')
                ++i;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                deepest = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string slashes(const char* text)
{
    std::string s = text;
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// The text after the last slash or backslash, or empty when that names no
// file: nothing, ".", "..", or a text with a NUL inside (the rest would be cut).
std::string fileNameOf(const std::string& modelPath)
{
    const size_t cut = modelPath.find_last_of("/\\");
    std::string name = cut == std::string::npos ? modelPath : modelPath.substr(cut + 1);
    if (name == "." || name == ".." || name.find('\0') != std::string::npos)
        return std::string();
    return name;
}

} // namespace

GP_Manager::GP_Manager() = default;

GP_Manager::~GP_Manager()
{
    clean();
}

GP_Manager* GP_Manager::getInstance()
{
    if (g_Manager == nullptr)
        g_Manager = new GP_Manager();
    return g_Manager;
}

void GP_Manager::destoryInstance()
{
    delete g_Manager;
    g_Manager = nullptr;
}

void GP_Manager::clean()
{
    delete manifest;
    manifest = nullptr;
}

bool GP_Manager::init(const char* modelDirectory)
{
    loaded = false;
    clean();
    if (modelDirectory == nullptr) {
        QX_LOGE("null model directory");
        return false;
    }
    directory = slashes(modelDirectory);
    const std::string file = directory + "/" + kManifestName;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr)
        return false;
    // Read to the end rather than trusting a size asked beforehand.
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    std::fclose(f);
    if (text.empty())
        return false;
    // The exact bytes, bounded by their length: the file carries no NUL.
    return parse(text.data(), text.data() + text.size());
}

bool GP_Manager::init(const char* modelDirectory, const char* manifestText)
{
    loaded = false;
    clean();
    if (modelDirectory == nullptr || manifestText == nullptr) {
        QX_LOGE("null model directory or manifest text");
        return false;
    }
    directory = slashes(modelDirectory);
    return parse(manifestText, manifestText + std::strlen(manifestText));
}

bool GP_Manager::parse(const char* begin, const char* end)
{
    if (nestingDepth(begin, end) > kMaxNesting)
        return false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value* root = new Json::Value();
    std::string errors;
    // Outside the format: a root that is not an object, or a "models" that is
    // not an array. Refused like a parse error, so that no query meets them.
    bool ok = reader->parse(begin, end, root, &errors) && root->isObject();
    if (ok) {
        const Json::Value& list = (*root)["models"];
        ok = list.isNull() || list.isArray();
    }
    if (!ok) {
        delete root;
        return false;
    }
    manifest = root;
    loaded = true;
    return true;
}

const Json::Value* GP_Manager::models() const
{
    if (manifest == nullptr)
        return nullptr;
    const Json::Value& list = (*manifest)["models"];
    return list.isArray() ? &list : nullptr;
}

int GP_Manager::modelsSize() const
{
    const Json::Value* list = models();
    return list == nullptr ? 0 : static_cast<int>(list->size());
}

std::string GP_Manager::entryString(int index, const char* key) const
{
    const Json::Value* list = models();
    if (list == nullptr || index < 0 || index >= static_cast<int>(list->size()))
        return std::string();
    const Json::Value& entry = (*list)[static_cast<Json::ArrayIndex>(index)];
    if (!entry.isObject())
        return std::string();
    const Json::Value& value = entry[key];
    // Anything but a string (number, null, object, array) reads as missing.
    return value.isString() ? value.asString() : std::string();
}

std::string GP_Manager::modelName(int index) const
{
    return entryString(index, "modelName");
}

std::string GP_Manager::modelPath(int index) const
{
    return entryString(index, "modelPath");
}

bool GP_Manager::findModel(const char* modelName, const void** entry, std::string* path) const
{
    // An unknown name gives no entry at all, so that the pass-through
    // pipeline the caller still receives carries no other model's rule.
    *entry = nullptr;
    path->clear();
    const Json::Value* list = models();
    if (list == nullptr || modelName == nullptr)
        return false;
    const int count = static_cast<int>(list->size());
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(entryString(i, "modelName").c_str(), modelName) != 0)
            continue;
        *entry = &(*list)[static_cast<Json::ArrayIndex>(i)];
        const std::string file = fileNameOf(entryString(i, "modelPath"));
        if (file.empty())
            return false;
        *path = directory + "/" + file;
        return true;
    }
    return false;
}

} // namespace qx_gpgpu
