#pragma once

#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

// The seconds of H.264 video in the file, or -1 when it does not open as such.
inline double h264Seconds(const QString& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) != 0)
        return -1;
    double seconds = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0 &&
        format->streams[0]->codecpar->codec_id == AV_CODEC_ID_H264)
        seconds = double(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return seconds;
}
