// Video exports: a range of a camera's recording rendered into an MP4 file
// by ExportJobs, its progress, and the finished file.

#include "api_replies.h"
#include "local_time.h"
#include "text_util.h"
#include "vod_server.h"

#include <filesystem>
#include <fstream>

namespace vodsim {

using nlohmann::ordered_json;

namespace {

// 86,400,000 ms; a range of exactly this length is still accepted.
constexpr int64_t maxExportMs = 24LL * 3600 * 1000;

} // namespace

// Checks run from the user to the camera to the time range, and the first failure ends the request
// with its own message. Only a fully checked request reaches ExportJobs, and the answer returns at
// once with an id that the client uses to poll for progress.
void VodServer::downloadStart(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    auto body = objectBody(req, res);
    if (!body)
        return;
    if (!body->contains("camera_id") || !body->at("camera_id").is_number_integer()) {
        sendError(res, 400, "Thiếu camera");
        return;
    }
    const Camera* camera = _seed.camera(body->at("camera_id").get<int64_t>());
    // An unknown camera and one the user may not see get the same answer, so the reply does not
    // reveal which ids exist.
    if (!camera || !user->cameraIds.count(camera->id)) {
        sendError(res, 403, textNoCamera);
        return;
    }
    const auto startText = textField(*body, "start_time");
    const auto endText = textField(*body, "end_time");
    // A missing, non-text or malformed time ends up as an empty optional in each case, so one test
    // below covers them all.
    const auto start = startText ? parseLocalIso(*startText) : std::nullopt;
    const auto end = endText ? parseLocalIso(*endText) : std::nullopt;
    if (!start || !end) {
        sendError(res, 400, "Thời gian không hợp lệ");
        return;
    }
    const int64_t duration = scene::civilToMillis(*end) - scene::civilToMillis(*start);
    // Equal times give 0 and are refused along with reversed ones.
    if (duration <= 0) {
        sendError(res, 400, "Thời gian kết thúc phải sau thời gian bắt đầu");
        return;
    }
    if (duration > maxExportMs) {
        sendError(res, 400, "Chỉ có thể tải tối đa 24 giờ video");
        return;
    }
    // The camera is copied into the request, so the job does not depend on the seed entry while it
    // waits in the queue.
    const auto [id, filename] = _exports.start(ExportRequest{user->id, *camera, *start, duration});
    ordered_json answer;
    answer["success"] = true;
    answer["download_id"] = id;
    answer["filename"] = filename;
    answer["status"] = "queued";
    answer["message"] = "Đã nhận yêu cầu tải video";
    sendJson(res, 200, answer);
}

void VodServer::downloadStatus(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    const auto status = _exports.status(req.get_param_value("id"), user->id);
    // An id that belongs to another user looks the same as an unknown one.
    if (!status) {
        sendError(res, 404, "Không tìm thấy yêu cầu tải");
        return;
    }
    ordered_json data;
    data["status"] = status->status;
    data["progress"] = status->progress;
    data["message"] = status->message;
    data["filename"] = status->filename;
    sendData(res, std::move(data));
}

void VodServer::downloadFile(const httplib::Request& req, httplib::Response& res) {
    const User* user = requireUser(req, res);
    if (!user)
        return;
    const std::string id = req.get_param_value("id");
    const auto file = _exports.file(id, user->id);
    if (!file) {
        // file() gives the same empty result for several cases, so status() is asked to tell them
        // apart: 409 when the export is the user's but not done, which includes a failed one, and
        // 404 otherwise.
        sendError(res, _exports.status(id, user->id) ? 409 : 404, "Video chưa sẵn sàng hoặc không tồn tại");
        return;
    }
    // The content provider runs after this handler has returned, so it must share ownership of the
    // open stream. A shared pointer also keeps the callback copyable, which a stream itself is
    // not.
    auto stream = std::make_shared<std::ifstream>(file->first, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file->first, ec);
    if (!*stream || ec) {
        sendError(res, 500, "Không đọc được tệp video");
        return;
    }
    // The filename* form declares its character set, which camera names with letters outside ASCII
    // need.
    res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + encodeQueryValue(file->second));
    res.set_content_provider(size, "video/mp4",
                             [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Sends at most 64 KiB per call, and the library calls again with
                                 // the next offset until the size is reached. Seeking each time
                                 // makes a call independent of the one before. Returning false on
                                 // an empty read or a closed connection ends the transfer.
                                 std::vector<char> buffer(std::min<size_t>(length, 64 * 1024));
                                 stream->seekg(static_cast<std::streamoff>(offset));
                                 stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                 const auto got = stream->gcount();
                                 return got > 0 && sink.write(buffer.data(), static_cast<size_t>(got));
                             });
}

} // namespace vodsim
