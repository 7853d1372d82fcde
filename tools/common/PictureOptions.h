// The options the picture demos share: which picture, which model, where the
// files go, with the defaults that work from the source folder.
#pragma once
#include <string>

namespace qxtools {

struct PictureOptions {
    std::string image = "samples/astronaut_320x180.png";
    std::string model = "models/x2_luma_video.bin";
    std::string outDir = "out";
};

// Takes argv[*i] and its value when it is --image, --model or --out with a
// value after it, leaving *i on the value; false (and *i unchanged) otherwise.
inline bool takePictureOption(int argc, char** argv, int* i, PictureOptions* options)
{
    if (*i + 1 >= argc)
        return false;
    const std::string arg = argv[*i];
    std::string* target = arg == "--image" ? &options->image
                          : arg == "--model" ? &options->model
                          : arg == "--out"   ? &options->outDir
                                             : nullptr;
    if (target == nullptr)
        return false;
    *target = argv[++*i];
    return true;
}

} // namespace qxtools
