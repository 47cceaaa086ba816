/*
 * Queues export requests and renders them one at a time on a single worker thread, from synthetic
 * pictures through the H.264 encoder into an MP4 file. start() records a job and wakes the worker,
 * run() takes job ids in order, and render() reports progress back into the job table that
 * status() and file() read. The table, the queue and the stop flag are shared under _mutex, which
 * is not held while pictures are drawn or encoded, so status calls do not wait for a whole export.
 */
#include "export_jobs.h"

#include "auth_store.h"
#include "h264_encoder.h"
#include "local_time.h"
#include "mp4_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <pthread.h>

namespace vodsim {

namespace {
constexpr int exportWidth = 640;
constexpr int exportHeight = 360;

std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}
} // namespace

ExportJobs::ExportJobs(std::string dataDir)
    : _dir(std::move(dataDir) + "/exports") {
    // The folder must exist before the worker starts, as the worker writes its files there.
    std::filesystem::create_directories(_dir);
    _worker = std::thread([this] {
        pthread_setname_np(pthread_self(), "vodsim-export");
        run();
    });
}

ExportJobs::~ExportJobs() {
    {
        // The flag is set under the mutex so that the worker cannot miss it between testing its
        // wait condition and going to sleep. A running render sees it before its next picture, so
        // the join does not wait for the whole export.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _worker.join();
}

// Aims at about 3600 pictures per export, within 1 to 10 a second: 5 minutes gets 10, 10 minutes
// gets 3600 / 600 = 6, and an hour or more gets 1. Ranges under a second count as one second,
// which avoids dividing by zero.
int ExportJobs::framesPerSecond(int64_t durationMs) {
    const int64_t seconds = std::max<int64_t>(1, durationMs / 1000);
    return static_cast<int>(std::clamp<int64_t>(3600 / seconds, 1, 10));
}

std::string ExportJobs::fileNameFor(const Camera& camera, const scene::CivilTime& start, int64_t durationMs) {
    std::string name;
    for (char c : camera.name) {
        // Characters that no file system takes; UTF-8 bytes pass unchanged.
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos || (c >= 0 && c < 0x20))
            name += '_';
        else
            name += c;
    }
    const scene::CivilTime end = scene::civilFromMillis(scene::civilToMillis(start) + durationMs);
    // Times use dots because a colon is among the characters replaced above. Camera "Gate 1/2"
    // from 2024-05-01 08:00:00 for 600000 ms gives "Gate 1_2 2024-05-01 08.00.00-08.10.00.mp4".
    return name + " " + std::to_string(start.year) + "-" + twoDigits(start.month) + "-" +
           twoDigits(start.day) + " " + twoDigits(start.hour) + "." + twoDigits(start.minute) + "." +
           twoDigits(start.second) + "-" + twoDigits(end.hour) + "." + twoDigits(end.minute) + "." +
           twoDigits(end.second) + ".mp4";
}

std::pair<std::string, std::string> ExportJobs::start(ExportRequest request) {
    Job job;
    job.id = randomToken(12);
    job.filename = fileNameFor(request.camera, request.start, request.durationMs);
    // The file on disk is named after the random id, so two exports of the same camera and range
    // do not overwrite each other.
    job.path = _dir + "/" + job.id + ".mp4";
    job.request = std::move(request);
    job.state = ExportStatus{"queued", 0, "Đang chờ xử lý", job.filename};
    job.fail = _failNew;
    // Copied now because the job is moved into the table below, and the worker may pick it up as
    // soon as the lock is released.
    const auto result = std::make_pair(job.id, job.filename);
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(job.id);
        _jobs.emplace(job.id, std::move(job));
    }
    _wake.notify_all();
    return result;
}

std::optional<ExportStatus> ExportJobs::status(const std::string& id, int64_t userId) {
    std::lock_guard lock(_mutex);
    auto it = _jobs.find(id);
    if (it == _jobs.end() || it->second.request.userId != userId)
        return std::nullopt;
    return it->second.state;
}

std::optional<std::pair<std::string, std::string>> ExportJobs::file(const std::string& id, int64_t userId) {
    std::lock_guard lock(_mutex);
    auto it = _jobs.find(id);
    // "done" is set only after the MP4 has been finished, so a half-written file is not handed
    // out.
    if (it == _jobs.end() || it->second.request.userId != userId || it->second.state.status != "done")
        return std::nullopt;
    return std::make_pair(it->second.path, it->second.filename);
}

void ExportJobs::reset() {
    // Emptying the queue together with the table keeps the worker from looking for forgotten jobs.
    // The failure switch goes back to off as well.
    std::lock_guard lock(_mutex);
    _queue.clear();
    for (auto it = _jobs.begin(); it != _jobs.end();) {
        // A job being rendered finishes on its own; the rest are forgotten.
        if (it->second.state.status == "processing") {
            ++it;
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove(it->second.path, ignored);
        it = _jobs.erase(it);
    }
    _failNew = false;
}

void ExportJobs::setProgress(const std::string& id, int progress) {
    std::lock_guard lock(_mutex);
    auto it = _jobs.find(id);
    if (it == _jobs.end())
        return;
    it->second.state.progress = progress;
    it->second.state.message = "Đang xuất video... " + std::to_string(progress) + "%";
}

void ExportJobs::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            // The condition is tested again after each wake-up, so a spurious one does no harm,
            // and a stop request wins over jobs still queued.
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_stopping)
                return;
            const std::string id = _queue.front();
            _queue.pop_front();
            auto it = _jobs.find(id);
            if (it == _jobs.end())
                continue;
            it->second.state.status = "processing";
            it->second.state.message = "Đang xuất video... 0%";
            // The worker renders from its own copy, so the lock can be released while the table
            // entry keeps serving status calls.
            job = it->second;
        }
        // A job marked to fail skips rendering and goes straight to the error state.
        const bool ok = !job.fail && render(job.id, job);
        std::lock_guard lock(_mutex);
        auto it = _jobs.find(job.id);
        if (it == _jobs.end())
            continue;
        if (ok) {
            it->second.state = ExportStatus{"done", 100, "Video đã sẵn sàng", job.filename};
        } else {
            // A failed render may leave a partial file. Removing it may itself fail, for instance
            // when nothing was created, and that is ignored.
            std::error_code ignored;
            std::filesystem::remove(job.path, ignored);
            it->second.state =
                ExportStatus{"error", it->second.state.progress, "Xuất video thất bại", job.filename};
        }
    }
}

bool ExportJobs::render(const std::string& id, const Job& job) {
    const int fps = framesPerSecond(job.request.durationMs);
    scene::EncoderOptions options;
    options.width = exportWidth;
    options.height = exportHeight;
    options.fps = fps;
    options.gop = fps * 10;
    options.bitrateKbps = 400;
    // MP4 keeps the H.264 parameter sets in the file's header, so the encoder has to supply them
    // there and not only inside the stream.
    options.globalHeader = true;
    auto encoder = scene::H264Encoder::create(options);
    if (!encoder)
        return false;
    auto writer = scene::Mp4Writer::open(job.path, *encoder);
    if (!writer)
        return false;

    scene::SceneParams params;
    params.cameraName = job.request.camera.name;
    params.channel = job.request.camera.channel;
    params.caption = "EXPORT";
    scene::I420Picture picture;
    picture.allocate(exportWidth, exportHeight);

    // At least one picture is written, even for a tiny range. Ten minutes at 6 a second gives
    // 600000 * 6 / 1000 = 3600 pictures.
    const int64_t frames = std::max<int64_t>(1, job.request.durationMs * fps / 1000);
    const int64_t startMs = scene::civilToMillis(job.request.start);
    int lastProgress = -1;
    for (int64_t i = 0; i < frames; ++i) {
        {
            std::lock_guard lock(_mutex);
            if (_stopping)
                return false;
        }
        // Each time is computed from the start and not by adding a rounded step, so rounding does
        // not build up: at 6 a second, picture 1 is at 166 ms and picture 6 at exactly 1000 ms.
        scene::render(picture, params, scene::civilFromMillis(startMs + i * 1000 / fps));
        for (const auto& packet : encoder->encode(picture, i))
            if (!writer->write(packet))
                return false;
        // The last picture reaches 99; run() sets 100 once the file is complete. Reporting only
        // changes keeps the lock and the message text from being touched for each picture.
        const int progress = static_cast<int>((i + 1) * 99 / frames);
        if (progress != lastProgress) {
            setProgress(id, progress);
            lastProgress = progress;
        }
    }
    // The encoder can hold pictures back, so its remaining packets must be written before the file
    // is closed.
    for (const auto& packet : encoder->flush())
        if (!writer->write(packet))
            return false;
    return writer->finish();
}

} // namespace vodsim
