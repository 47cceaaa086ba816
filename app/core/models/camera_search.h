#pragma once

#include "vod_camera.h"

#include <QList>
#include <QString>

// `text` as the camera search compares it: accents and other combining marks
// dropped (after canonical decomposition), "đ"/"Đ" read as "d", lower case,
// runs of whitespace made one space and the ends trimmed. "Cổng chính" and
// "cong  CHINH" fold to "cong chinh", "ĐƯỜNG" to "duong".
QString foldForSearch(const QString& text);

// Whether `camera` answers `query`. The folded query is read word by word and
// every term must hold:
// - a channel term, "ch" followed by a number, written "ch 3" or "ch3",
//   holds for that channel exactly: "ch 1" is not channel 12;
// - any other word holds when it is part of the folded name, the folded site
//   (storeName) or the label "ch <channel>", so "cổng" finds "Cổng chính" and
//   a lone "1" finds channels 1, 10 and 12 while the number is being typed.
// An empty query (or one of whitespace only) matches every camera.
bool cameraMatches(const VODCamera& camera, const QString& query);

// The cameras of one site, in list order.
struct CameraSite {
    QString title;
    QList<VODCamera> cameras;

    bool operator==(const CameraSite&) const = default;
};

// `cameras` grouped by site (storeName, its surrounding whitespace ignored),
// sites in the order they first appear; cameras without a site come last,
// under "Chưa có điểm".
QList<CameraSite> camerasBySite(const QList<VODCamera>& cameras);
