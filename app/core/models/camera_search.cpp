#include "camera_search.h"

#include <QStringList>

#include <algorithm>

namespace {

// A query word read once per query rather than once per camera.
struct Term {
    QString word;    // any word but a channel term
    bool isChannel;  // "ch 3", "ch3"
    int channel = 0; // with isChannel; a number no int holds names no channel
    bool channelValid = false;
};

bool allDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

Term channelTerm(const QString& digits) {
    bool ok = false;
    const int n = digits.toInt(&ok);
    return Term{QString(), true, n, ok};
}

QList<Term> terms(const QString& query) {
    const QStringList words = foldForSearch(query).split(u' ', Qt::SkipEmptyParts);
    QList<Term> out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word == u"ch" && i + 1 < words.size() && allDigits(words[i + 1]))
            out << channelTerm(words[++i]);
        else if (word.startsWith(u"ch") && allDigits(word.mid(2)))
            out << channelTerm(word.mid(2));
        else
            out << Term{word, false};
    }
    return out;
}

} // namespace

QString foldForSearch(const QString& text) {
    // Lower case first: a few capitals lower to a letter and a combining mark.
    const QString decomposed = text.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            break;
        }
        // "đ" is a letter of its own, not "d" with a mark: no decomposition reaches it.
        out += c == u'\u0111' ? QChar(u'd') : c;
    }
    return out.simplified();
}

bool cameraMatches(const VODCamera& camera, const QString& query) {
    const QList<Term> wanted = terms(query);
    if (wanted.isEmpty())
        return true;
    const QString name = foldForSearch(camera.name);
    const QString site = foldForSearch(camera.storeName);
    const QString channel = QStringLiteral("ch %1").arg(camera.channel);
    for (const Term& term : wanted) {
        if (term.isChannel) {
            if (!term.channelValid || term.channel != camera.channel)
                return false;
        } else if (!name.contains(term.word) && !site.contains(term.word) && !channel.contains(term.word)) {
            return false;
        }
    }
    return true;
}

QList<CameraSite> camerasBySite(const QList<VODCamera>& cameras) {
    QList<CameraSite> sites;
    CameraSite withoutSite{QStringLiteral("Chưa có điểm"), {}};
    for (const VODCamera& camera : cameras) {
        const QString title = camera.storeName.trimmed();
        if (title.isEmpty()) {
            withoutSite.cameras << camera;
            continue;
        }
        auto site =
            std::find_if(sites.begin(), sites.end(), [&](const CameraSite& s) { return s.title == title; });
        if (site == sites.end())
            sites << CameraSite{title, {camera}};
        else
            site->cameras << camera;
    }
    if (!withoutSite.cameras.isEmpty())
        sites << withoutSite;
    return sites;
}
