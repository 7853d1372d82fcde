// `qxsr video` and `qxsr bench`: frames through the video pipeline's C
// functions. The pipeline hands each frame's unprocessed and enlarged
// textures to a render callback, as it does for a player; the callback reads
// the result back and the tool composes the output frame from it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "GP_Manager.h"
#include <GLES2/gl2.h>

#include "bridge/QXPlayerBridge.h"
#include "interface/qxad.h"
#include "interface/qxsr.h"
#include "tools/common/ColorConvert.h"
#include "tools/qxsr/Commands.h"
#include "tools/qxsr/Errors.h"
#include "tools/qxsr/ModelChoice.h"
#include "tools/qxsr/OutputFile.h"
#include "tools/qxsr/Progress.h"
#include "tools/qxsr/StreamColour.h"
#include "tools/qxsr/Table.h"
#include "tools/qxsr/VideoFile.h"
#include "tools/qxsr/VideoJob.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qxsr_tool {

namespace {

double now()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// The bridge path's timings.
struct Stats {
    std::vector<double> network, readBack;
    long long frames = 0;
};

int openInput(const std::string& in, VideoReader* reader)
{
    std::string error;
    switch (reader->open(in, &error)) {
    case OpenStatus::Ok: return ExitOk;
    case OpenStatus::Unreadable: return fail(ExitUnreadable, "%s", error.c_str());
    case OpenStatus::NoVideoStream: return fail(ExitNoVideoStream, "%s", error.c_str());
    default: return fail(ExitNotMedia, "%s", error.c_str());
    }
}

// The output holds every frame that could be decoded; say so when that is
// not the whole video (a damaged file, or one cut short before the frames its
// container announced), unless --frames asked for fewer.
void warnIfCutShort(const VideoReader& reader, const std::string& in, long long decoded, long long limit)
{
    const int64_t announced = reader.frameCountHint();
    const bool short_ = announced > 0 && decoded < announced && (limit == 0 || decoded < limit);
    if (!reader.damaged() && !short_)
        return;
    if (announced > 0)
        warn("%s is damaged or cut short: %lld of the %lld frames it announces could be decoded", in.c_str(),
             decoded, static_cast<long long>(announced));
    else
        warn("%s is damaged: %lld frames could be decoded", in.c_str(), decoded);
}

// Hands the other tracks' packets read so far to the writer. Called after
// every frame of the bridge path and once more at the end: the reader keeps
// reading past the last video packet to drain the decoder, and what it finds
// there belongs to the output too.
bool carryPendingPackets(VideoReader* reader, VideoWriter* writer, std::string* error)
{
    bool ok = true;
    for (AVPacket*& packet : reader->pendingPackets()) {
        if (ok && !writer->carry(packet, error))
            ok = false;
        av_packet_free(&packet);
    }
    reader->pendingPackets().clear();
    return ok;
}

// The encoder for the enlarged frames, in the temporary file, with the
// source's other tracks; says what the output will lack.
bool openOutput(const VideoReader& reader, const OutputFile& output, const std::string& out, int outW, int outH,
                VideoWriter* writer)
{
    const AVStream* stream = reader.format()->streams[reader.videoIndex()];
    VideoFormat format;
    format.width = outW;
    format.height = outH;
    format.rateNum = reader.rateNum();
    format.rateDen = reader.rateDen();
    format.timeBaseNum = stream->time_base.num;
    format.timeBaseDen = stream->time_base.den;
    format.colour = reader.colour();
    std::string error;
    if (!writer->open(output.descriptor(), out, format, &reader, &error)) {
        fail(ExitUnwritable, "%s: %s", out.c_str(), error.c_str());
        return false;
    }
    const std::string losses = writer->losses();
    if (!losses.empty())
        warn("%s leaves out %s", out.c_str(), losses.c_str());
    return true;
}

// The last packets, the encoder's tail and the rename.
int finishOutput(VideoReader* reader, VideoWriter* writer, OutputFile* output, const std::string& out)
{
    std::string error;
    if (!carryPendingPackets(reader, writer, &error) || !writer->finish(&error))
        return fail(ExitUnwritable, "%s: %s", out.c_str(), error.c_str());
    if (!output->commit(&error))
        return fail(ExitUnwritable, "%s", error.c_str());
    return ExitOk;
}

std::string percent(double part, double whole)
{
    return whole > 0 ? Table::num(100.0 * part / whole, 0) + "%" : "-";
}

// How the frames were computed (full frames; frames computed whole, after a
// full frame with nothing to compare with, or by a model that does not reuse;
// and frames that reused unchanged pixels: all that ran the network), per-stage times, and
// the share of the job's time each stage's thread spent waiting for another
// (decoding for room, the GPU for frames or for the encoder, the encoder for
// frames).
void printStats(const JobReport& r)
{
    Table table({"frames", "full frames", "computed whole", "reused unchanged pixels", "", "median ms", "p95 ms",
                 "waited"});
    const struct {
        const char* name;
        const std::vector<double>* v;
        double waited;
    } rows[] = {{"decode (decoder thread)", &r.decode, r.decodeWaitedMs},
                {"upload + network (GPU thread)", &r.submit, r.gpuWaitedMs + r.gpuBlockedMs},
                {"read-back wait", &r.network, -1},
                {"encode + other streams (encoder thread)", &r.encode, r.encodeWaitedMs}};
    bool first = true;
    for (const auto& row : rows) {
        table.add({first ? std::to_string(r.frames) : "", first ? std::to_string(r.kinds[GP_FrameFull]) : "",
                   first ? std::to_string(r.kinds[GP_FrameWhole]) : "",
                   first ? std::to_string(r.kinds[GP_FrameReused]) : "", row.name,
                   Table::num(percentile(*row.v, 0.5), 2), Table::num(percentile(*row.v, 0.95), 2),
                   row.waited < 0 ? "" : percent(row.waited, r.wallMs)});
        first = false;
    }
    table.print(stdout);
    const double fps = r.wallMs > 0 ? 1000.0 * r.frames / r.wallMs : 0;
    std::printf("%.1f fps over %.2f s\n", fps, r.wallMs / 1000.0);
    if (r.kinds[GP_FrameNotRun] > 0)
        std::printf("%lld frames shown unprocessed (no network ran)\n", r.kinds[GP_FrameNotRun]);
}

// The bridge copies, processes and draws in one call: no split of its time.
void printBridgeStats(const Stats& s)
{
    Table table({"frames", "", "median ms", "p95 ms"});
    table.add({std::to_string(s.frames), "bridge (copy, network, draw)", Table::num(percentile(s.network, 0.5), 2),
               Table::num(percentile(s.network, 0.95), 2)});
    table.add({"", "read-back", Table::num(percentile(s.readBack, 0.5), 2), Table::num(percentile(s.readBack, 0.95), 2)});
    table.print(stdout);
}

// Where one run's frames come from and go.
struct VideoPaths {
    const CommonOptions& options;
    const VideoOptions& video;
    std::string model;
    std::string how; // why this model, when the tool picked it
    std::string in;
    std::string out;
    VideoReader* reader;
    VideoWriter* writer;
    int outW;
    int outH;
};

// The summary's first line: what was made of what.
std::string summaryLine(const VideoPaths& run)
{
    return run.in + ": " + std::to_string(run.reader->width()) + "x" + std::to_string(run.reader->height()) + " -> " +
           run.out + ": " + std::to_string(run.outW) + "x" + std::to_string(run.outH) + " H.264, model " + run.model +
           run.how;
}

// That line, and one of the other tracks.
void printSummary(const std::string& line, const VideoWriter& writer)
{
    std::printf("%s\n", line.c_str());
    const std::string tracks = writer.tracksSummary();
    if (!tracks.empty())
        std::printf("tracks: %s\n", tracks.c_str());
}

// The frames to expect, for the progress line.
int64_t expectedFrames(const VideoPaths& run)
{
    const int64_t hint = run.reader->frameCountHint();
    return run.video.frames > 0 && (hint == 0 || run.video.frames < hint) ? run.video.frames : hint;
}

// What the bridge path keeps from frame to frame: the stream's colours, a
// full-range frame in studio range, the surface read back and its 4:2:0.
struct BridgeBuffers {
    StreamColour colour;
    YuvFrame studio, enlarged;
    std::vector<unsigned char> rgba;
};

// The player facade set up for the bridge, drawing onto a surface of the
// enlarged size; ExitOk, or the run's status when it cannot be.
int startBridge(const VideoPaths& run, const std::string& modelsDir, const StreamColour& colour)
{
    if (!qxsr_resizeGLSurface(run.outW, run.outH))
        return fail(ExitFailure, "no %dx%d drawing surface could be created", run.outW, run.outH);
    initQxPlayer();
    qxad_initContext(qxsr_getGLContext());
    if (!qxad_initManager(modelsDir.c_str()) || !qxad_loadModelName(run.model.c_str())) {
        qxad_destroy();
        return fail(ExitModel, "the player facade could not load model \"%s\" from %s", run.model.c_str(),
                    modelsDir.c_str());
    }
    qxad_renderFrameUpdate(run.outW, run.outH);
    qxad_setColorMatrix(colour.toRGB);
    const GP_ViewSourceMode mode = parseMode(run.options.mode);
    set_doing_super_res(nullptr, nullptr, mode == GP_ViewSourceInput ? JNI_FALSE : JNI_TRUE);
    setSplitRate(mode == GP_ViewSourceSplit ? run.options.split : 0.0f);
    setDoWaitSig(false); // decoding and drawing take turns on this one thread
    return ExitOk;
}

// One frame through the bridge's hook and its drawing, read back, written.
int bridgeFrame(const VideoPaths& run, QXRenderDataCallback hook, YuvFrame& frame, BridgeBuffers* buffers,
                Stats* stats)
{
    if (buffers->colour.fullRange)
        toStudioRange(frame, &buffers->studio);
    YuvFrame& handed = buffers->colour.fullRange ? buffers->studio : frame;
    unsigned char* planes[3] = {handed.planes[0].data(), handed.planes[1].data(), handed.planes[2].data()};
    unsigned short lines[3] = {static_cast<unsigned short>(handed.strides[0]),
                               static_cast<unsigned short>(handed.strides[1]),
                               static_cast<unsigned short>(handed.strides[2])};
    const double t0 = now();
    hook(nullptr, planes, frame.width, frame.height, lines, stats->frames == 0 ? 1 : 0);
    process_video_callback(nullptr, nullptr);
    qxsr_waitUntilComplete();
    const int answer = qxvideo_get_last_status();
    if (answer != 0) {
        const GP_Error refused = {answer, nullptr};
        return frameFailure(refused, frame.width, frame.height, run.model);
    }
    const double t1 = now();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadPixels(0, 0, run.outW, run.outH, GL_RGBA, GL_UNSIGNED_BYTE, buffers->rgba.data());
    const double t2 = now();
    fromDrawn(buffers->rgba.data(), buffers->colour, &buffers->enlarged);
    stats->network.push_back(t1 - t0);
    stats->readBack.push_back(t2 - t1);
    buffers->enlarged.pts = frame.pts;
    std::string error;
    if (!run.writer->write(buffers->enlarged, &error) || !carryPendingPackets(run.reader, run.writer, &error))
        return fail(ExitUnwritable, "%s: %s", run.out.c_str(), error.c_str());
    ++stats->frames;
    return ExitOk;
}

// The player path: each decoded frame goes to the bridge's frame hook, as a
// host player's decoder would hand it over, and the bridge has the player
// facade enlarge and draw it onto a surface of the enlarged size, which is read
// back (RGB, turned back into the stream's 4:2:0 with the inverse of the
// renderers' matrix, which follows the stream's colour tags).
// A frame the facade refuses (resolution rule, texture limit) fails the run
// as on the direct path: the bridge would show it unprocessed.
int bridgeFrames(const VideoPaths& run, const std::string& modelsDir, Stats* stats)
{
    BridgeBuffers buffers;
    buffers.colour = streamColour(run.reader->colour());
    buffers.enlarged.allocate(run.outW, run.outH);
    buffers.rgba.resize(size_t(run.outW) * run.outH * 4);
    int status = startBridge(run, modelsDir, buffers.colour);
    if (status != ExitOk)
        return status;
    QXRenderDataCallback hook = qxvideo_get_inject_callback();
    Progress progress(stderr, expectedFrames(run), isatty(STDERR_FILENO) != 0);
    const double start = now();
    YuvFrame frame;
    std::string error;
    while (status == ExitOk && (run.video.frames == 0 || stats->frames < run.video.frames)) {
        if (!run.reader->next(&frame, &error)) {
            if (!error.empty())
                status = fail(ExitNotMedia, "%s: %s", run.in.c_str(), error.c_str());
            break;
        }
        status = bridgeFrame(run, hook, frame, &buffers, stats);
        if (status == ExitOk)
            progress.update(stats->frames, (now() - start) / 1000.0);
    }
    qxad_destroy();
    if (status == ExitOk) {
        progress.finish(stats->frames, (now() - start) / 1000.0);
        warnIfCutShort(*run.reader, run.in, stats->frames, run.video.frames);
    }
    return status;
}

// The bridge path from the first frame to the finished output and its table.
int runBridgePath(const VideoPaths& run, OutputFile& output)
{
    Stats stats;
    int status = bridgeFrames(run, run.options.models.empty() ? defaultModelsDir() : run.options.models, &stats);
    if (status != ExitOk)
        return status;
    if (stats.frames == 0)
        return fail(ExitNotMedia, "%s: the video stream holds no frame", run.in.c_str());
    status = finishOutput(run.reader, run.writer, &output, run.out);
    if (status != ExitOk)
        return status;
    printSummary(summaryLine(run) + ", through the player bridge", *run.writer);
    printBridgeStats(stats);
    return ExitOk;
}

// The threaded job (decoding, the GPU and encoding) from the first frame to
// the finished output and its table.
int runJobPath(const VideoPaths& run, qxsr_videoSR pipeline, OutputFile& output)
{
    const int64_t total = expectedFrames(run);
    Progress progress(stderr, total, isatty(STDERR_FILENO) != 0);
    JobSetup job;
    job.pipeline = pipeline;
    job.model = run.model;
    job.in = run.in;
    job.out = run.out;
    job.mode = parseMode(run.options.mode);
    job.split = run.options.split;
    job.resultHasChroma = qxsr_getVideoSR_enlargesChroma(pipeline);
    job.width = run.reader->width();
    job.height = run.reader->height();
    job.outWidth = run.outW;
    job.outHeight = run.outH;
    job.frameLimit = run.video.frames;
    job.progress = &progress;
    JobReport report;
    for (std::vector<double>* v : {&report.decode, &report.submit, &report.network, &report.encode})
        v->reserve(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(total, 0) + 16, 1 << 20)));
    int status = runVideoJob(job, run.reader, run.writer, &report);
    qxsr_releaseVideoSR(pipeline);
    if (status != ExitOk)
        return status;
    if (report.frames == 0)
        return fail(ExitNotMedia, "%s: the video stream holds no frame", run.in.c_str());
    status = finishOutput(run.reader, run.writer, &output, run.out);
    if (status != ExitOk)
        return status;
    progress.finish(report.frames, report.wallMs / 1000.0);
    warnIfCutShort(*run.reader, run.in, report.frames, run.video.frames);
    printSummary(summaryLine(run), *run.writer);
    printStats(report);
    return ExitOk;
}

// The video pipeline for width x height frames, of the model --model names or
// --scale picks (*how then says so); ExitOk or the run's status (nothing kept
// then).
int createPipeline(const CommonOptions& options, const VideoOptions& video, int width, int height,
                   std::string* model, std::string* how, qxsr_videoSR* pipeline)
{
    qx_gpgpu::GP_Manager* manager = nullptr;
    int status = loadCatalogue(options.models.empty() ? defaultModelsDir() : options.models, &manager);
    if (status != ExitOk)
        return status;
    status = chooseModel(options, video.scale, width, height, model, how);
    if (status != ExitOk)
        return status;
    if (!setupGpu())
        return ExitFailure;
    bool ok = false;
    *pipeline = qxsr_createVideoSR(qxsr_getManager(), model->c_str(), &ok, qxsr_getGLContext());
    status = checkModel(manager, *model, ok);
    if (status != ExitOk) {
        qxsr_releaseVideoSR(*pipeline);
        *pipeline = nullptr;
    }
    return status;
}

} // namespace

int runVideo(const CommonOptions& options, const VideoOptions& video, const std::string& in, const std::string& out)
{
    VideoReader reader;
    int status = openInput(in, &reader);
    if (status != ExitOk)
        return status;
    OutputFile output(out);
    status = output.prepare(in);
    if (status != ExitOk)
        return status;
    std::string model, how;
    qxsr_videoSR pipeline = nullptr;
    status = createPipeline(options, video, reader.width(), reader.height(), &model, &how, &pipeline);
    if (status != ExitOk)
        return status;

    int bigW = 0, bigH = 0;
    qxsr_getVideoSR_newSize(pipeline, reader.width(), reader.height(), &bigW, &bigH);
    // H.264 in 4:2:0 wants even sizes: an odd enlarged size loses its last line.
    VideoWriter writer;
    const VideoPaths run{options, video, model, how, in, out, &reader, &writer, bigW & ~1, bigH & ~1};
    if (!openOutput(reader, output, out, run.outW, run.outH, &writer)) {
        qxsr_releaseVideoSR(pipeline);
        return ExitUnwritable;
    }
    if (!video.viaBridge)
        return runJobPath(run, pipeline, output);
    // The facade makes its own pipeline from the catalogue.
    qxsr_releaseVideoSR(pipeline);
    return runBridgePath(run, output);
}

int runBench(const CommonOptions& options)
{
    const std::string dir = options.models.empty() ? defaultModelsDir() : options.models;
    qx_gpgpu::GP_Manager* manager = nullptr;
    int status = loadCatalogue(dir, &manager);
    if (status != ExitOk)
        return status;
    if (!setupGpu())
        return ExitFailure;
    const int sizes[3][2] = {{320, 180}, {640, 360}, {1280, 720}};
    const int runs = 5;
    Table table({"model", "320x180 ms", "640x360 ms", "1280x720 ms"});
    for (int m = 0; m < qxsr_getModelCount(qxsr_getManager()); ++m) {
        const std::string name = qxsr_getModelName(qxsr_getManager(), m);
        bool ok = false;
        qxsr_videoSR pipeline =
            qxsr_createVideoSR(qxsr_getManager(), name.c_str(), &ok, qxsr_getGLContext());
        std::vector<std::string> row = {name};
        for (const auto& size : sizes) {
            if (!ok) {
                row.push_back("no model");
                continue;
            }
            const int w = size[0], h = size[1];
            YuvFrame frame;
            frame.allocate(w, h);
            for (size_t i = 0; i < frame.planes[0].size(); ++i)
                frame.planes[0][i] = static_cast<uint8_t>(16 + (i * 7 + i / w * 3) % 220);
            std::fill(frame.planes[1].begin(), frame.planes[1].end(), 128);
            std::fill(frame.planes[2].begin(), frame.planes[2].end(), 128);
            unsigned char* planes[3] = {frame.planes[0].data(), frame.planes[1].data(), frame.planes[2].data()};
            int strides[3] = {frame.strides[0], frame.strides[1], frame.strides[2]};
            std::vector<double> ms;
            GP_Error error = {0, nullptr};
            // One untimed frame builds the textures; then full frames, the worst case.
            for (int i = 0; i <= runs && error.code == 0; ++i) {
                const double t0 = now();
                qxsr_updateVideoSR_yuv(pipeline, planes, w, h, strides, true, GP_ViewSourceResult, 0, &error);
                qxsr_waitUntilComplete();
                if (i > 0)
                    ms.push_back(now() - t0);
            }
            if (error.code >= GP_ErrorResolutionFirst && error.code <= GP_ErrorResolutionLast)
                row.push_back("outside rule");
            else if (error.code == GP_ErrorTextureLimit)
                row.push_back("over texture limit");
            else if (error.code != 0)
                row.push_back("error " + std::to_string(error.code));
            else
                row.push_back(Table::num(percentile(ms, 0.5), 1));
        }
        qxsr_releaseVideoSR(pipeline);
        table.add(row);
        std::fprintf(stderr, "benchmarked %s\n", name.c_str());
    }
    std::printf("ms per full frame (median of %d) through the video pipeline, models in %s\n", runs, dir.c_str());
    table.print(stdout);
    return ExitOk;
}

} // namespace qxsr_tool
